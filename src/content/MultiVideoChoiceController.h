#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/GameObject.h"

namespace lumora {

class MarkerVideoData;

// Placed in a content template: names the video a multi-choice content starts with.
class MultiVideoChoiceController : public Component {
public:
    std::string startVideoSetName;
    std::int32_t startVideoID = 0;

    // The named start video of the current marker; the first video of the first set when the
    // name is empty or nothing matches; none when the marker has no video.
    std::shared_ptr<MarkerVideoData> GetTargetBaseVideo() const;

    std::string GetTypeName() const override { return "MultiVideoChoiceController"; }
};

} // namespace lumora
