/*
 * Gives the renderer an OpenGL 3.3 core context without a window, through EGL's surfaceless
 * platform. CreateHeadlessContext has Open find and initialise the display, bind desktop OpenGL,
 * create the context and make it current, in that order; a failure at one of these steps becomes
 * null and a reason. CreateShared makes a sibling on the same display for use on another thread.
 */
#include <cstdio>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include "platform/render/GraphicsContext.h"

namespace lumora {
namespace {

// eglGetError reports the latest EGL call on this thread and resets the error, so this must run
// straight after the call that failed.
std::string EglError(const char* what) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, " (EGL error 0x%04x)", eglGetError());
    return std::string(what) + buffer;
}

class HeadlessContext : public GraphicsContext {
public:
    // The display stays initialised: EGL gives one display per process, shared by every
    // context on it, so terminating it here would pull the ground from under another renderer.
    ~HeadlessContext() override {
        if (display_ != EGL_NO_DISPLAY && context_ != EGL_NO_CONTEXT) {
            // EGL puts off destroying a context while it is current, so it is unbound first. This
            // sees the calling thread only: a context used on another thread must be released
            // there beforehand.
            if (eglGetCurrentContext() == context_) {
                eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(display_, context_);
        }
    }

    // A second context on the same display sharing `main`'s objects; not made current here.
    bool OpenShared(const HeadlessContext& main, std::string& error) {
        // The display is taken over already initialised, so main must have been opened before.
        display_ = main.display_;
        context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, main.context_, kAttributes);
        if (context_ == EGL_NO_CONTEXT) {
            error = EglError("no shared OpenGL 3.3 core context");
            return false;
        }
        description_ = main.description_ + " (shared)";
        return true;
    }

    bool Open(std::string& error) {
        // Asking with no display queries EGL's client extensions, which can be read before a
        // display exists.
        if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
            error = "EGL has no surfaceless platform";
            return false;
        }
        display_ =
            eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display_ == EGL_NO_DISPLAY) {
            error = EglError("no surfaceless EGL display");
            return false;
        }
        EGLint major = 0;
        EGLint minor = 0;
        if (!eglInitialize(display_, &major, &minor)) {
            error = EglError("eglInitialize failed");
            display_ = EGL_NO_DISPLAY;
            return false;
        }
        // eglCreateContext makes a context of the API bound on this thread, and EGL starts out
        // with OpenGL ES, so this has to come first.
        if (!eglBindAPI(EGL_OPENGL_API)) {
            error = EglError("EGL cannot bind desktop OpenGL");
            return false;
        }
        context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, kAttributes);
        if (context_ == EGL_NO_CONTEXT) {
            error = EglError("no OpenGL 3.3 core context");
            return false;
        }
        // glGetString below needs a current context. The context also stays current for the caller
        // when Open succeeds.
        if (!MakeCurrent()) {
            error = EglError("cannot make the context current");
            return false;
        }
        description_ = std::string("EGL surfaceless, ") +
                       reinterpret_cast<const char*>(glGetString(GL_RENDERER)) + ", OpenGL " +
                       reinterpret_cast<const char*>(glGetString(GL_VERSION));
        return true;
    }

    bool MakeCurrent() override {
        return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
    }
    void ReleaseCurrent() override {
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    std::unique_ptr<GraphicsContext> CreateShared() override {
        auto shared = std::make_unique<HeadlessContext>();
        std::string error;
        if (!shared->OpenShared(*this, error)) {
            return nullptr;
        }
        return shared;
    }
    void Present(unsigned int, int, int) override {}
    std::string description() const override { return description_; }

private:
    // Name and value pairs ended by EGL_NONE. Open and OpenShared both use them, so a shared
    // context asks for the same version and profile as its main one.
    static constexpr EGLint kAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                             3,
                                             EGL_CONTEXT_MINOR_VERSION,
                                             3,
                                             EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                             EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                             EGL_NONE};
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    std::string description_;
};

} // namespace

std::unique_ptr<GraphicsContext> CreateHeadlessContext(std::string* error) {
    // On failure the half-opened object is destroyed on return, and its destructor skips handles
    // that were never made.
    auto context = std::make_unique<HeadlessContext>();
    std::string reason;
    if (!context->Open(reason)) {
        if (error) {
            *error = reason;
        }
        return nullptr;
    }
    return context;
}

} // namespace lumora
