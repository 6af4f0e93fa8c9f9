#pragma once

#include <string>

namespace lumora {

// Stored preferences: int, float and string values by key, kept in one file in the app data
// folder. Save writes the whole file atomically (a temporary file renamed over the old one);
// a corrupt file is read as empty, with a log line.
class Preferences {
public:
    static void SetInt(const std::string& key, int value);
    static int GetInt(const std::string& key, int defaultValue = 0);
    static void SetFloat(const std::string& key, float value);
    static float GetFloat(const std::string& key, float defaultValue = 0.0f);
    static void SetString(const std::string& key, const std::string& value);
    static std::string GetString(const std::string& key, const std::string& defaultValue = {});
    static bool HasKey(const std::string& key);
    static void DeleteKey(const std::string& key);
    static void DeleteAll();
    static void Save();

    static std::string FilePath();
    // Called by Runtime at the start of a run: forgets memory and reads the file again.
    static void Reload();
};

} // namespace lumora
