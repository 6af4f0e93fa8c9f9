#pragma once

#include <string>
#include <vector>

#include "platform/bundle/ModelData.h"

namespace lumora {

// What a read model uses, for the tools' listings: one line each for its materials (with the
// maps they name), textures (size, wrap, filters), animations (length, channels), skins and
// glTF extensions; and what the viewer reads but does not show, as warnings.
struct ModelSummary {
    std::vector<std::string> lines;
    std::vector<std::string> warnings;

    static ModelSummary Of(const ModelData& data);
};

} // namespace lumora
