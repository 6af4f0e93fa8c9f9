#pragma once

#include <memory>
#include <string>

#include "platform/render/Renderer.h"

namespace lumora {

class PointerInput;
class Runtime;

struct DisplayOptions {
    bool headless = false; // never open a window
    int windowWidth = 720; // the window's size before it is fitted to the display
    int windowHeight = 1280;
    int headlessWidth = 720; // the Screen size without a window
    int headlessHeight = 1280;
    // Software rasteriser threads; 0: one per core.
    int rasterThreads = Renderer::kDefaultSoftwareRasterThreads;
};

// How the viewer shows its frames: a desktop window when a display exists and headless is not
// asked for, an off-screen frame otherwise. The renderer draws in the runtime's render phase.
class ViewerDisplay {
public:
    static std::unique_ptr<ViewerDisplay> Open(const DisplayOptions& options, Runtime& runtime);
    // Whether Open will try a window: not headless and a display exists.
    static bool WindowWanted(const DisplayOptions& options);
    ~ViewerDisplay();

    // Window events into input and the Screen; once before each frame.
    void BeginFrame();
    bool windowed() const;
    // The frame's fingers: the window's mouse, and the fingers scenario steps put down.
    PointerInput& touchInput() const;
    // Null when no OpenGL context could be had: frames then run undrawn.
    Renderer* renderer() const;
    std::string description() const;

private:
    struct Parts;
    explicit ViewerDisplay(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

// "720x1280" into its two numbers; false when the text is not of that form.
bool ParseSize(const std::string& text, int& width, int& height);

} // namespace lumora
