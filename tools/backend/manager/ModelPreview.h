#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/bundle/ModelData.h"

namespace lumora::tools {

// A picture of the model seen from straight above the print, as the preview that the editor
// places: each triangle in its material's colour, lit from above, the higher drawn over the
// lower, on a transparent ground; PNG bytes, empty for a model without triangles. `extent` gets
// the model's width and depth in its own units.
std::vector<std::uint8_t> ModelTopView(const ModelData& model, double extent[2]);

// What a model uses (nodes, meshes, triangles, materials, textures, skins, animations, sounds,
// tap actions), and warnings about what the viewer will not show well.
std::pair<nlohmann::ordered_json, nlohmann::ordered_json> DescribeModel(const ModelData& model);

// An http(s) address a tap may open: no spaces or control characters, of a sane length.
bool IsWebAddress(const std::string& url);

// The model of a web page marker, as GLB bytes: a card lying on the print that says where a tap
// goes, one print wide in a 16:9 frame, whose tap opens the page.
std::string WebCardGlb(const std::string& url);

} // namespace lumora::tools
