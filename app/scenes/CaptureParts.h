#pragma once

namespace lumora {
class Camera;
class SceneControl;
} // namespace lumora

namespace lumora::app {

struct MainScreens;

// The scene's screen recorder and screenshot manager, held by the scene controller, with the
// preview panels and the time counter the screens lay out. The main state wires the buttons.
void BuildCaptureParts(SceneControl& control, Camera& arCamera, const MainScreens& screens);

} // namespace lumora::app
