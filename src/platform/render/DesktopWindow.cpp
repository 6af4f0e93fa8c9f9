/*
 * Opens an SDL window with an OpenGL 3.3 core context and connects it to the engine. The context
 * is handed out once through TakeContext, and its Present stretches a finished framebuffer over
 * the window. PumpEvents first carries a size change made by the app over to the window, then
 * turns SDL events into pointer, key, focus and pause calls. SyncScreen works the other way and
 * makes the Screen follow the window; the last known size tells the two directions apart.
 */
#include "platform/render/DesktopWindow.h"

#include <algorithm>
#include <cstdlib>

#include <SDL.h>
#include <epoxy/gl.h>

#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Input.h"
#include "platform/engine/Runtime.h"
#include "platform/render/PointerInput.h"

namespace lumora {
namespace {

// Owns the GL context and the hidden window, if there is one; `window_` is only borrowed from
// DesktopWindow and must outlive this object.
class WindowContext : public GraphicsContext {
public:
    // `hidden`: a window of its own the context is made current with (a shared context's), which
    // the context closes.
    WindowContext(SDL_Window* window, SDL_GLContext context, SDL_Window* hidden = nullptr)
        : window_(window), context_(context), hidden_(hidden) {}
    ~WindowContext() override {
        // Detaches the context if it is current on this thread, then deletes it before the hidden
        // window it was made for.
        if (SDL_GL_GetCurrentContext() == context_) {
            SDL_GL_MakeCurrent(window_, nullptr);
        }
        SDL_GL_DeleteContext(context_);
        if (hidden_) {
            SDL_DestroyWindow(hidden_);
        }
    }
    bool MakeCurrent() override {
        return SDL_GL_MakeCurrent(hidden_ ? hidden_ : window_, context_) == 0;
    }
    void ReleaseCurrent() override { SDL_GL_MakeCurrent(hidden_ ? hidden_ : window_, nullptr); }
    // On a hidden one-pixel window of its own, as a drawable may be current on one thread only.
    std::unique_ptr<GraphicsContext> CreateShared() override {
        // Only the window's own context makes shared ones; a shared context cannot be shared
        // further.
        if (hidden_) {
            return nullptr;
        }
        SDL_Window* hidden =
            SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!hidden) {
            return nullptr;
        }
        // Sharing is with whatever context is current on the calling thread, so this one must be
        // current there. The attribute is global to SDL and is cleared right away so that later
        // contexts do not share by accident.
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
        SDL_GLContext shared = SDL_GL_CreateContext(hidden);
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
        // Runs before the null check so that the caller has its own context back on failure too.
        MakeCurrent(); // creating it made the new one current here
        if (!shared) {
            SDL_DestroyWindow(hidden);
            return nullptr;
        }
        return std::make_unique<WindowContext>(window_, shared, hidden);
    }
    void Present(unsigned int framebuffer, int width, int height) override {
        int w = 0;
        int h = 0;
        // The drawable size is in pixels and can exceed the window size on high-density displays.
        SDL_GL_GetDrawableSize(window_, &w, &h);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // Stretches to the whole drawable without keeping the aspect; linear filtering matters
        // when the two sizes differ.
        glBlitFramebuffer(0, 0, width, height, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        SDL_GL_SwapWindow(window_);
        // Binds the framebuffer for reading and drawing again, so that later drawing does not land
        // in the window.
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    }
    std::string description() const override {
        // Needs the context to be current, as glGetString asks the driver through it.
        return std::string("SDL window, ") +
               reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    }

private:
    SDL_Window* window_;
    SDL_GLContext context_;
    SDL_Window* hidden_;
};

KeyCode MapKey(SDL_Keycode key) {
    // Relies on letters being consecutive in both enumerations: SDLK_c is A + 2. The digits below
    // work the same way.
    if (key >= SDLK_a && key <= SDLK_z) {
        return static_cast<KeyCode>(static_cast<int>(KeyCode::A) + (key - SDLK_a));
    }
    if (key >= SDLK_0 && key <= SDLK_9) {
        return static_cast<KeyCode>(static_cast<int>(KeyCode::Alpha0) + (key - SDLK_0));
    }
    switch (key) {
    case SDLK_ESCAPE:
    case SDLK_AC_BACK:
        return KeyCode::Escape;
    case SDLK_RETURN:
        return KeyCode::Return;
    case SDLK_SPACE:
        return KeyCode::Space;
    case SDLK_BACKSPACE:
        return KeyCode::Backspace;
    case SDLK_TAB:
        return KeyCode::Tab;
    case SDLK_LEFT:
        return KeyCode::LeftArrow;
    case SDLK_RIGHT:
        return KeyCode::RightArrow;
    case SDLK_UP:
        return KeyCode::UpArrow;
    case SDLK_DOWN:
        return KeyCode::DownArrow;
    default:
        // PumpEvents drops keys that map to None.
        return KeyCode::None;
    }
}

// Automatic rotation is neither landscape nor portrait by these two tests, which is why SyncScreen
// leaves it alone.
bool IsLandscape(ScreenOrientation o) {
    return o == ScreenOrientation::LandscapeLeft || o == ScreenOrientation::LandscapeRight;
}
bool IsPortrait(ScreenOrientation o) {
    return o == ScreenOrientation::Portrait || o == ScreenOrientation::PortraitUpsideDown;
}

} // namespace

bool DesktopWindow::DisplayAvailable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Unset and empty variables both mean no display, and SDL is then not started at all.
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return false;
    }
    // Must be asked while the video subsystem is up; the quit below balances the init above.
    const bool any = SDL_GetNumVideoDisplays() > 0;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // A zero argument asks for all running subsystems, so SDL is shut down fully only if nothing
    // else in the process uses it.
    if (SDL_WasInit(0) == 0) {
        SDL_Quit();
    }
    return any;
}

std::unique_ptr<DesktopWindow> DesktopWindow::Open(const WindowOptions& options,
                                                   std::string* error) {
    auto fail = [&](const std::string& what) -> std::unique_ptr<DesktopWindow> {
        if (error) {
            *error = what + ": " + SDL_GetError();
        }
        return nullptr;
    };
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return fail("SDL video does not start");
    }
    std::unique_ptr<DesktopWindow> window(new DesktopWindow());
    window->fitToDisplay_ = options.fitToDisplay;
    // These have to be set before the window is created, since SDL chooses the window's pixel
    // format from them.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // No depth buffer is requested, as Present only copies colour into the window.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    // At least one pixel each way, which also keeps FitSize from dividing by zero.
    int w = std::max(1, options.width);
    int h = std::max(1, options.height);
    window->FitSize(w, h);
    window->window_ =
        SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w,
                         h, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window->window_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return fail("cannot open a window");
    }
    window->glContext_ = SDL_GL_CreateContext(window->window_);
    // The error text is put together before `window` is destroyed on return, so its cleanup cannot
    // overwrite SDL's message.
    if (!window->glContext_) {
        return fail("no OpenGL 3.3 core context for the window");
    }
    // Swapping does not wait for the display's refresh, so this window sets no limit on the frame
    // rate.
    SDL_GL_SetSwapInterval(0);
    // Gives the Screen its real size before the first frame, as the window may not have got the
    // size asked for.
    window->SyncScreen();
    return window;
}

DesktopWindow::~DesktopWindow() {
    // A taken context belongs to the WindowContext, which deletes it. That object has to go first,
    // because it still uses `window_`.
    if (glContext_ && !contextTaken_) {
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(glContext_));
    }
    if (window_) {
        SDL_DestroyWindow(window_);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (SDL_WasInit(0) == 0) {
        SDL_Quit(); // also closes SDL's session-bus connection
    }
}

void DesktopWindow::FitSize(int& width, int& height) const {
    SDL_Rect bounds;
    if (!fitToDisplay_ || SDL_GetDisplayUsableBounds(0, &bounds) != 0 || bounds.w <= 0 ||
        bounds.h <= 0) {
        return;
    }
    // One factor for both sides keeps the aspect, and the 1.0 prevents enlarging. For 1920 x 1080
    // on a usable area of 1366 x 728 the height decides: 0.92 * 728 / 1080 is about 0.62, giving
    // 1190 x 669.
    const double scale = std::min({1.0, 0.95 * bounds.w / width, 0.92 * bounds.h / height});
    width = std::max(1, static_cast<int>(width * scale));
    height = std::max(1, static_cast<int>(height * scale));
}

std::unique_ptr<GraphicsContext> DesktopWindow::TakeContext() {
    // Works once; later calls return null, so the context never has two owners.
    if (!glContext_ || contextTaken_) {
        return nullptr;
    }
    contextTaken_ = true;
    return std::make_unique<WindowContext>(window_, static_cast<SDL_GLContext>(glContext_));
}

int DesktopWindow::drawableWidth() const {
    int w = 0;
    int h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    return w;
}

int DesktopWindow::drawableHeight() const {
    int w = 0;
    int h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    return h;
}

void DesktopWindow::SyncScreen() {
    const int w = drawableWidth();
    const int h = drawableHeight();
    // Remembered so that PumpEvents can tell a size set by the app from one that came from the
    // window.
    lastWidth_ = w;
    lastHeight_ = h;
    Screen::SetSize(w, h);
    // The window's shape is the device's orientation; a fixed request of the other kind
    // follows it, automatic rotation stays as asked.
    const ScreenOrientation o = Screen::orientation();
    // A square window matches neither branch and keeps the orientation it had.
    if (w > h && IsPortrait(o)) {
        Screen::setOrientation(ScreenOrientation::LandscapeLeft);
    } else if (h > w && IsLandscape(o)) {
        Screen::setOrientation(ScreenOrientation::Portrait);
    }
    // Set a second time because setOrientation may have swapped the size: a 1280 x 720 window
    // under a portrait request would otherwise be left as 720 x 1280.
    Screen::SetSize(w, h);
}

void DesktopWindow::PumpEvents(PointerInput& input) {
    // The app turned the screen (Screen::setOrientation swaps its size): turn the window.
    if (Screen::width() != lastWidth_ || Screen::height() != lastHeight_) {
        const bool wantLandscape = Screen::width() > Screen::height();
        const bool isLandscape = lastWidth_ > lastHeight_;
        // With a 1280 x 720 window, a Screen of 720 x 1280 means the app asked for portrait, so
        // the window's sides are swapped.
        if (wantLandscape != isLandscape) {
            int ww = 0;
            int wh = 0;
            SDL_GetWindowSize(window_, &ww, &wh);
            std::swap(ww, wh);
            SDL_SetWindowSize(window_, ww, wh);
            // The Screen keeps the app's turned size until the window reports its new one.
            lastWidth_ = Screen::width();
            lastHeight_ = Screen::height();
        } else {
            // Same shape but other numbers: the window's actual size wins.
            SyncScreen();
        }
    }
    int windowW = 1;
    int windowH = 1;
    SDL_GetWindowSize(window_, &windowW, &windowH);
    // Mouse events come in window units, the Screen counts pixels: a window 1280 wide with 2560
    // pixels gives a factor of 2.
    const float sx = static_cast<float>(lastWidth_) / static_cast<float>(std::max(1, windowW));
    const float sy = static_cast<float>(lastHeight_) / static_cast<float>(std::max(1, windowH));
    // SDL counts y from the top, the Screen from the bottom. With 1440 pixels and a factor of 2, y
    // = 0 becomes 1440 and y = 720 becomes 0.
    auto toScreen = [&](int x, int y) {
        return Vector2(static_cast<float>(x) * sx,
                       static_cast<float>(lastHeight_) - static_cast<float>(y) * sy);
    };
    // Read once, so that wheel events and BeginFrame get the same time in seconds.
    const double now = static_cast<double>(SDL_GetTicks64()) / 1000.0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            Application::Quit();
            break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                SyncScreen();
                break;
            case SDL_WINDOWEVENT_CLOSE:
                Application::Quit();
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
            case SDL_WINDOWEVENT_FOCUS_LOST:
                // Events can arrive while no Runtime exists; focus changes are then dropped.
                if (Runtime::HasCurrent()) {
                    const bool focused = e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
                    // The flag is set before the notification, so that handlers find the new
                    // state.
                    Application::SetFocused(focused);
                    Runtime::Current().NotifyFocus(focused);
                }
                break;
            case SDL_WINDOWEVENT_MINIMIZED:
            case SDL_WINDOWEVENT_RESTORED:
                if (Runtime::HasCurrent()) {
                    Runtime::Current().NotifyPause(e.window.event == SDL_WINDOWEVENT_MINIMIZED);
                }
                break;
            default:
                break;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) {
                // Ctrl is sampled only here, at the press; moves and the release do not carry it.
                input.MouseDown(toScreen(e.button.x, e.button.y),
                                (SDL_GetModState() & KMOD_CTRL) != 0);
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT) {
                input.MouseUp(toScreen(e.button.x, e.button.y));
            }
            break;
        case SDL_MOUSEMOTION:
            input.MouseMove(toScreen(e.motion.x, e.motion.y));
            break;
        case SDL_MOUSEWHEEL: {
            int mx = 0;
            int my = 0;
            // The wheel event is used only for its amount; the pointer's position is asked for
            // separately.
            SDL_GetMouseState(&mx, &my);
            input.Wheel(toScreen(mx, my), static_cast<float>(e.wheel.y), now);
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            // Key repeats are skipped, so a held key gives one press and one release.
            if (!e.key.repeat) {
                if (const KeyCode key = MapKey(e.key.keysym.sym); key != KeyCode::None) {
                    input.Key(key, e.type == SDL_KEYDOWN);
                }
            }
            break;
        default:
            break;
        }
    }
    // Comes after the queue is drained, so that all events polled above have reached `input`
    // before its frame begins.
    input.BeginFrame(now);
}

} // namespace lumora
