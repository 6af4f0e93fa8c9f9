#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <glm/vec2.hpp>

#include "platform/json/Json.h"

namespace lumora {

// What a virtual button printed on a marker does; stored as its integer value.
enum class VirtualButtonType : std::int32_t {
    ClickToChangeAnim = 0,
    ClickToDisable = 1,
    ClickToEnable = 2,
    ClickToPlayVideo = 3,
    ClickToRandomVideo = 4,
    ClickToWeb = 5,
};

// The enumeration name, as the button's Name uses it ("ClickToWeb").
std::string ToString(VirtualButtonType type);

// One virtual button of a marker as the backend describes it. The buttons that react are
// configured with the image target; these records are kept and stored with the marker.
class VirtualButtonData {
public:
    std::string Name;
    std::int32_t ID = 0;
    VirtualButtonType Type = VirtualButtonType::ClickToChangeAnim;
    glm::vec2 Position{0.0f};
    glm::vec2 Scale{0.0f};

    VirtualButtonData() = default;
    // Builds the record from its object, then hands it to callback.
    VirtualButtonData(const JsonDictionary& dataDict,
                      const std::function<void(const VirtualButtonData&)>& callback);

    // Exact, case-sensitive text of "button_type"; anything else is ClickToChangeAnim.
    static VirtualButtonType GetVirtualButtonType(const std::string& buttonTypeText);
};

} // namespace lumora
