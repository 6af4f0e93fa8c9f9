#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/ARView.h"
#include "platform/engine/Rendering.h"
#include "platform/render/GraphicsContext.h"

namespace lumora {

class FontLibrary;
class FrameTap;
class Runtime;
class UIEventSystem;

struct RenderStats {
    std::uint64_t frames = 0;
    std::uint64_t textureAllocations = 0; // GPU textures created or resized
    std::uint64_t textureUpdates = 0;     // pixels re-uploaded into an existing texture
    std::uint64_t drawCalls = 0;          // in the last frame
    std::uint64_t meshPrograms = 0;       // mesh program variants built (or failed to build)
    double longestTapSeconds = 0.0;       // longest time a frame spent on the frame tap
    double lastTapSeconds = 0.0;          // the time the last frame spent on it
    std::uint64_t tapSkipped = 0;         // frames the tap wanted while every read-back was busy
};

// Draws the frame: the AR camera's picture as the background, the 3D content seen through the
// cameras (opaque first, then transparent back to front), the UI canvases in sort order and the
// open modal dialogs; cameras with a target texture draw into it. Every frame lands in an
// off-screen framebuffer of the Screen's size, which a window context then shows, so reading
// the finished frame works the same headless and in a window. Main thread only, with the
// context current.
class Renderer {
public:
    explicit Renderer(std::unique_ptr<GraphicsContext> context);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // A renderer on an EGL surfaceless context; null with the reason in *error.
    static std::unique_ptr<Renderer> CreateHeadless(std::string* error = nullptr);

    // Threads of the software rasteriser (used headless, and in a window without a GPU). It
    // reads the count once, when the first context opens: call before that, and before other
    // threads start. 0 leaves the rasteriser's own choice (one thread per core).
    static void SetSoftwareRasterThreads(int threads);
    // Measured on the viewer's frames at 720x1280: two threads take about an eighth off one
    // thread's drawing time for a little more processor time; more threads add processor time
    // for less.
    static constexpr int kDefaultSoftwareRasterThreads = 2;

    bool ok() const;
    void RenderFrame();

    // Draws in the runtime's render phase and serves Texture2D::ReadPixels, until Detach or
    // the renderer's end.
    void Attach(Runtime& runtime);
    void Detach();

    // Copies source (screen pixels, origin at the bottom left) of the finished frame into the
    // target at (destX, destY), converting to its format; rows bottom to top as in any texture.
    bool ReadPixels(Texture2D& target, const Rect& source, int destX, int destY);
    // The whole finished frame as RGBA rows top to bottom, the layout of image files and
    // video encoders.
    bool ReadFrameTopDown(std::vector<std::uint8_t>& rgba, int& width, int& height);
    // Waits until the GPU (or the software rasteriser) has finished the frame; for timing.
    void Finish();

    // Receives each frame's AR view through asynchronous read-back; null removes it, after
    // handing it the read-backs still in flight. Not owned.
    void SetFrameTap(FrameTap* tap);
    // Not owned; the source and the event system must outlive the renderer or be reset first.
    void SetARSource(ARRenderSource* source);
    void SetEventSystem(const UIEventSystem* events);

    FontLibrary& fonts();
    const RenderStats& stats() const;
    GraphicsContext& context();
    int frameWidth() const;
    int frameHeight() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lumora
