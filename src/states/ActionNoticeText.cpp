#include "states/ActionNoticeText.h"

#include "context/LanguageTable.h"
#include "platform/device/Browser.h"
#include "platform/engine/ClassValue.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Time.h"
#include "ui/ActionNotice.h"

namespace lumora {
namespace {
ClassValue<std::int64_t> gMainLineFrame{std::int64_t{-10}};
} // namespace

void ActionNoticeText::SayOpenerOutcomes() {
    // In the few words a status line holds; the full reason goes to the log.
    for (const Browser::Outcome& outcome : Browser::TakeOutcomes()) {
        if (!outcome.ok) {
            Debug::LogWarning("Could not open " + outcome.subject + ": " + outcome.error);
        }
        // A refused address was never handed to a program.
        const bool page = outcome.program.empty() || outcome.subject.rfind("http://", 0) == 0 ||
                          outcome.subject.rfind("https://", 0) == 0;
        if (page && outcome.ok) {
            ActionNotice::Say("Opened the page in the browser", false);
        } else if (page) {
            ActionNotice::Say(std::string("The page did not open: ") +
                                  (outcome.program.empty() ? "not a web address" : "no browser"),
                              true);
        } else if (!outcome.ok) {
            ActionNotice::Say("Not shared: no mail program or file manager", true);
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
