#pragma once

namespace lumora::app {

// Registers everything the viewer needs at the start of a run: the application version, the
// scenes and the built-in resources. Call once per Runtime, before loading the first scene.
void RegisterApp();

// The scene the viewer starts with.
const char* FirstScene();

} // namespace lumora::app
