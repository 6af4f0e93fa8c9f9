#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ar/vision/CameraFrame.h"
#include "platform/engine/GameObject.h"
#include "platform/qr/QrDecoder.h"

namespace lumora {

// Reads QR codes from the AR camera's frames while the QR screen reads: one attempt per
// `interval_time`, the decode on the decoder's own thread so the frame never waits for it; the
// result is taken up in a later frame and handed to the QR controller's rule.
class AndroidCustomQRReader : public Component {
public:
    std::unique_ptr<QrDecodeWorker> barcodeReader;
    PixelFormat pixelFormat = PixelFormat::RGB24;
    bool frameFormatRegistered = false;
    CameraFrame cameraFeedFrame;
    float interval_time = 1.0f;
    float time_stamp = 0.0f;
    std::optional<QrDecodeResult> result;
    QrBitmapFormat colorBitMapFormat = QrBitmapFormat::Unknown;

    // The decoder's layout for a camera layout; Unknown for one it cannot read.
    static QrBitmapFormat ToBitmapFormat(PixelFormat format);

    std::string GetTypeName() const override { return "AndroidCustomQRReader"; }

protected:
    void Awake() override;
    void OnEnable() override;
    void Update() override;
    void OnApplicationPause(bool paused) override;
    void OnDestroy() override;

private:
    void RegisterFormat();
    void UnregisterFormat();
    void DecodeFrame();
    void TakeResult();

    // A decode submitted before the reader was last disabled: its result belongs to a closed
    // screen and is dropped.
    bool staleInFlight_ = false;
};

} // namespace lumora
