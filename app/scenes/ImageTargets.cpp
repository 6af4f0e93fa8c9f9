#include "scenes/ImageTargets.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cache/MarkerLoader.h"
#include "platform/ar/Trackable.h"
#include "platform/engine/Debug.h"
#include "platform/json/Json.h"
#include "tracking/ImageTargetHandler.h"
#include "tracking/MarkerDataProcessor.h"
#include "tracking/ObjectTrackableEventHandler.h"

namespace lumora::app {
namespace fs = std::filesystem;

void BuildImageTargets() {
    const std::string folder = PackagedTargetsFolder.get();
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) {
        return;
    }
    std::vector<fs::path> sidecars;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".json") {
            sidecars.push_back(entry.path());
        }
    }
    std::sort(sidecars.begin(), sidecars.end());
    GameObject& root = GameObject::Create("ImageTargets");
    for (const auto& sidecar : sidecars) {
        const std::string name = sidecar.stem().string();
        std::ifstream in(sidecar);
        std::stringstream text;
        text << in.rdbuf();
        JsonDictionary description;
        try {
            description = Json::ParseObject(text.str());
        } catch (const JsonException& e) {
            Debug::LogError("Target " + sidecar.string() + " skipped: " + e.what());
            continue;
        }
        const auto code = description.find("offline_code");
        if (code == description.end() || !code->second.is_string()) {
            continue; // a picture the tracker knows but no marker of the app
        }
        GameObject& targetObject = GameObject::Create(name, &root.transform());
        auto& image = targetObject.AddComponent<ImageTargetBehaviour>();
        image.TrackableName = name;
        if (auto width = description.find("width_m");
            width != description.end() && width->second.is_number()) {
            image.width = width->second.get<float>();
        }
        targetObject.AddComponent<ObjectTrackableEventHandler>();
        GameObject& contentRoot = GameObject::Create("target", &targetObject.transform());
        auto& handler = targetObject.AddComponent<ImageTargetHandler>();
        handler.offlineMarkerID = code->second.get<std::string>();
        handler.target = contentRoot;
        if (auto buttons = description.find("virtual_buttons");
            buttons != description.end() && buttons->second.is_array()) {
            for (const auto& button : buttons->second) {
                if (!button.is_object() || !button.contains("name") ||
                    !button["name"].is_string()) {
                    continue;
                }
                const std::string buttonName = button["name"].get<std::string>();
                auto& virtualButton = GameObject::Create(buttonName, &targetObject.transform())
                                          .AddComponent<VirtualButtonBehaviour>();
                virtualButton.VirtualButtonName = buttonName;
                if (button.contains("rect") && button["rect"].is_array() &&
                    button["rect"].size() == 4) {
                    const auto& r = button["rect"];
                    virtualButton.area = Rect{r[0].get<float>(), r[1].get<float>(),
                                              r[2].get<float>(), r[3].get<float>()};
                }
            }
        }
    }
}

MarkerDataProcessor& MakeMarkerDataProcessor() {
    GameObject& object = GameObject::Create("MarkerDataProcessor");
    object.AddComponent<MarkerLoader>();
    return object.AddComponent<MarkerDataProcessor>();
}

} // namespace lumora::app
