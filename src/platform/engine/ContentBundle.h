#pragma once

namespace lumora {

// File extension of the engine's content bundles, dot included. Bundle files on the content
// servers are named <name>_Android.lmb or <name>_iOS.lmb.
inline constexpr const char* kContentBundleExtension = ".lmb";

} // namespace lumora
