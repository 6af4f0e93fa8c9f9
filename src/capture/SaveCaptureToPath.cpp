/*
 * Hands a screenshot file to the gallery and returns the copy's path, leaving a trace with both
 * paths only on success.
 */
#include "capture/SaveCaptureToPath.h"

#include "platform/device/Gallery.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Trace.h"

namespace lumora {

std::string SaveCaptureToPath::SaveImage(const std::string& path) {
    const auto saved =
        Gallery::Save(path, "Lumora", Gallery::GalleryName(".png"), Gallery::Kind::Image);
    // Logged before the outcome check, so a refusal shows its permission result too.
    Debug::Log("Permission result: " + saved.permission);
    if (!saved.saved) {
        Debug::LogError("Gallery: " + saved.error);
        return {};
    }
    Trace::Emit("gallery_saved", {{"path", saved.path}, {"source", path}});
    return saved.path;
}

} // namespace lumora
