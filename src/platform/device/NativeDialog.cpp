/*
 * Keeps the open dialogs as a stack and tells listeners when one is shown or closed; drawing is
 * left to them. Show pushes a dialog, while Answer and Dismiss act on the top one alone: they take
 * it off the stack, raise the closed event and then run the matching callback. Texts are stored
 * untranslated, and the translator is applied only when they are read for display or compared with
 * a pressed label.
 */
#include "platform/device/NativeDialog.h"

#include <memory>

#include "platform/engine/ClassValue.h"
#include "platform/engine/Debug.h"

namespace lumora {
namespace {

struct OpenDialog {
    DialogInfo info;
    std::vector<DialogAction> actions;
    std::function<void()> onDismiss;
};

struct DialogState {
    std::vector<OpenDialog> stack;
    std::uint64_t nextId = 1;
    Event<const DialogInfo&> shown;
    Event<const DialogInfo&, const std::string&> closed;
};

// Reset with every run: dialogs never outlive the run that opened them.
ClassValue<std::shared_ptr<DialogState>> gState{std::shared_ptr<DialogState>{}};

// Creates the state on first use, so even a query such as IsOpen works before any dialog was
// shown.
DialogState& State() {
    if (!gState.get()) {
        gState = std::make_shared<DialogState>();
    }
    return *gState.get();
}

// Lives for the process, as the app that sets it does.
std::function<std::string(const std::string&)>& Translator() {
    static std::function<std::string(const std::string&)> translate;
    return translate;
}

std::string Shown(const std::string& text) {
    const auto& translate = Translator();
    return translate ? translate(text) : text;
}

} // namespace

std::uint64_t NativeDialog::Show(const std::string& title, const std::string& message,
                                 std::vector<DialogAction> actions,
                                 std::function<void()> onDismiss) {
    auto& state = State();
    OpenDialog dialog;
    // Ids start at 1 and rise; CloseAll leaves the counter alone, so an id is not given out twice
    // while this state lives.
    dialog.info.id = state.nextId++;
    dialog.info.title = title;
    dialog.info.message = message;
    for (const auto& action : actions) {
        dialog.info.buttons.push_back(action.label);
    }
    dialog.actions = std::move(actions);
    dialog.onDismiss = std::move(onDismiss);
    // A copy, because a listener may open or close dialogs during the event, and that can move or
    // destroy the stack's entry.
    const DialogInfo info = dialog.info;
    state.stack.push_back(std::move(dialog));
    state.shown.Invoke(info);
    return info.id;
}

std::uint64_t NativeDialog::Confirm(const std::string& title, const std::string& body,
                                    const std::string& cancelLabel, const std::string& confirmLabel,
                                    std::function<void()> onCancel,
                                    std::function<void()> onConfirm) {
    // However else the dialog closes (the back key, a tap outside it), it was not confirmed:
    // the caller's cancel runs, so whatever it paused goes on.
    auto cancel = std::make_shared<std::function<void()>>(std::move(onCancel));
    const auto runCancel = [cancel] {
        // The check belongs here: the lambda wrapped around an empty function is itself callable,
        // so the test in Answer or Dismiss would not catch it.
        if (*cancel) {
            (*cancel)();
        }
    };
    return Show(title, body, {{cancelLabel, runCancel}, {confirmLabel, std::move(onConfirm)}},
                runCancel);
}

bool NativeDialog::Answer(const std::string& label) {
    auto& state = State();
    if (state.stack.empty()) {
        return false;
    }
    OpenDialog& top = state.stack.back();
    for (auto& action : top.actions) {
        // Accepts the stored label or its translated form, so a label taken from ShownDialogs
        // works too. With duplicate labels the first button wins.
        if (action.label != label && Shown(action.label) != label) {
            continue;
        }
        // Everything needed later is taken out first, since pop_back destroys the dialog that top
        // and action refer to. The callback runs last, when the dialog is already gone, so it can
        // open another one.
        auto callback = std::move(action.action);
        const std::string pressed = action.label;
        const DialogInfo info = top.info;
        state.stack.pop_back();
        state.closed.Invoke(info, pressed);
        if (callback) {
            callback();
        }
        return true;
    }
    Debug::LogWarning("Dialog \"" + top.info.title + "\" has no button \"" + label + "\"");
    return false;
}

bool NativeDialog::Dismiss() {
    auto& state = State();
    if (state.stack.empty()) {
        return false;
    }
    // The same order as in Answer: take out, pop, announce, then call.
    auto callback = std::move(state.stack.back().onDismiss);
    const DialogInfo info = state.stack.back().info;
    state.stack.pop_back();
    state.closed.Invoke(info, "");
    if (callback) {
        callback();
    }
    return true;
}

bool NativeDialog::IsOpen() {
    return !State().stack.empty();
}

std::vector<DialogInfo> NativeDialog::OpenDialogs() {
    std::vector<DialogInfo> out;
    for (const auto& dialog : State().stack) {
        out.push_back(dialog.info);
    }
    return out;
}

// Only the copies are translated; ids and the order from oldest to topmost stay as in OpenDialogs.
std::vector<DialogInfo> NativeDialog::ShownDialogs() {
    std::vector<DialogInfo> out = OpenDialogs();
    for (DialogInfo& dialog : out) {
        dialog.title = Shown(dialog.title);
        dialog.message = Shown(dialog.message);
        for (std::string& button : dialog.buttons) {
            button = Shown(button);
        }
    }
    return out;
}

void NativeDialog::SetDisplayTranslator(std::function<std::string(const std::string&)> translate) {
    Translator() = std::move(translate);
}

void NativeDialog::CloseAll() {
    // Drops the dialogs silently: no closed event is raised and no callback runs, not even the
    // cancel of a Confirm. Listeners stay subscribed.
    State().stack.clear();
}

Event<const DialogInfo&>& NativeDialog::onShown() {
    return State().shown;
}
Event<const DialogInfo&, const std::string&>& NativeDialog::onClosed() {
    return State().closed;
}

} // namespace lumora
