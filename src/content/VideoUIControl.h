#pragma once

#include <string>

#include "platform/engine/GameObject.h"

namespace lumora {

// Marks the video surfaces of a content template; it has no behaviour of its own.
class VideoUIControl : public Component {
public:
    std::string GetTypeName() const override { return "VideoUIControl"; }
};

} // namespace lumora
