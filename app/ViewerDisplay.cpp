/*
 * Gives the viewer a place to draw and a source of input. Open builds the event system and input,
 * tries a window, falls back to an off-screen renderer, and attaches whichever renderer it got to
 * the runtime. BeginFrame then feeds the input before each frame, from the window's events or from
 * the clock alone. ParseSize is a separate helper for size texts.
 */
#include "ViewerDisplay.h"

#include <charconv>
#include <chrono>

#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Runtime.h"
#include "platform/render/DesktopWindow.h"
#include "platform/render/PointerInput.h"
#include "platform/render/Renderer.h"
#include "platform/render/TextLayout.h"
#include "platform/render/UIEventSystem.h"

namespace lumora {

struct ViewerDisplay::Parts {
    // Order matters: the renderer uses the window's context, the input feeds the event system.
    std::unique_ptr<DesktopWindow> window;
    std::unique_ptr<Renderer> renderer;
    std::unique_ptr<UIEventSystem> events;
    std::unique_ptr<PointerInput> input;

    // The renderer goes before the window whose context it uses, and while the event system it was
    // given still exists. Plain reverse member order would destroy the input and event system
    // first.
    ~Parts() {
        renderer.reset();
        window.reset();
    }
};

ViewerDisplay::ViewerDisplay(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Defined here because unique_ptr needs the complete Parts to delete it, and the header only
// declares that type.
ViewerDisplay::~ViewerDisplay() = default;

std::unique_ptr<ViewerDisplay> ViewerDisplay::Open(const DisplayOptions& options,
                                                   Runtime& runtime) {
    auto parts = std::make_unique<Parts>();
    parts->events = std::make_unique<UIEventSystem>(&FontLibrary::Shared());
    parts->input = std::make_unique<PointerInput>(*parts->events);
    if (WindowWanted(options)) {
        std::string error;
        parts->window = DesktopWindow::Open(
            {options.windowWidth, options.windowHeight, true, "Lumora"}, &error);
        if (parts->window) {
            parts->renderer = std::make_unique<Renderer>(parts->window->TakeContext());
        } else {
            Debug::LogError("No window (" + error + "); running headless");
        }
    }
    // Reached when no window was wanted, when it failed to open, or when its renderer is not ok.
    // Dropping the window here is also what makes windowed() report false afterwards.
    if (!parts->renderer || !parts->renderer->ok()) {
        parts->renderer.reset();
        parts->window.reset();
        Screen::SetSize(options.headlessWidth, options.headlessHeight);
        std::string error;
        parts->renderer = Renderer::CreateHeadless(&error);
        if (!parts->renderer) {
            Debug::LogError("No OpenGL for the renderer (" + error + "); frames are not drawn");
        }
    }
    if (parts->renderer) {
        parts->renderer->SetEventSystem(parts->events.get());
        parts->renderer->Attach(runtime);
        Debug::Log("Renderer: " + parts->renderer->context().description());
    }
    return std::unique_ptr<ViewerDisplay>(new ViewerDisplay(std::move(parts)));
}

bool ViewerDisplay::WindowWanted(const DisplayOptions& options) {
    return !options.headless && DesktopWindow::DisplayAvailable();
}

void ViewerDisplay::BeginFrame() {
    if (parts_->window) {
        parts_->window->PumpEvents(*parts_->input);
        return;
    }
    // Headless: only fingers put down by code, reported all the same.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Seconds from the monotonic clock, so a change of the system time cannot make them run
    // backwards.
    parts_->input->BeginFrame(std::chrono::duration<double>(now).count());
}

PointerInput& ViewerDisplay::touchInput() const {
    return *parts_->input;
}

bool ViewerDisplay::windowed() const {
    return parts_->window != nullptr;
}

Renderer* ViewerDisplay::renderer() const {
    return parts_->renderer.get();
}

std::string ViewerDisplay::description() const {
    if (!parts_->renderer) {
        return "none";
    }
    return (windowed() ? "window " : "headless ") + std::to_string(Screen::width()) + "x" +
           std::to_string(Screen::height());
}

// For "720x1280" the x is at index 3, so 720 is read before it and 1280 after it. Both numbers
// must fill their part exactly, which rejects "720x", "720 x1280" and "720x1280x2". Each side must
// lie between 16 and 8192, and width and height stay untouched on failure.
bool ParseSize(const std::string& text, int& width, int& height) {
    const auto x = text.find_first_of("xX");
    if (x == std::string::npos) {
        return false;
    }
    int w = 0;
    int h = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const auto a = std::from_chars(begin, begin + x, w);
    const auto b = std::from_chars(begin + x + 1, end, h);
    if (a.ec != std::errc() || a.ptr != begin + x || b.ec != std::errc() || b.ptr != end ||
        w < 16 || h < 16 || w > 8192 || h > 8192) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

} // namespace lumora
