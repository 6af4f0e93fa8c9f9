/*
 * Turns one backend button object into a record. The constructor reads the fields through
 * ObjectParser, maps the type text to the enumeration, derives the display name from type and id,
 * and finally passes the finished record to the callback. A value of the wrong kind throws out of
 * the constructor, so the callback does not run for that button.
 */
#include "data/VirtualButtonData.h"

#include "data/ObjectParser.h"

namespace lumora {

std::string ToString(VirtualButtonType type) {
    switch (type) {
    case VirtualButtonType::ClickToChangeAnim:
        return "ClickToChangeAnim";
    case VirtualButtonType::ClickToDisable:
        return "ClickToDisable";
    case VirtualButtonType::ClickToEnable:
        return "ClickToEnable";
    case VirtualButtonType::ClickToPlayVideo:
        return "ClickToPlayVideo";
    case VirtualButtonType::ClickToRandomVideo:
        return "ClickToRandomVideo";
    case VirtualButtonType::ClickToWeb:
        return "ClickToWeb";
    }
    // A value read back from a stored record that names no type.
    return std::to_string(static_cast<std::int32_t>(type));
}

VirtualButtonType VirtualButtonData::GetVirtualButtonType(const std::string& buttonTypeText) {
    if (buttonTypeText == "click_to_change_animation") {
        return VirtualButtonType::ClickToChangeAnim;
    }
    if (buttonTypeText == "click_to_disable") {
        return VirtualButtonType::ClickToDisable;
    }
    if (buttonTypeText == "click_to_enable") {
        return VirtualButtonType::ClickToEnable;
    }
    if (buttonTypeText == "click_to_play_video") {
        return VirtualButtonType::ClickToPlayVideo;
    }
    if (buttonTypeText == "click_to_random_video") {
        return VirtualButtonType::ClickToRandomVideo;
    }
    if (buttonTypeText == "click_to_web") {
        return VirtualButtonType::ClickToWeb;
    }
    // Unknown text ends up here, and so does the empty string read for a missing "button_type", so
    // neither stops the record from being built.
    return VirtualButtonType::ClickToChangeAnim;
}

VirtualButtonData::VirtualButtonData(
    const JsonDictionary& dataDict, const std::function<void(const VirtualButtonData&)>& callback) {
    ID = ObjectParser::ParseObjFromDictToInt(dataDict, "button_id");
    Type = GetVirtualButtonType(ObjectParser::ParseObjFromDictToString(dataDict, "button_type"));
    Position.x = ObjectParser::ParseObjFromDictToFloat(dataDict, "virtual_button_item_position_x");
    Position.y = ObjectParser::ParseObjFromDictToFloat(dataDict, "virtual_button_item_position_y");
    Scale.x = ObjectParser::ParseObjFromDictToFloat(dataDict, "virtual_button_item_scale_x");
    Scale.y = ObjectParser::ParseObjFromDictToFloat(dataDict, "virtual_button_item_scale_y");
    // Needs Type and ID to be set already: "click_to_web" with id 7 gives "ClickToWeb_7". The
    // enumeration name is used, not the backend's text.
    Name = ToString(Type) + "_" + std::to_string(ID);
    // An empty std::function would throw when called, so passing no callback is allowed. The
    // reference points at the object still under construction; a callback that wants to keep the
    // record should copy it.
    if (callback) {
        callback(*this);
    }
}

} // namespace lumora
