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

// The model as the viewer shows it: drawn by the viewer's own renderer (headless, on the
// software rasteriser where there is no GPU), lit by the viewer's light, seen from the angle a
// hand holds a phone over a print (kViewTilt from straight above, from the print's lower edge)
// with a parallel projection, so that the print's plane is only shortened up the picture, by
// cos(kViewTilt). PNG bytes on a transparent ground; empty with the reason in `error` when
// there is no OpenGL or nothing to draw. Call on the engine thread, with no runtime alive;
// `scratch` is a folder the run may use and that the caller removes.
struct RenderedModel {
    std::vector<std::uint8_t> png;
    double width = 0.0;   // the picture's width, in the model's units
    double height = 0.0;  // its height, in the same units
    double anchorX = 0.0; // where the model's origin falls, as fractions of the picture
    double anchorY = 0.0; // (from the left, from the top)
    std::string error;
};
inline constexpr double kViewTilt = 35.0; // degrees
RenderedModel RenderModelView(const ModelData& model, const std::string& scratch,
                              double turnDegrees = 0.0);

// What a model uses (nodes, meshes, triangles, materials, textures, skins, animations, sounds,
// tap actions), and warnings about what the viewer will not show well.
std::pair<nlohmann::ordered_json, nlohmann::ordered_json> DescribeModel(const ModelData& model);

// An http(s) address a tap may open: no spaces or control characters, of a sane length.
bool IsWebAddress(const std::string& url);

// The model of a web page marker, as GLB bytes: a card lying on the print that says where a tap
// goes, one print wide in a 16:9 frame, whose tap opens the page.
std::string WebCardGlb(const std::string& url);

// One entry of a video choice menu: the text on its card and the record's video it plays.
struct MenuEntry {
    std::string title;
    int videoId = 0;
};

// A title a menu card can show: 1 to 24 printable ASCII characters.
bool IsMenuTitle(const std::string& title);

// The model of a video marker with a choice menu, as GLB bytes: the transparent video's screen
// (which the viewer draws from left-right packed pictures) lying on
// the print (one print wide, 16:9, its upper part) and under it a card for each entry, whose
// tap plays that video of the playlist `setName` on the screen; with `randomCard` one more
// card, "Pick one at random", draws a video of the playlist by weight. Up to four cards a row.
std::string VideoMenuGlb(const std::vector<MenuEntry>& entries, const std::string& setName,
                         bool randomCard);

} // namespace lumora::tools
