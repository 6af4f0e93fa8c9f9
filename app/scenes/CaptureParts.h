#pragma once

namespace lumora {
class Button;
class Camera;
class SceneControl;
class Transform;
} // namespace lumora

namespace lumora::app {

// The scene's screen recorder and screenshot manager with their preview panels (save, share,
// delete and back), held by the scene controller; the capture, record and stop buttons call
// them.
void BuildCaptureParts(SceneControl& control, Camera& arCamera, Button& captureButton,
                       Button& recordButton, Button& stopRecordButton);

} // namespace lumora::app
