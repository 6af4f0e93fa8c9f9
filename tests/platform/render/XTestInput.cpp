/*
 * Moves and clicks an X server's pointer over one connection, which Open must make before MoveTo
 * or Button is called and which the destructor closes.
 */
#include "XTestInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace lumora::test {

XTestInput::~XTestInput() {
    if (display_) {
        XCloseDisplay(static_cast<Display*>(display_));
    }
}

bool XTestInput::CanConnect(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
        return false;
    }
    XCloseDisplay(d);
    return true;
}

bool XTestInput::Open(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
        return false;
    }
    // Stored before the extension is queried, so the destructor closes the connection even when
    // the query fails.
    display_ = d;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    return XTestQueryExtension(d, &eventBase, &errorBase, &major, &minor);
}

void XTestInput::MoveTo(int x, int y) {
    auto* d = static_cast<Display*>(display_);
    XTestFakeMotionEvent(d, -1, x, y, 0);
    // Flushes the request and waits until the server has processed it.
    XSync(d, False);
}

void XTestInput::Button(bool pressed) {
    auto* d = static_cast<Display*>(display_);
    XTestFakeButtonEvent(d, 1, pressed ? True : False, 0);
    XSync(d, False);
}

} // namespace lumora::test
