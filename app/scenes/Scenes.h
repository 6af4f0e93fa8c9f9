#pragma once

// Builders of the app's scenes, registered by name in AppRegistration.
namespace lumora::app {

inline constexpr const char* kPermissionScene = "Permission";
inline constexpr const char* kMainScene = "Main";
inline constexpr const char* kCamfeedScene = "Camfeed";

void BuildPermissionScene();
void BuildMainScene();
void BuildCamfeedScene();

} // namespace lumora::app
