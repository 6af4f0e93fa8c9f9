#pragma once

#include <set>
#include <string>
#include <vector>

namespace lumora {

// Runtime permissions by their Android names. The desktop build has no system dialog: grants
// come from a setting (everything granted by default) and a request only records the ask; a test
// or scenario refuses a permission through the same setting.
class Permission {
public:
    static inline const char* Camera = "android.permission.CAMERA";
    static inline const char* Microphone = "android.permission.RECORD_AUDIO";
    static inline const char* ExternalStorageRead = "android.permission.READ_EXTERNAL_STORAGE";
    static inline const char* ExternalStorageWrite = "android.permission.WRITE_EXTERNAL_STORAGE";

    static bool HasUserAuthorizedPermission(const std::string& name);
    // Starts the request and returns at once.
    static void RequestUserPermission(const std::string& name);

    // Settings side: names refused on this device.
    static void SetRefused(const std::set<std::string>& refused);
    static void Refuse(const std::string& name);
    static void Grant(const std::string& name);
    static const std::vector<std::string>& Requests();
};

} // namespace lumora
