/*
 * Takes debug and error messages from the rest of the program and drops them unless an environment
 * variable routes them to the engine log. The panel object removes itself as it awakes; the
 * remaining methods add text lines to a panel and clear them.
 */
#include "ui/DebugPanelManager.h"

#include <cstdlib>
#include <cstring>

#include "platform/engine/Debug.h"

namespace lumora {
namespace {

// Read anew for each message. Only the exact text "1" switches logging on; "true", "10" or an
// unset variable leave it off.
bool RoutedToEngineLog() {
    const char* value = std::getenv("LUMORA_DEBUG_LOG");
    return value && std::strcmp(value, "1") == 0;
}

} // namespace

// The engine's Debug class is written with its full name in the body because this method hides it.
void DebugPanelManager::Debug(const std::string& message, const Color& /*color*/,
                              GameObject* /*location*/, float /*delay*/) {
    // Shipped behaviour: nothing shown, logged or stored.
    if (RoutedToEngineLog()) {
        ::lumora::Debug::Log("[panel] " + message);
    }
}

// Errors use the same plain log call as debug messages and differ only in their prefix.
void DebugPanelManager::Error(const std::string& message, GameObject* /*location*/,
                              float /*delay*/) {
    if (RoutedToEngineLog()) {
        ::lumora::Debug::Log("[panel error] " + message);
    }
}

void DebugPanelManager::Awake() {
    if (Instance.get()) {
        Object::Destroy(gameObject());
    } else {
        Instance = Ref<DebugPanelManager>(this);
    }
    // The shipped build keeps no panel: it goes at the end of this frame either way.
    Object::Destroy(gameObject());
    // Destruction waits for the end of the frame, so the buttons are hidden now.
    if (closeButton) {
        closeButton->gameObject().SetActive(false);
    }
    if (openButton) {
        openButton->gameObject().SetActive(false);
    }
}

bool DebugPanelManager::SetupDebugTextItem(const std::string& message, const Color& color,
                                           float delay) {
    if (message.empty()) {
        return true;
    }
    if (!debugPanel || !debugTextPrefab) {
        return false;
    }
    GameObject& line = Instantiate(debugTextPrefab, debugPanel.get());
    if (auto* text = line.GetComponentInChildren<Text>(true)) {
        text->text = message;
        text->color = color;
    }
    // A delay of zero keeps the line until it is cleared.
    if (delay != 0.0f) {
        // ClearDebug may remove the line before the delay ends, so the call tests its reference
        // first.
        Ref<GameObject> lineRef = line;
        DelayedCall(delay, [lineRef] {
            if (lineRef) {
                Object::Destroy(lineRef.get());
            }
        });
    }
    return false;
}

void DebugPanelManager::ClearDebug() {
    if (!debugPanel) {
        return;
    }
    // Counting upwards works because destroyed children stay in place until the frame ends.
    for (int i = 0; i < debugPanel->childCount(); ++i) {
        Object::Destroy(debugPanel->GetChild(i).gameObject());
    }
}

} // namespace lumora
