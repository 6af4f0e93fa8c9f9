/*
 * Takes a still picture of the screen and then carries out what the user chooses to do with it.
 * CaptureScreenShot hides the controls, pauses the content and starts CaptureTask, which reads the
 * frame, writes it as a PNG and opens the preview. Saving, sharing and deleting then work on the
 * file named by currentCaptureFilePath, not on the texture in memory. Each of the three ends in
 * ToggleUIOnFinishScreenshot, which undoes the hiding and pausing.
 */
#include "capture/CaptureManager.h"

#include <filesystem>
#include <fstream>

#include "backend/MarkerDataPoster.h"
#include "capture/SaveCaptureToPath.h"
#include "content/BaseLoadedAsset.h"
#include "content/ContentMediaControl.h"
#include "content/ContentSpawner.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/device/ShareSheet.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/ImageCodec.h"
#include "platform/engine/Trace.h"
#include "tracking/SceneControl.h"
#include "ui/DebugPanelManager.h"
#include "ui/UIControl.h"

namespace lumora {

namespace fs = std::filesystem;

namespace {
// Null when there is no spawner, nothing is loaded, or the loaded asset has no media; callers then
// skip the pause or resume.
ContentMediaControl* CurrentMedia() {
    ContentSpawner* spawner = SceneControl::CurrentSpawner();
    if (!spawner || !spawner->CurrentLoaded()) {
        return nullptr;
    }
    return spawner->CurrentLoaded()->Media().get();
}
} // namespace

// The controls are hidden before the coroutine starts, since it reads the pixels at the end of a
// frame. Stopping an earlier capture first keeps two of them from writing the same file.
void CaptureManager::CaptureScreenShot() {
    onStartCapture.Invoke();
    UIControl::EnableHideOnCapturing(false);
    if (ContentMediaControl* media = CurrentMedia()) {
        media->PauseContent();
    }
    StopCoroutine(capture_);
    capture_ = StartCoroutine(CaptureTask());
}

Task<> CaptureManager::CaptureTask() {
    // The frame drawn without the hidden controls is complete at the end of this frame.
    co_await WaitForEndOfFrame{};
    // The size is read after the wait, so it belongs to the frame being copied. The same two
    // numbers serve the texture, the trace and the sprite.
    const int width = Screen::width();
    const int height = Screen::height();
    auto picture = std::make_shared<Texture2D>(width, height, TextureFormat::RGB24);
    if (!picture->ReadPixels(Rect{0, 0, static_cast<float>(width), static_cast<float>(height)}, 0,
                             0)) {
        DebugPanelManager::Error(GetTypeName() + " CaptureTask: the frame could not be read");
    }
    picture->Apply();
    texture = picture;
    // The name is fixed, so each new capture overwrites the previous one in the temporary folder.
    const std::string path = Application::temporaryCachePath() + "/" + kTemporaryName;
    const auto png = ImageCodec::EncodeToPNG(*picture);
    std::error_code ec;
    fs::create_directories(Application::temporaryCachePath(), ec);
    {
        // The inner block closes the stream, and so flushes the file, before the path is handed
        // on.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()),
                  static_cast<std::streamsize>(png.size()));
        if (png.empty() || !out) {
            Debug::LogError("Screenshot: cannot write " + path);
        }
    }
    currentCaptureFilePath = path;
    DebugPanelManager::Debug(GetTypeName() + " CaptureTask " + path);
    Trace::Emit("screenshot_taken",
                {{"path", path}, {"width", std::int64_t{width}}, {"height", std::int64_t{height}}});
    PostActivity("capture");
    // The texture and screenshot members share this one picture; no second copy is made.
    screenshot = picture;
    if (captureImage) {
        captureImage->sprite = Sprite::Create(
            picture, Rect{0, 0, static_cast<float>(width), static_cast<float>(height)});
    }
    if (previewCapturePanel) {
        previewCapturePanel->SetActive(true);
    }
}

void CaptureManager::SaveCurrentSnapShot() {
    DebugPanelManager::Debug(GetTypeName() + " SaveCurrentSnapShot " + currentCaptureFilePath);
    if (saveCaptureToPath) {
        saveCaptureToPath->SaveImage(currentCaptureFilePath);
    }
    ToggleUIOnFinishScreenshot();
}

// A share also saves the picture through saveCaptureToPath, and then hands the temporary file to
// the share sheet. The preview closes and the activity is posted even when the file is missing.
void CaptureManager::ShareCurrentSnapShot() {
    if (fs::exists(currentCaptureFilePath)) {
        DebugPanelManager::Debug(GetTypeName() + " ShareCurrentSnapShot " + currentCaptureFilePath);
        if (saveCaptureToPath) {
            saveCaptureToPath->SaveImage(currentCaptureFilePath);
        }
        ShareSheet::Share(currentCaptureFilePath, "", "");
    } else {
        DebugPanelManager::Error(
            "Trying to share...There's no file in path : " + currentCaptureFilePath + " !!");
    }
    PostActivity("share");
    ToggleUIOnFinishScreenshot();
}

void CaptureManager::DeleteCurrentSnapShot() {
    if (fs::exists(currentCaptureFilePath)) {
        // With an error code, a failed removal does not throw, so the preview still closes.
        std::error_code ec;
        fs::remove(currentCaptureFilePath, ec);
        DebugPanelManager::Debug("Deleted pressed file : " + currentCaptureFilePath);
    } else {
        DebugPanelManager::Error(
            "Trying to delete...There's no file in path : " + currentCaptureFilePath + " !!");
    }
    ToggleUIOnFinishScreenshot();
}

// Counterpart of CaptureScreenShot: whatever is hidden or paused there must be restored here, or
// it stays that way after the preview.
void CaptureManager::ToggleUIOnFinishScreenshot() {
    onFinishedPreview.Invoke();
    if (previewCapturePanel) {
        previewCapturePanel->SetActive(false);
    }
    UIControl::EnableHideOnCapturing(true);
    if (ContentMediaControl* media = CurrentMedia()) {
        media->ResumeContent();
    }
}

void CaptureManager::PostActivity(const std::string& activity) {
    MarkerDataPoster::PostCurrentMarkerActivity(activity);
}

} // namespace lumora
