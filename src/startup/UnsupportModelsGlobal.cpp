/*
 * Looks a phone's model name up in a fixed list built on first use.
 */
#include "startup/UnsupportModelsGlobal.h"

namespace lumora {

const std::vector<std::string>& UnsupportModelsGlobal::UnsupportDeviceModels() {
    static const std::vector<std::string> models{"OPPO CPH1969", "OPPO CPH1913", "OPPO CPH1911"};
    return models;
}

bool UnsupportModelsGlobal::IsUnsupported(const std::string& deviceModel) {
    for (const auto& entry : UnsupportDeviceModels()) {
        // A bare "CPH1969" is found inside "OPPO CPH1969" and so counts as listed.
        if (entry.find(deviceModel) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace lumora
