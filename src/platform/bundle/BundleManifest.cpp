/*
 * Turns a bundle's manifest entry into a checked list of assets, and such a list back into JSON
 * text. Reading goes from the archive's bytes through the JSON parser to field-by-field checks,
 * and the first problem ends it with a BundleError, so a caller gets a complete manifest or none.
 * Later lookups by name rely on the uniqueness established here, and model paths are known to
 * exist in the archive that was read.
 */
#include "platform/bundle/BundleManifest.h"

#include <set>

#include "platform/json/Json.h"

namespace lumora {

// Matches the exact name and gives null for an unknown one. The pointer leads into `assets`, so it
// holds only while that vector is left unchanged.
const BundleManifest::Asset* BundleManifest::Find(const std::string& name) const {
    for (const Asset& asset : assets) {
        if (asset.name == name) {
            return &asset;
        }
    }
    return nullptr;
}

BundleManifest BundleManifest::Read(const BundleArchive& archive) {
    if (!archive.Contains(kPath)) {
        throw BundleError("the bundle has no manifest.json");
    }
    const std::vector<std::uint8_t> bytes = archive.Read(kPath);
    JsonDictionary root;
    try {
        // The parser sees a view of `bytes`, not a copy, so the vector has to live until parsing
        // ends. Parse failures are rethrown as BundleError, the type the callers catch for a bad
        // bundle.
        root = Json::ParseObject(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const JsonException& e) {
        throw BundleError(std::string("the bundle's manifest.json is not readable: ") + e.what());
    }
    BundleManifest manifest;
    const auto format = root.find("format");
    // The type is tested before get<int>(), so a format written as a string is refused here with a
    // clear message.
    if (format == root.end() || !format->second.is_number_integer()) {
        throw BundleError("the bundle's manifest.json has no format version");
    }
    manifest.format = format->second.get<int>();
    if (manifest.format != kFormat) {
        throw BundleError("the bundle's format " + std::to_string(manifest.format) +
                          " is not supported (this build reads " + std::to_string(kFormat) + ")");
    }
    const auto assets = root.find("assets");
    if (assets == root.end() || !assets->second.is_array() || assets->second.empty()) {
        throw BundleError("the bundle's manifest.json names no assets");
    }
    std::set<std::string> names;
    for (const JsonValue& entry : assets->second) {
        // The order matters: contains() comes before each operator[], because indexing a constant
        // JSON object with an absent key is not allowed.
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
            !entry.contains("model") || !entry["model"].is_string()) {
            throw BundleError("each asset of the bundle's manifest.json needs a name and a model");
        }
        Asset asset{entry["name"].get<std::string>(), entry["model"].get<std::string>(), {}};
        // Three outcomes: no key leaves the optional unset, a non-empty string is stored, and
        // false is stored as an empty string. Anything else, such as true, null or "", is refused.
        if (entry.contains("animation")) {
            const JsonValue& animation = entry["animation"];
            if (animation.is_string() && !animation.get<std::string>().empty()) {
                asset.animation = animation.get<std::string>();
            } else if (animation.is_boolean() && !animation.get<bool>()) {
                asset.animation = std::string();
            } else {
                throw BundleError("the asset \"" + asset.name +
                                  "\": \"animation\" must be an animation's name or false");
            }
        }
        // insert() reports false in `second` when the name is already in the set, so one test
        // catches duplicates.
        if (asset.name.empty() || !names.insert(asset.name).second) {
            throw BundleError("the bundle's manifest.json names the asset \"" + asset.name +
                              "\" twice or with no name");
        }
        // The size test keeps compare() from starting before the string and demands a stem:
        // "a.glb" has 5 characters and passes, ".glb" has 4 and fails. Case counts, so "a.GLB" is
        // refused.
        const bool glb =
            asset.model.size() > 4 && asset.model.compare(asset.model.size() - 4, 4, ".glb") == 0;
        const bool gltf =
            asset.model.size() > 5 && asset.model.compare(asset.model.size() - 5, 5, ".gltf") == 0;
        if (!glb && !gltf) {
            throw BundleError("the asset \"" + asset.name + "\" is not a .glb or .gltf model");
        }
        if (!archive.Contains(asset.model)) {
            throw BundleError("the asset \"" + asset.name + "\" names \"" + asset.model +
                              "\", which the bundle does not hold");
        }
        manifest.assets.push_back(asset);
    }
    return manifest;
}

// Mirrors the three animation states of Read(): unset omits the key, empty becomes false, and a
// name is written as it is. Nothing is validated here.
std::string BundleManifest::ToJson() const {
    JsonValue root = JsonValue::object();
    root["format"] = format;
    root["assets"] = JsonValue::array();
    for (const Asset& asset : assets) {
        JsonValue entry = {{"name", asset.name}, {"model", asset.model}};
        if (asset.animation) {
            entry["animation"] =
                asset.animation->empty() ? JsonValue(false) : JsonValue(*asset.animation);
        }
        root["assets"].push_back(std::move(entry));
    }
    return root.dump(2) + "\n";
}

} // namespace lumora
