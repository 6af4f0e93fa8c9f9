#pragma once

#include <string>

#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Task.h"
#include "platform/engine/UI.h"

namespace lumora {

// The self-creating status line: made from the "StatusMessage" resource on first use and kept
// until its scene goes; the next use then makes a new one.
class StatusMessage : public Component {
public:
    static constexpr const char* kResourcePath = "StatusMessage";

    Ref<CanvasGroup> canvasGroup;
    Ref<Text> message;
    bool initialized = false;

    static inline ClassValue<Ref<StatusMessage>> statusMessage{};

    // The live status line, created on first use; nullptr when the resource cannot be loaded.
    static StatusMessage* Instance();

    // Shows text steadily, or at full opacity for one second and then fading out. A fading
    // message never replaces a message that is on screen.
    void Display(const std::string& text, bool fadeOut);

private:
    void Initialize();
    Task<> FadeOut();

    Coroutine fadeTask_;
};

} // namespace lumora
