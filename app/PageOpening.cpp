/*
 * Asks for a refusal reason first and returns on one, so a refused address never reaches the
 * browser; page_opened is traced even when inBrowser is false and nothing opens.
 */
#include "PageOpening.h"

#include "platform/device/Browser.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Trace.h"

namespace lumora::app {

void OpenPageFromApp(const std::string& url, bool inBrowser) {
    if (const std::string reason = Browser::RefusalReason(url); !reason.empty()) {
        Debug::LogWarning("Refused to open \"" + url + "\": " + reason);
        Trace::Emit("page_refused", {{"url", url}, {"reason", reason}});
        return;
    }
    Trace::Emit("page_opened", {{"url", url}});
    if (inBrowser) {
        Browser::Open(url);
    }
}

} // namespace lumora::app
