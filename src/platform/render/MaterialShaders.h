#pragma once

namespace lumora {

// Material shader names the renderer draws. Any other name draws as "Standard".
namespace shaders {
// Texture times colour, lit by a light at the camera; transparent when the float "_Mode" is 2
// or 3 (fade, transparent), opaque otherwise.
inline constexpr const char* kStandard = "Standard";
inline constexpr const char* kUnlitTexture = "Unlit/Texture";
inline constexpr const char* kUnlitColor = "Unlit/Color";
inline constexpr const char* kUnlitTransparent = "Unlit/Transparent";
// A video with transparency packed side by side: colour from the left half of "_MainTex",
// alpha from the right half (its grey level). Always transparent.
inline constexpr const char* kVideoAlphaPackedLR = "Lumora/VideoAlphaPackedLR";
} // namespace shaders

} // namespace lumora
