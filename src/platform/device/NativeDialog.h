#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/engine/Event.h"

namespace lumora {

struct DialogAction {
    std::string label;
    std::function<void()> action;
};

// One open modal dialog as the viewer shows it.
struct DialogInfo {
    std::uint64_t id = 0;
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
};

// Modal dialogs with a title, a message, action buttons and a dismiss callback. The viewer draws
// the open ones; a person, a scenario step or a test answers them by button label or dismisses
// them. Callbacks run after the dialog has closed, so one may open the next dialog.
class NativeDialog {
public:
    static std::uint64_t Show(const std::string& title, const std::string& message,
                              std::vector<DialogAction> actions,
                              std::function<void()> onDismiss = {});

    // The confirm-dialog kit: cancel and confirm buttons, each closing the dialog first. Every
    // other way the dialog closes (Dismiss) runs the cancel action too.
    static std::uint64_t Confirm(const std::string& title, const std::string& body,
                                 const std::string& cancelLabel, const std::string& confirmLabel,
                                 std::function<void()> onCancel, std::function<void()> onConfirm);

    // Presses the button with this label on the top dialog; false when no dialog has it.
    static bool Answer(const std::string& label);
    // Closes the top dialog without an action (the back key or a tap outside).
    static bool Dismiss();
    static bool IsOpen();
    // The open dialogs with the texts the code gave (what is traced and answered).
    static std::vector<DialogInfo> OpenDialogs();
    // The open dialogs as a person reads them: title, message and button labels through the
    // display translator (the user's language). Answer takes a shown label as well.
    static std::vector<DialogInfo> ShownDialogs();
    // Set once by the app; without one the shown texts are the code's own.
    static void SetDisplayTranslator(std::function<std::string(const std::string&)> translate);
    // Closes every dialog without callbacks (a new run, a scene that forgets them).
    static void CloseAll();

    static Event<const DialogInfo&>& onShown();
    // The label pressed, or empty for a dismissal.
    static Event<const DialogInfo&, const std::string&>& onClosed();
};

} // namespace lumora
