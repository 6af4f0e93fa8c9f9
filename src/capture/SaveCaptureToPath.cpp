#include "capture/SaveCaptureToPath.h"

#include "platform/device/Gallery.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Trace.h"
#include "ui/ActionNotice.h"

namespace lumora {

std::string SaveCaptureToPath::SaveImage(const std::string& path) {
    const auto saved =
        Gallery::Save(path, "Lumora", Gallery::GalleryName(".png"), Gallery::Kind::Image);
    Debug::Log("Permission result: " + saved.permission);
    if (!saved.saved) {
        ReportGalleryFailure(saved);
        return {};
    }
    Trace::Emit("gallery_saved", {{"path", saved.path}, {"source", path}});
    ActionNotice::Say("Saved to the gallery", false);
    return saved.path;
}

void SaveCaptureToPath::ReportGalleryFailure(const Gallery::Result& saved) {
    // A copy the album could not take is a file of the run that was not written: traced, so
    // the run's outcome says so, and said on the status line.
    if (saved.writeFailed) {
        Debug::LogWriteFailure(saved.target, saved.error);
    } else {
        Debug::LogError("Gallery: " + saved.error);
    }
    ActionNotice::Say(
        "Not saved to the gallery: " + (saved.reason.empty() ? saved.error : saved.reason), true);
}

} // namespace lumora
