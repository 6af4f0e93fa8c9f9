#pragma once

#include <memory>
#include <string>

#include "context/AppSettings.h"

namespace lumora::app {

// The app's own version number: the backend's version check compares against it and the
// version label shows it. The application version string is its decimal form.
inline constexpr int kAppVersionNumber = 1;

// The settings asset of this run, with the values the app ships with; stored preferences
// overlay them when the user context starts.
std::shared_ptr<AppSettings> AppSettingsAsset();

} // namespace lumora::app
