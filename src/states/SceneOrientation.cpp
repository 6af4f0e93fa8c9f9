/*
 * Applies the orientation a scene asks for and tells whether the screen is portrait. The request
 * passes through one static value: Awake copies the scene's own setting into it and
 * SetSceneOrientation reads it back, so code that wants another orientation must write
 * mSceneOrientation before calling.
 */
#include "states/SceneOrientation.h"

#include "platform/engine/Application.h"
#include "platform/engine/Trace.h"

namespace lumora {

void SceneOrientation::Awake() {
    mSceneOrientation = sceneOrientation;
    SetSceneOrientation("");
}

void SceneOrientation::SetSceneOrientation(const std::string& /*location*/) {
    const char* name = nullptr;
    switch (mSceneOrientation.get()) {
    case Orientation::AUTOROTATION:
        Screen::setOrientation(ScreenOrientation::AutoRotation);
        name = "auto";
        break;
    case Orientation::PORTRAIT:
        Screen::setOrientation(ScreenOrientation::Portrait);
        name = "portrait";
        break;
    case Orientation::LANDSCAPE:
        // Landscape left: the device turned counter-clockwise from portrait.
        Screen::setOrientation(ScreenOrientation::LandscapeLeft);
        name = "landscape";
        break;
    // An unknown value leaves the screen as it is and skips the trace, where name would still be
    // null and could not be made into a string.
    default:
        return;
    }
    Trace::Emit("screen_orientation", {{"orientation", std::string(name)},
                                       {"width", static_cast<std::int64_t>(Screen::width())},
                                       {"height", static_cast<std::int64_t>(Screen::height())}});
}

bool SceneOrientation::IsPortraitNow() {
    switch (Screen::orientation()) {
    case ScreenOrientation::Portrait:
    case ScreenOrientation::PortraitUpsideDown:
        return true;
    case ScreenOrientation::AutoRotation:
        // Automatic rotation does not say how the screen is turned, so its shape decides: 1080 by
        // 1920 is portrait, and so is a square.
        return Screen::height() >= Screen::width();
    default:
        return false;
    }
}

} // namespace lumora
