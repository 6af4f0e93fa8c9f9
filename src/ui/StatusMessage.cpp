/*
 * Keeps one shared line whose text doubles as its busy mark: a non-empty text makes Display drop a
 * fading message, and FadeOut clears the text at its end to free the line. Instance finds or
 * builds the object and runs Initialize before handing it out. Display then either sets the
 * opacity once or starts FadeOut, which lowers it frame by frame.
 */
#include "ui/StatusMessage.h"

#include <cmath>

#include "platform/engine/Culture.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Resources.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

StatusMessage* StatusMessage::Instance() {
    if (statusMessage.get()) {
        return statusMessage.get().get();
    }
    const Template resource = Resources::Load(kResourcePath);
    if (!resource) {
        return nullptr;
    }
    GameObject& made = Instantiate(resource);
    auto* line = made.GetComponentInChildren<StatusMessage>(true);
    if (!line) {
        DebugPanelManager::Error("StatusMessage resource has no StatusMessage component");
        Object::Destroy(made);
        return nullptr;
    }
    statusMessage = Ref<StatusMessage>(line);
    line->Initialize();
    return line;
}

void StatusMessage::Initialize() {
    if (initialized) {
        return;
    }
    if (auto* group = GetComponentInChildren<CanvasGroup>(true)) {
        canvasGroup = group;
        canvasGroup->alpha = 0.0f;
    }
    if (auto* label = GetComponentInChildren<Text>(true)) {
        message = label;
        message->text.clear();
    }
    initialized = true;
}

void StatusMessage::Display(const std::string& text, bool fadeOut) {
    if (!message || !canvasGroup) {
        DebugPanelManager::Error("StatusMessage needs a text label and a fading group");
        return;
    }
    if (!message->text.empty() && fadeOut) {
        return;
    }
    // A fade still running would dim the new steady text and then clear it.
    if (fadeTask_) {
        StopCoroutine(fadeTask_);
    }
    message->text = text;
    if (!fadeOut) {
        canvasGroup->alpha = text.empty() ? 0.0f : 1.0f;
        return;
    }
    canvasGroup->alpha = 1.0f;
    fadeTask_ = StartCoroutine(FadeOut());
}

Task<> StatusMessage::FadeOut() {
    co_await WaitForSeconds{1.0};
    float level = 1.0f;
    do {
        // Rounding to tenths stops float error from building up, so the levels run 1, 0.9 down to
        // 0.1 and exactly 0, eleven steps in all; the next -0.1 ends the loop.
        level = std::round(level * 10.0f) / 10.0f;
        Debug::Log("FadeOut: " + Culture::Current().Format(level, "0.#"));
        canvasGroup->alpha = level;
        co_await NextFrame{};
        level += -0.1f;
    } while (level >= 0.0f);
    message->text.clear();
    fadeTask_ = {};
}

} // namespace lumora
