/*
 * Turns a folder of JSON sidecars into tracked image targets, and makes the marker processor for
 * the scene builders. BuildImageTargets reads the folder setting once, so it must be set
 * beforehand, then takes the sidecars in path order and creates a target for each one with a text
 * offline code. Printed buttons go on to AddVirtualButton, which gets their region from ReadRect
 * and scales it by the proportions PictureDepth found. Bad data costs only its own entry: an
 * unparsable sidecar loses one target, a bad rect one button.
 */
#include "scenes/ImageTargets.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cache/MarkerLoader.h"
#include "content/BaseVirtualClickTo.h"
#include "platform/ar/Trackable.h"
#include "platform/engine/Debug.h"
#include "platform/engine/ImageCodec.h"
#include "platform/json/Json.h"
#include "tracking/ImageTargetHandler.h"
#include "tracking/MarkerDataProcessor.h"
#include "tracking/ObjectTrackableEventHandler.h"

namespace lumora::app {
namespace fs = std::filesystem;
namespace {

// The picture's height over its width, from the header of the picture beside the sidecar; 1
// when there is none to read.
float PictureDepth(const fs::path& sidecar) {
    // Extensions are tried in this order and the first picture with a readable size wins; one that
    // can't be opened or read falls through to the next.
    for (const char* extension : {".png", ".jpg", ".jpeg"}) {
        fs::path picture = sidecar;
        picture.replace_extension(extension);
        std::ifstream in(picture, std::ios::binary);
        if (!in) {
            continue;
        }
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        // The width is the divisor, so a zero width is turned away. A picture 1000 wide and 1500
        // high gives 1.5.
        if (auto size = ImageCodec::ReadSize(bytes); size && size->first > 0) {
            return static_cast<float>(size->second) / static_cast<float>(size->first);
        }
    }
    return 1.0f;
}

// Accepts exactly four numbers, taken as x, y, width and height in fractions of the picture. Their
// range isn't checked, and `out` is left untouched on failure.
bool ReadRect(const JsonValue& button, Rect& out) {
    if (!button.contains("rect") || !button["rect"].is_array() || button["rect"].size() != 4) {
        return false;
    }
    const auto& r = button["rect"];
    for (const auto& v : r) {
        if (!v.is_number()) {
            return false;
        }
    }
    out = Rect{r[0].get<float>(), r[1].get<float>(), r[2].get<float>(), r[3].get<float>()};
    return true;
}

// One printed button: its tracker object, placed over its region of the picture (the picture
// lies in the target's XZ plane, one target width across and `depth` widths deep, top along
// +Z), and, when the sidecar gives its kind, the target's virtual click-to for it.
void AddVirtualButton(GameObject& targetObject, const JsonValue& button, float depth,
                      const std::string& file) {
    if (!button.is_object() || !button.contains("name") || !button["name"].is_string()) {
        return;
    }
    const std::string buttonName = button["name"].get<std::string>();
    Rect area{0, 0, 0, 0};
    if (!ReadRect(button, area)) {
        Debug::LogError("Target " + file + ": virtual button " + buttonName +
                        " skipped: its rect is not four numbers");
        return;
    }
    GameObject& object = GameObject::Create(buttonName, &targetObject.transform());
    auto& virtualButton = object.AddComponent<VirtualButton>();
    virtualButton.VirtualButtonName = buttonName;
    virtualButton.area = area;
    // The rect counts y down from the picture's top, while Z grows towards the top, hence the
    // subtraction from 0.5. With depth 1.5, the rect 0.25, 0.1, 0.5, 0.2 is centred at x = 0, z =
    // (0.5 - 0.2) * 1.5 = 0.45 and scaled to 0.5 by 0.3.
    object.transform().setLocalPosition(
        {area.x + area.width * 0.5f - 0.5f, 0.0f, (0.5f - (area.y + area.height * 0.5f)) * depth});
    object.transform().setLocalScale({area.width, 1.0f, area.height * depth});
    if (!button.contains("kind")) {
        return; // a button the tracker knows that runs nothing
    }
    const JsonValue& kind = button["kind"];
    const JsonValue id = button.contains("buttonID") ? button["buttonID"] : JsonValue(0);
    // Both values are checked before the call, because it adds a component to the target. That
    // component sits on the target, not on the button's object, so the link set below is what ties
    // it to its button.
    BaseVirtualClickTo* clickTo = kind.is_string() && id.is_number_integer()
                                      ? AddVirtualClickTo(targetObject, kind.get<std::string>())
                                      : nullptr;
    if (!clickTo) {
        Debug::LogError("Target " + file + ": virtual button " + buttonName +
                        " runs nothing: \"kind\" must be a button type text and \"buttonID\" "
                        "a whole number");
        return;
    }
    clickTo->targetVirtualButton = virtualButton;
    clickTo->buttonID = static_cast<std::int32_t>(id.get<std::int64_t>());
}

} // namespace

void BuildImageTargets() {
    const std::string folder = PackagedTargetsFolder.get();
    std::error_code error;
    // An unset or missing folder is a normal case: nothing is built, not even the root object. The
    // error code keeps the check from throwing.
    if (folder.empty() || !fs::is_directory(folder, error)) {
        return;
    }
    std::vector<fs::path> sidecars;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".json") {
            sidecars.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting gives the targets the same order on each run.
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
        auto& image = targetObject.AddComponent<TrackedImage>();
        image.TrackableName = name;
        // The width is optional; without a number the tracked image keeps its default.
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
            // Read once per target, and only when there are buttons to place, because it loads the
            // picture file.
            const float depth = PictureDepth(sidecar);
            for (const auto& button : buttons->second) {
                AddVirtualButton(targetObject, button, depth, sidecar.filename().string());
            }
        }
    }
}

MarkerDataProcessor& MakeMarkerDataProcessor() {
    GameObject& object = GameObject::Create("MarkerDataProcessor");
    // The loader goes on first, so it is already on the object when the processor is added.
    object.AddComponent<MarkerLoader>();
    return object.AddComponent<MarkerDataProcessor>();
}

} // namespace lumora::app
