/*
 * Takes a still of the AR view and leads it through the preview. CaptureScreenShot hides the
 * controls and pauses the content, then CaptureTask reads the finished frame, writes it as a PNG
 * and opens the preview panel. Saving, sharing and deleting work on currentCaptureFilePath and end
 * in ToggleUIOnFinishScreenshot, which brings the controls and the content back. A failed write
 * takes the same way out, without a preview.
 */
#include "capture/CaptureManager.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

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
#include "ui/ActionNotice.h"
#include "ui/DebugPanelManager.h"
#include "ui/UIControl.h"

namespace lumora {

namespace fs = std::filesystem;

namespace {
// Null when there is no spawner, nothing is loaded, or the loaded asset has no media, so callers
// test it. The pointer is looked up afresh each time because the content can change between
// capture and preview.
ContentMediaControl* CurrentMedia() {
    ContentSpawner* spawner = SceneControl::CurrentSpawner();
    if (!spawner || !spawner->CurrentLoaded()) {
        return nullptr;
    }
    return spawner->CurrentLoaded()->Media().get();
}
} // namespace

void CaptureManager::CaptureScreenShot() {
    onStartCapture.Invoke();
    // Hidden before the coroutine starts, since CaptureTask reads the screen at the end of a frame
    // and would otherwise have the controls in the picture.
    UIControl::EnableHideOnCapturing(false);
    if (ContentMediaControl* media = CurrentMedia()) {
        media->PauseContent();
    }
    // A second press before the first picture is done replaces the pending capture, so one task at
    // a time writes the file.
    StopCoroutine(capture_);
    capture_ = StartCoroutine(CaptureTask());
}

Task<> CaptureManager::CaptureTask() {
    // The frame drawn without the hidden controls is complete at the end of this frame.
    co_await WaitForEndOfFrame{};
    const int width = Screen::width();
    const int height = Screen::height();
    auto picture = std::make_shared<Texture2D>(width, height, TextureFormat::RGB24);
    if (!picture->ReadPixels(Rect{0, 0, static_cast<float>(width), static_cast<float>(height)}, 0,
                             0)) {
        DebugPanelManager::Error(GetTypeName() + " CaptureTask: the frame could not be read");
    }
    picture->Apply();
    texture = picture;
    // The name is fixed, so each new screenshot replaces the one before it; a picture is kept only
    // by saving it to the gallery.
    const std::string path = Application::temporaryCachePath() + "/" + kTemporaryName;
    const std::string failure = WriteScreenshot(*picture, path);
    if (!failure.empty()) {
        // Nothing was taken: no preview of a file that is not there, no "capture" post; the
        // screen comes back and says why.
        Debug::LogWriteFailure(path, failure);
        ActionNotice::Say("The screenshot could not be saved: " + failure, true);
        ToggleUIOnFinishScreenshot();
        co_return;
    }
    // Set only after the write succeeded, because the save, share and delete actions all take the
    // file from here.
    currentCaptureFilePath = path;
    DebugPanelManager::Debug(GetTypeName() + " CaptureTask " + path);
    Trace::Emit("screenshot_taken",
                {{"path", path}, {"width", std::int64_t{width}}, {"height", std::int64_t{height}}});
    PostActivity("capture");
    screenshot = picture;
    if (captureImage) {
        captureImage->sprite = Sprite::Create(
            picture, Rect{0, 0, static_cast<float>(width), static_cast<float>(height)});
    }
    if (previewCapturePanel) {
        previewCapturePanel->SetActive(true);
    }
}

std::string CaptureManager::WriteScreenshot(const Texture2D& picture, const std::string& path) {
    // Encoded before the disk is touched: an empty result returns early and leaves an earlier
    // picture at this path as it was.
    const auto png = ImageCodec::EncodeToPNG(picture);
    if (png.empty()) {
        return "the picture could not be encoded";
    }
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    // Written beside the file and renamed over it, so a failed write leaves no half picture.
    const std::string part = path + ".part";
    // Cleared so that a value left by some earlier call is not reported as the reason. If it is
    // still 0 after a failure, the general message below is used.
    errno = 0;
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(reinterpret_cast<const char*>(png.data()),
                      static_cast<std::streamsize>(png.size()));
            // Flushed here so that a full disk shows in the stream's state before the check, not
            // unseen in the destructor.
            out.flush();
        }
        if (!out) {
            const int error = errno;
            // Closed before the removal, as some systems refuse to delete an open file. The errno
            // value was copied first because these calls may change it.
            out.close();
            fs::remove(part, ec);
            return error != 0 ? std::generic_category().message(error)
                              : std::string("the file could not be written");
        }
    }
    fs::rename(part, path, ec);
    if (ec) {
        // The message is taken before the removal, which reuses ec and would overwrite it.
        const std::string reason = ec.message();
        fs::remove(part, ec);
        return reason;
    }
    return {};
}

void CaptureManager::SaveCurrentSnapShot() {
    DebugPanelManager::Debug(GetTypeName() + " SaveCurrentSnapShot " + currentCaptureFilePath);
    if (saveCaptureToPath) {
        saveCaptureToPath->SaveImage(currentCaptureFilePath);
    }
    ToggleUIOnFinishScreenshot();
}

void CaptureManager::ShareCurrentSnapShot() {
    if (fs::exists(currentCaptureFilePath)) {
        DebugPanelManager::Debug(GetTypeName() + " ShareCurrentSnapShot " + currentCaptureFilePath);
        // Sharing also keeps a copy in the gallery; the file handed to the share sheet is still
        // the temporary one.
        if (saveCaptureToPath) {
            saveCaptureToPath->SaveImage(currentCaptureFilePath);
        }
        SayShared(ShareSheet::Share(currentCaptureFilePath, "", ""));
    } else {
        DebugPanelManager::Error(
            "Trying to share...There's no file in path : " + currentCaptureFilePath + " !!");
    }
    PostActivity("share");
    ToggleUIOnFinishScreenshot();
}

void CaptureManager::DeleteCurrentSnapShot() {
    if (fs::exists(currentCaptureFilePath)) {
        std::error_code ec;
        fs::remove(currentCaptureFilePath, ec);
        DebugPanelManager::Debug("Deleted pressed file : " + currentCaptureFilePath);
    } else {
        DebugPanelManager::Error(
            "Trying to delete...There's no file in path : " + currentCaptureFilePath + " !!");
    }
    ToggleUIOnFinishScreenshot();
}

// The counterpart of CaptureScreenShot: every step that hid or paused something there is undone
// here, so each way out of a capture has to pass through it.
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

// RecordManager uses this for videos too. It has to follow the share directly, since LastProgram
// tells of the latest one.
void CaptureManager::SayShared(bool opened) {
    if (!opened) {
        // The full reason is in the log; the status line says it in a few words.
        ActionNotice::Say("Not shared: no mail program or file manager", true);
    } else if (ShareSheet::LastProgram() == "xdg-email") {
        ActionNotice::Say("Opened a mail draft with the file", false);
    } else {
        ActionNotice::Say("Opened the file's folder", false);
    }
}

void CaptureManager::PostActivity(const std::string& activity) {
    MarkerDataPoster::PostCurrentMarkerActivity(activity);
}

} // namespace lumora
