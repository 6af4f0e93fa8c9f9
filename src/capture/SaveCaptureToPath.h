#pragma once

#include <string>

#include "platform/engine/GameObject.h"

namespace lumora {

// Copies a screenshot file into the gallery album "Lumora" under a "Lumora_<file time>.png"
// name; the file itself stays where it is.
class SaveCaptureToPath : public Component {
public:
    // The copy's path, empty when the gallery refused it (the reason is in the engine log).
    std::string SaveImage(const std::string& path);
    std::string GetTypeName() const override { return "SaveCaptureToPath"; }
};

} // namespace lumora
