#pragma once

#include <memory>
#include <string>

#include "platform/render/GraphicsContext.h"

struct SDL_Window;

namespace lumora {

class PointerInput;

struct WindowOptions {
    int width = 720; // portrait phone by default
    int height = 1280;
    bool fitToDisplay = true; // scaled down, keeping the shape, to fit the display
    std::string title = "Lumora";
};

// The viewer's desktop window (SDL2): resizable, its drawable size is the Screen size (wider
// than tall counts as landscape), its events become touches, pointer events and keys, and
// closing it quits the app through the normal quit notifications. The renderer draws through
// the window's OpenGL context; the window must outlive that renderer.
class DesktopWindow {
public:
    // True when a display can be opened (an X11 or Wayland session).
    static bool DisplayAvailable();
    static std::unique_ptr<DesktopWindow> Open(const WindowOptions& options,
                                               std::string* error = nullptr);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    // The window's OpenGL 3.3 core context; null once taken or when it cannot be made.
    std::unique_ptr<GraphicsContext> TakeContext();

    // Handles pending window events (before each frame): input into `input`, size changes into
    // Screen, a close request into Application::Quit. Also turns the window when the app asked
    // for the other orientation.
    void PumpEvents(PointerInput& input);

    int drawableWidth() const;
    int drawableHeight() const;
    SDL_Window* handle() const { return window_; }

private:
    DesktopWindow() = default;
    void SyncScreen();
    void FitSize(int& width, int& height) const;

    SDL_Window* window_ = nullptr;
    void* glContext_ = nullptr;
    bool contextTaken_ = false;
    bool fitToDisplay_ = true;
    int lastWidth_ = 0;
    int lastHeight_ = 0;
};

} // namespace lumora
