#pragma once

#include <string>

#include "platform/device/Gallery.h"
#include "platform/engine/GameObject.h"

namespace lumora {

// Copies a screenshot file into the gallery album "Lumora" under a "Lumora_<file time>.png"
// name; the file itself stays where it is.
class SaveCaptureToPath : public Component {
public:
    // The copy's path, empty when the gallery refused it (the reason is in the engine log).
    std::string SaveImage(const std::string& path);
    // A refused gallery copy (of a screenshot or a recording): logged, traced as write_failed
    // when the album could not take it, and said on the status line.
    static void ReportGalleryFailure(const Gallery::Result& saved);
    std::string GetTypeName() const override { return "SaveCaptureToPath"; }
};

} // namespace lumora
