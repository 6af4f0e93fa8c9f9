#pragma once

#include <string>

#include "platform/engine/ClassValue.h"

namespace lumora {

// Fixed addresses of the services the app talks to. The composition root sets them at start;
// the connectivity probe's address lives with InternetChecker.
class BackendSettings {
public:
    // Scheme and host of the content backend, without a trailing slash.
    static inline ClassValue<std::string> backendBaseUrl{std::string{}};
    // The app's page in the app store, opened by the update dialog.
    static inline ClassValue<std::string> storePageUrl{std::string{}};
    // Pages the main screen's option panel opens in the browser.
    static inline ClassValue<std::string> aboutPageUrl{std::string{"https://lumora.example/about"}};
    static inline ClassValue<std::string> homePageUrl{std::string{"https://lumora.example/"}};
    static inline ClassValue<std::string> socialPageUrl{
        std::string{"https://social.example/lumora"}};
};

} // namespace lumora
