#pragma once

#include <memory>
#include <string>

namespace lumora {

// An OpenGL 3.3 core context the renderer draws with. The renderer always draws into its own
// off-screen framebuffer; a context with a visible surface shows each finished frame.
class GraphicsContext {
public:
    virtual ~GraphicsContext() = default;
    virtual bool MakeCurrent() = 0;
    // Leaves the calling thread with no context current.
    virtual void ReleaseCurrent() {}
    // A context sharing this one's textures, buffers and fences, to be made current on another
    // thread; made with this one current, which it stays. Null where the platform gives none.
    virtual std::unique_ptr<GraphicsContext> CreateShared() { return nullptr; }
    // Shows the frame in the read framebuffer (width x height) on the visible surface, scaled
    // to it; nothing for an off-screen context.
    virtual void Present(unsigned int framebuffer, int width, int height) = 0;
    virtual std::string description() const = 0;
};

// A context without any window: EGL on Mesa's surfaceless platform, the software rasteriser
// where no GPU is present. Null, with the reason in *error, when EGL cannot give one.
std::unique_ptr<GraphicsContext> CreateHeadlessContext(std::string* error = nullptr);

} // namespace lumora
