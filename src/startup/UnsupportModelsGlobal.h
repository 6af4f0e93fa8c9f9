#pragma once

#include <string>
#include <vector>

namespace lumora {

// Phone models the app refuses to run on.
class UnsupportModelsGlobal {
public:
    static const std::vector<std::string>& UnsupportDeviceModels();
    // True when some entry contains the model name (the entry holds the name, not the reverse).
    static bool IsUnsupported(const std::string& deviceModel);
};

} // namespace lumora
