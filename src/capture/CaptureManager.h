#pragma once

#include <memory>
#include <string>

#include "platform/engine/Event.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Rendering.h"
#include "platform/engine/Task.h"
#include "platform/engine/UI.h"

namespace lumora {

class SaveCaptureToPath;

// Takes a screenshot of the AR view without the screen's controls into "shared img.png" in the
// app's temporary folder, shows it in a preview panel, and from there saves it to the gallery,
// shares it or discards it. One per scene; the scene controller holds it.
class CaptureManager : public Component {
public:
    std::shared_ptr<Texture2D> screenshot;
    Ref<Image> captureImage;
    Ref<SaveCaptureToPath> saveCaptureToPath;
    Ref<GameObject> previewCapturePanel;
    std::shared_ptr<Texture2D> texture;
    std::string currentCaptureFilePath;
    Event<> onStartCapture;
    Event<> onFinishedPreview;

    static constexpr const char* kTemporaryName = "shared img.png";

    void CaptureScreenShot();
    void SaveCurrentSnapShot();
    void ShareCurrentSnapShot();
    void DeleteCurrentSnapShot();

    std::string GetTypeName() const override { return "CaptureManager"; }

    // Writes the picture as a PNG file at path; the reason when it could not (a full disk, a
    // folder that cannot be written), empty when it was written.
    static std::string WriteScreenshot(const Texture2D& picture, const std::string& path);
    // Says on the status line what a share did (its program or why none started).
    static void SayShared(bool opened);

private:
    Task<> CaptureTask();
    void ToggleUIOnFinishScreenshot();
    void PostActivity(const std::string& activity);
    Coroutine capture_;
};

} // namespace lumora
