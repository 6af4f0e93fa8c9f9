#pragma once

#include <string>

namespace lumora::app {

// What the viewer does with a page the app asks to open (a tap action's address, a QR code's
// link, the store page): an address the browser must never get (javascript:, file:, one with a
// control character) is refused, traced as `page_refused` with the reason; any other is traced
// as `page_opened` and, where a person sits at a window, handed to the browser.
void OpenPageFromApp(const std::string& url, bool inBrowser);

} // namespace lumora::app
