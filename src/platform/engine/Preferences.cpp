/*
 * Keeps typed preference values in a process-wide map and moves them to and from a JSON file.
 * Setters and deletions change only memory, so nothing reaches the disk until Save writes the
 * whole map. Reload goes the other way, replacing the map with what the file holds. Each value is
 * stored with its type name, which lets Reload restore the same variant alternative that the typed
 * getters look for.
 */
#include "platform/engine/Preferences.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <variant>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"

namespace lumora {
namespace {

using Value = std::variant<int, float, std::string>;

std::map<std::string, Value>& Store() {
    static std::map<std::string, Value> store;
    return store;
}

bool& Dirty() {
    static bool dirty = false;
    return dirty;
}

// T is deduced from the fallback, so the getter's default decides which type is looked up. Types
// are not converted: after SetInt("k", 3), GetFloat("k", 1.0f) returns 1.0, although HasKey("k")
// is true.
template <class T> T Get(const std::string& key, T fallback) {
    const auto it = Store().find(key);
    if (it == Store().end()) {
        return fallback;
    }
    if (const T* value = std::get_if<T>(&it->second)) {
        return *value;
    }
    return fallback;
}

void Set(const std::string& key, Value value) {
    Store()[key] = std::move(value);
    Dirty() = true;
}

} // namespace

void Preferences::SetInt(const std::string& key, int value) {
    Set(key, value);
}
int Preferences::GetInt(const std::string& key, int defaultValue) {
    return Get(key, defaultValue);
}
void Preferences::SetFloat(const std::string& key, float value) {
    Set(key, value);
}
float Preferences::GetFloat(const std::string& key, float defaultValue) {
    return Get(key, defaultValue);
}
void Preferences::SetString(const std::string& key, const std::string& value) {
    Set(key, value);
}
std::string Preferences::GetString(const std::string& key, const std::string& defaultValue) {
    return Get(key, defaultValue);
}
bool Preferences::HasKey(const std::string& key) {
    return Store().count(key) != 0;
}
void Preferences::DeleteKey(const std::string& key) {
    Store().erase(key);
    Dirty() = true;
}
void Preferences::DeleteAll() {
    Store().clear();
    Dirty() = true;
}

std::string Preferences::FilePath() {
    return Application::persistentDataPath() + "/prefs.json";
}

void Preferences::Save() {
    // Without a data folder the path would become "/prefs.json" at the file system root.
    if (Application::persistentDataPath().empty()) {
        return;
    }
    nlohmann::json document = nlohmann::json::object();
    // An int 3 under "k" becomes "k": {"type": "int", "value": 3}.
    for (const auto& [key, value] : Store()) {
        nlohmann::json entry;
        if (const int* i = std::get_if<int>(&value)) {
            entry = {{"type", "int"}, {"value", *i}};
        } else if (const float* f = std::get_if<float>(&value)) {
            entry = {{"type", "float"}, {"value", *f}};
        } else {
            entry = {{"type", "string"}, {"value", std::get<std::string>(value)}};
        }
        document[key] = entry;
    }
    const std::string path = FilePath();
    // The temporary file sits in the same folder because rename replaces a file atomically only
    // within one file system.
    const std::string temporary = path + ".tmp";
    const std::string text = document.dump(2);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        Debug::LogError("Preferences: cannot write " + temporary);
        return;
    }
    const char* data = text.data();
    std::size_t left = text.size();
    bool ok = true;
    // write may accept only part of the text, so the loop advances by what was taken until nothing
    // is left.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename; otherwise a crash could leave the new name
    // pointing at incomplete contents.
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    // On failure the previous preferences file stays in place and only the temporary one is
    // removed.
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        Debug::LogError("Preferences: saving " + path + " failed");
        return;
    }
    Dirty() = false;
}

void Preferences::Reload() {
    // Clearing first means that a missing or unreadable file leaves an empty store, not the values
    // of the previous run.
    Store().clear();
    Dirty() = false;
    std::ifstream in(FilePath(), std::ios::binary);
    if (!in) {
        return;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    // With exceptions turned off, a syntax error yields a discarded value, which the next check
    // catches; an empty file ends up there too.
    const auto document = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        Debug::LogError("Preferences: " + FilePath() + " is corrupt; starting with no preferences");
        return;
    }
    for (const auto& [key, entry] : document.items()) {
        // These checks must precede the lookups below, since operator[] on a const json object
        // requires the key to exist. One bad entry is skipped and the rest still load.
        if (!entry.is_object() || !entry.contains("type") || !entry.contains("value")) {
            Debug::LogError("Preferences: skipping malformed entry '" + key + "'");
            continue;
        }
        const auto& type = entry["type"];
        const auto& value = entry["value"];
        // The tag and the JSON type must agree. A float entry also accepts a whole number, so 2
        // loads as 2.0, but an int entry tagged with 2.5 is skipped.
        if (type == "int" && value.is_number_integer()) {
            Store()[key] = value.get<int>();
        } else if (type == "float" && value.is_number()) {
            Store()[key] = value.get<float>();
        } else if (type == "string" && value.is_string()) {
            Store()[key] = value.get<std::string>();
        } else {
            Debug::LogError("Preferences: skipping malformed entry '" + key + "'");
        }
    }
}

} // namespace lumora
