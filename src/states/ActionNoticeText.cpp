#include "states/ActionNoticeText.h"

#include "context/LanguageTable.h"
#include "platform/device/Browser.h"
#include "platform/engine/ClassValue.h"
#include "platform/engine/Time.h"
#include "ui/ActionNotice.h"

namespace lumora {
namespace {
ClassValue<std::int64_t> gMainLineFrame{std::int64_t{-10}};
} // namespace

void ActionNoticeText::SayOpenerOutcomes() {
    for (const Browser::Outcome& outcome : Browser::TakeOutcomes()) {
        if (Browser::IsOpenable(outcome.subject)) {
            if (outcome.ok) {
                ActionNotice::Say("Opened " + outcome.subject + " in the browser", false);
            } else {
                ActionNotice::Say("Could not open " + outcome.subject + ": " + outcome.error, true);
            }
        } else if (!outcome.ok) {
            ActionNotice::Say("Could not share the file: " + outcome.error, true);
        } else if (outcome.program == "xdg-email") {
            ActionNotice::Say("Opened a mail draft with the file", false);
        } else {
            ActionNotice::Say("Opened the file's folder", false);
        }
    }
}

void ActionNoticeText::MainStatusLineShown() {
    gMainLineFrame = Time::frameCount();
}

void ActionNoticeText::Awake() {
    if (!label) {
        label = GetComponentInChildren<Text>(true);
    }
    if (!display) {
        display = Ref<GameObject>(&gameObject());
    }
}

void ActionNoticeText::LateUpdate() {
    SayOpenerOutcomes();
    const std::string notice = ActionNotice::Shown();
    // The main screen's line says it when it is on screen (drawn this frame or the last).
    const bool mainLineSays = Time::frameCount() - gMainLineFrame.get() <= 1;
    const bool show = !notice.empty() && !mainLineSays;
    if (label && show) {
        label->text = LanguageTable::Translate(notice);
    }
    // The display is a child of this object: hiding it keeps this component running.
    if (display && display.get() != &gameObject() && display->activeSelf() != show) {
        display->SetActive(show);
    }
}

} // namespace lumora
