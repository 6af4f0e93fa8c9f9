#pragma once

#include <string>

#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"

namespace lumora {

enum class Orientation : int { AUTOROTATION = 0, PORTRAIT = 1, LANDSCAPE = 2 };

// The orientation a scene asks of the screen. On creation it applies the scene's own value;
// the rotate buttons of the main and camera-feed states choose another and apply it.
class SceneOrientation : public Component {
public:
    Orientation sceneOrientation = Orientation::AUTOROTATION;
    // The orientation chosen last, scene-wide.
    static inline ClassValue<Orientation> mSceneOrientation{Orientation::AUTOROTATION};

    // Requests mSceneOrientation from the screen; location is not read.
    static void SetSceneOrientation(const std::string& location);
    // Whether the screen is in portrait now: a portrait request, or, under automatic rotation,
    // a screen taller than wide.
    static bool IsPortraitNow();

protected:
    void Awake() override;
};

} // namespace lumora
