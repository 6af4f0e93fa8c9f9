#pragma once

#include <memory>

#include "platform/ar/vision/CameraSource.h"

namespace lumora {

// Films like a phone's sensor: the upright pictures of `upright` turned counter-clockwise by
// `turn` degrees (0, 90, 180 or 270), so that turning them clockwise by as much on screen
// stands them upright again.
class TurnedCameraSource : public CameraSource {
public:
    TurnedCameraSource(std::unique_ptr<CameraSource> upright, int turn);

    bool Read(CameraFrame& frame, PixelFormat format) override;
    PinholeIntrinsics intrinsics() const override { return upright_->intrinsics(); }
    std::string description() const override { return upright_->description(); }

private:
    std::unique_ptr<CameraSource> upright_;
    int turn_ = 0;
};

} // namespace lumora
