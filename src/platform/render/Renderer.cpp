#include "platform/render/Renderer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include <epoxy/gl.h>

#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/UI.h"
#include "platform/render/BackgroundPass.h"
#include "platform/render/FrameReadback.h"
#include "platform/render/FrameTap.h"
#include "platform/render/GpuResourceCache.h"
#include "platform/render/GpuWorker.h"
#include "platform/render/MeshPass.h"
#include "platform/render/RenderTarget.h"
#include "platform/render/Shaders.h"
#include "platform/render/TextDrawer.h"
#include "platform/render/TextLayout.h"
#include "platform/render/UIBatcher.h"
#include "platform/render/UILayout.h"
#include "platform/render/UIPass.h"

#include <chrono>
#include <deque>
#include <functional>
#include <variant>

namespace lumora {

// The frame's parts. Everything GL is made in Init and freed in Release with the context
// current; the passes hold references to the cache, the batcher and the stats declared above
// them.
struct Renderer::Impl {
    std::unique_ptr<GraphicsContext> context;
    std::unique_ptr<GpuWorker> worker; // before the context is gone, its thread is
    bool ok = false;
    RenderStats stats;
    UIProgram uiProgram;
    UIProgram opaqueProgram;
    UIProgram ycbcrProgram;
    GpuResourceCache resources{stats};
    UIBatcher batcher{stats};
    TextDrawer text{stats};
    UIPass ui{batcher, resources, text};
    MeshPass meshes{resources, stats};
    RenderTarget frame;
    FrameReadback readback;
    FrameTap* tap = nullptr;
    bool frameDrawn = false;
    ARRenderSource* arSource = nullptr;
    const UIEventSystem* events = nullptr;
    Runtime* runtime = nullptr;
    std::uint64_t hook = 0;
    int screenW = 0;
    int screenH = 0;
    struct Upload {
        GpuUploads::Item item;
        // May be empty; run once the item is uploaded, or when the queue is dropped, so a waiter
        // is not left hanging.
        std::function<void()> done;
    };
    std::deque<Upload> uploads;
    bool warmedNow = false; // the front warm-up's first half is done

    void Init();
    // Sends queued meshes and textures to the GPU for up to kUploadBudget (at least one mesh or
    // one band of a texture's rows), so a large model's resources, and the rows of a large
    // picture, spread over frames. A mesh warm-up at the front of the queue is the frame's
    // only work (see MeshPass::Warm).
    void DrainUploads();
    // Hands over, at the start of a frame, the queued pictures that have gone up since the last
    // frame's drawing (on the upload thread), so that whoever waits for them sees it in this
    // frame rather than after its drawing. Sends nothing.
    void CompleteUploads();
    std::uint64_t completeHook = 0;
    void Release();
    void DrawToTexture(Camera& camera, const ARViewFrame& ar);
    void DrawScreen(const std::vector<Camera*>& cameras, const ARViewFrame& ar, bool live);
    enum class TapStep { kCollect, kBegin, kEnd };
    GLuint Tap(TapStep step);
};

// Hands the finished read-backs to the tap (collect), or begins this frame's (the framebuffer
// its AR view goes to, 0 for the frame) or ends it, timing how long the frame spends on it.
GLuint Renderer::Impl::Tap(TapStep step) {
    if (!tap) {
        return 0;
    }
    const auto begin = std::chrono::steady_clock::now();
    GLuint target = 0;
    switch (step) {
    case TapStep::kCollect:
        readback.Collect(*tap);
        break;
    case TapStep::kBegin:
        target = readback.Begin(*tap, frame);
        break;
    case TapStep::kEnd:
        readback.End(frame);
        break;
    }
    const double spent =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The longest is for a single step over the renderer's life, the last is the sum for this
    // frame: steps of 1, 2 and 1 ms give a longest of 2 and a last of 4.
    stats.longestTapSeconds = std::max(stats.longestTapSeconds, spent);
    stats.lastTapSeconds += spent;
    stats.tapSkipped = readback.skipped();
    return target;
}

void Renderer::Impl::Init() {
    if (!context->MakeCurrent()) {
        Debug::LogError("Renderer: cannot make the graphics context current");
        return;
    }
    if (epoxy_gl_version() < 33) {
        Debug::LogError("Renderer: OpenGL 3.3 is needed, the context gives " +
                        std::to_string(epoxy_gl_version()));
        return;
    }
    uiProgram = UIProgram::Build();
    opaqueProgram = UIProgram::BuildOpaque();
    ycbcrProgram = UIProgram::BuildYCbCr();
    if (!uiProgram.id || !opaqueProgram.id || !ycbcrProgram.id || !meshes.Init()) {
        return;
    }
    batcher.Init(uiProgram, opaqueProgram, ycbcrProgram);
    worker = std::make_unique<GpuWorker>(*context);
    resources.Init(worker.get());
    ok = true;
}

void Renderer::Impl::DrainUploads() {
    constexpr auto kUploadBudget = std::chrono::microseconds(4000);
    constexpr auto kQuickWarm = std::chrono::microseconds(1000);
    const auto deadline = std::chrono::steady_clock::now() + kUploadBudget;
    // In order; a picture handed to the upload thread is passed over for what follows it (the
    // thread takes the large ones in the order they come, from this frame on), and items are
    // done, in order, once every one before them is.
    std::size_t i = 0;
    bool sent = false;
    while (i < uploads.size()) {
        Upload& next = uploads[i];
        if (const auto* warm = std::get_if<std::shared_ptr<const MeshWarmup>>(&next.item)) {
            // Once all before it is up, and as the first work of a frame: the driver's first
            // build of a program's state can take a frame's time of its own. What follows it
            // goes on meanwhile (a model's secondary maps then go up while it warms, rather
            // than in the frames that first show it).
            if (i != 0 || sent) {
                ++i;
                continue;
            }
            // The maps as drawn now, then as they will be; a half that found everything built
            // (it took next to no time) lets the frame go on to the next.
            const auto began = std::chrono::steady_clock::now();
            meshes.Warm(**warm, warmedNow);
            warmedNow = !warmedNow;
            if (!warmedNow) {
                const std::function<void()> done = std::move(next.done);
                uploads.pop_front();
                if (done) {
                    done();
                }
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - began > kQuickWarm || now >= deadline) {
                break;
            }
            continue;
        }
        sent = true;
        if (const auto* texture = std::get_if<std::shared_ptr<Texture>>(&next.item)) {
            if (!resources.UploadTexturePart(*texture, deadline)) {
                if (!resources.OnWorker(*texture)) {
                    break; // the rest of its rows next frame
                }
                ++i;
                continue;
            }
        } else if (const auto* mesh = std::get_if<std::shared_ptr<Mesh>>(&next.item)) {
            resources.MeshFor(*mesh);
        }
        if (i == 0) {
            const std::function<void()> done = std::move(next.done);
            uploads.pop_front();
            if (done) {
                done();
            }
        } else {
            ++i; // up, and done once those before it are
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
}

void Renderer::Impl::CompleteUploads() {
    if (uploads.empty() || !ok || !context->MakeCurrent()) {
        return;
    }
    while (!uploads.empty()) {
        const auto& item = uploads.front().item;
        const auto* texture = std::get_if<std::shared_ptr<Texture>>(&item);
        const auto* mesh = std::get_if<std::shared_ptr<Mesh>>(&item);
        // A mesh at the front was sent already (behind a picture then on the upload thread).
        if (texture ? !resources.IsResident(*texture) : !(mesh && resources.HasMesh(*mesh))) {
            return;
        }
        const std::function<void()> done = std::move(uploads.front().done);
        uploads.pop_front();
        if (done) {
            done();
        }
    }
}

void Renderer::Impl::Release() {
    for (Upload& upload : uploads) {
        if (upload.done) {
            upload.done();
        }
    }
    uploads.clear();
    warmedNow = false;
    if (!context || !context->MakeCurrent()) {
        return;
    }
    resources.Release();
    if (worker) {
        worker->Stop();
    }
    text.Release();
    readback.Release();
    frame.Release();
    batcher.Release();
    uiProgram.Release();
    opaqueProgram.Release();
    ycbcrProgram.Release();
    meshes.Release();
}

// A camera with a target texture: drawn into the texture's framebuffer, then read back into
// its pixels so that the engine side sees them too.
void Renderer::Impl::DrawToTexture(Camera& camera, const ARViewFrame& ar) {
    const auto& rt = camera.targetTexture;
    const RenderTarget* target = resources.TargetFor(rt);
    if (!target) {
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, target->fbo);
    glViewport(0, 0, rt->width(), rt->height());
    meshes.Draw(camera, false, false, rt->width(), rt->height(), ar);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The buffer is filled as 4 bytes per pixel, so textures of another format, or without CPU
    // pixels, keep their drawing on the GPU alone.
    if (rt->format() == TextureFormat::RGBA32 && !rt->pixels().empty()) {
        glReadPixels(0, 0, rt->width(), rt->height(), GL_RGBA, GL_UNSIGNED_BYTE,
                     rt->pixels().data());
        rt->Apply();
    }
}

// The frame: cleared with the first screen camera's background colour, the AR picture, the
// camera-space canvases as the backdrop, each screen camera's meshes, the overlay canvases and
// the open dialogs.
void Renderer::Impl::DrawScreen(const std::vector<Camera*>& cameras, const ARViewFrame& ar,
                                bool live) {
    // A frame the tap records has its AR view drawn into the read-back's texture as well.
    const GLuint view = live ? Tap(TapStep::kBegin) : 0;
    glBindFramebuffer(GL_FRAMEBUFFER, view ? view : frame.fbo);
    glViewport(0, 0, screenW, screenH);
    std::vector<Camera*> screenCameras;
    for (Camera* camera : cameras) {
        if (!camera->targetTexture) {
            screenCameras.push_back(camera);
        }
    }
    Color clear = Color::black();
    // Another clear flag, or no screen camera, leaves black, so the frame does not keep the
    // previous picture.
    if (!screenCameras.empty() &&
        (screenCameras.front()->clearFlags == CameraClearFlags::SolidColor ||
         screenCameras.front()->clearFlags == CameraClearFlags::Skybox)) {
        clear = screenCameras.front()->backgroundColor;
    }
    // glClear obeys the depth mask, so depth writes left off by an earlier pass would keep the old
    // depth.
    glDepthMask(GL_TRUE);
    glClearColor(clear.r, clear.g, clear.b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (ar.background.texture && (!ar.camera || !ar.camera->targetTexture)) {
        DrawCameraBackground(ar.background, screenW, screenH, batcher, resources);
    }
    if (!live) {
        return;
    }
    UILayout::ApplyWidgetVisuals();
    batcher.Begin(screenW, screenH);
    ui.DrawCanvases(RenderMode::ScreenSpaceCamera, events);
    // Flushed before the meshes, so the batched canvases end up behind them.
    batcher.Flush();
    for (std::size_t i = 0; i < screenCameras.size(); ++i) {
        // The first camera must not clear colour, or it would wipe the AR picture and the backdrop
        // canvases drawn above.
        meshes.Draw(*screenCameras[i], true, i == 0, screenW, screenH, ar);
    }
    // Sheets in the scene (a content's loading display) are seen through the AR view's camera
    // unless they name their own, over the 3D content, and belong to the AR view.
    Camera* sceneCamera = ar.camera && !ar.camera->targetTexture ? ar.camera
                          : screenCameras.empty()                ? nullptr
                                                                 : screenCameras.front();
    ui.DrawWorldCanvases(
        [&](Canvas& canvas) -> std::optional<Matrix4x4> {
            // A canvas that names a camera does not fall back to the scene's: when TryGet gives
            // none, it gets no matrix.
            const Camera* camera = canvas.worldCamera ? canvas.worldCamera.TryGet() : sceneCamera;
            if (!camera) {
                return std::nullopt;
            }
            return CameraViewProjection(*camera, screenW, screenH, ar) *
                   canvas.transform().localToWorldMatrix();
        },
        events);
    // Ended before the overlay, so overlay canvases and dialogs stay out of the recorded view;
    // skipped when kBegin gave no framebuffer.
    if (view) {
        Tap(TapStep::kEnd);
    }
    batcher.Begin(screenW, screenH);
    ui.DrawCanvases(RenderMode::ScreenSpaceOverlay, events);
    ui.DrawDialogs(screenW, screenH);
    batcher.Flush();
}

Renderer::Renderer(std::unique_ptr<GraphicsContext> context) : impl_(std::make_unique<Impl>()) {
    impl_->context = std::move(context);
    if (impl_->context) {
        impl_->Init();
    }
}

namespace {
// The renderer whose callbacks are installed globally. If A attaches and then B, B owns them, and
// destroying A leaves them in place.
const Renderer* gReaderOwner = nullptr;
}

Renderer::~Renderer() {
    // Detach goes first because the installed callbacks hold this pointer.
    Detach();
    impl_->Release();
}

void Renderer::SetSoftwareRasterThreads(int threads) {
    if (threads > 0) {
        // Mesa's llvmpipe reads this variable when it starts, so call this before the context is
        // created; 0 or less leaves the setting alone.
        setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    }
}

std::unique_ptr<Renderer> Renderer::CreateHeadless(std::string* error) {
    auto context = CreateHeadlessContext(error);
    if (!context) {
        return nullptr;
    }
    auto renderer = std::make_unique<Renderer>(std::move(context));
    if (!renderer->ok()) {
        if (error) {
            *error = "the OpenGL context cannot run the renderer";
        }
        return nullptr;
    }
    return renderer;
}

bool Renderer::ok() const {
    return impl_->ok;
}

void Renderer::RenderFrame() {
    Impl& d = *impl_;
    if (!d.ok || !d.context->MakeCurrent()) {
        return;
    }
    d.stats.drawCalls = 0;
    d.stats.lastTapSeconds = 0.0;
    d.Tap(Impl::TapStep::kCollect);
    d.screenW = std::max(1, Screen::width());
    d.screenH = std::max(1, Screen::height());
    if (!d.frame.Ensure(d.screenW, d.screenH, false)) {
        return;
    }
    d.DrainUploads();
    const bool live = Runtime::HasCurrent();
    std::vector<Camera*> cameras;
    if (live) {
        for (Camera* camera : FindComponentsOfType<Camera>()) {
            if (camera->enabled()) {
                cameras.push_back(camera);
            }
        }
    }
    std::stable_sort(cameras.begin(), cameras.end(),
                     [](const Camera* a, const Camera* b) { return a->depth < b->depth; });
    const ARViewFrame ar = live ? TakeARView(d.arSource, cameras) : ARViewFrame{};
    for (Camera* camera : cameras) {
        const auto& rt = camera->targetTexture;
        if (rt && rt->width() > 0 && rt->height() > 0) {
            d.DrawToTexture(*camera, ar);
        }
    }
    d.DrawScreen(cameras, ar, live);
    d.frameDrawn = true;
    ++d.stats.frames;
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        static bool reported = false;
        if (!reported) {
            reported = true;
            Debug::LogError("Renderer: OpenGL error " + std::to_string(error) + " in a frame");
        }
    }
    d.context->Present(d.frame.fbo, d.screenW, d.screenH);
    d.resources.Sweep();
    d.text.Sweep();
}

void Renderer::Attach(Runtime& runtime) {
    Detach();
    impl_->runtime = &runtime;
    impl_->hook = runtime.AddFrameHook(FramePhase::Render, [this] { RenderFrame(); });
    impl_->completeHook =
        runtime.AddFrameHook(FramePhase::Pump, [this] { impl_->CompleteUploads(); });
    gReaderOwner = this;
    Texture2D::SetFrameReader([this](Texture2D& target, const Rect& source, int x, int y) {
        return ReadPixels(target, source, x, y);
    });
    GpuUploads::SetQueue([this](GpuUploads::Item item, std::function<void()> done) {
        impl_->uploads.push_back({std::move(item), std::move(done)});
    });
    GpuUploads::SetPendingCounter([this] { return impl_->uploads.size(); });
}

void Renderer::Detach() {
    if (impl_->runtime && Runtime::HasCurrent() && &Runtime::Current() == impl_->runtime) {
        impl_->runtime->RemoveFrameHook(impl_->hook);
        impl_->runtime->RemoveFrameHook(impl_->completeHook);
    }
    impl_->runtime = nullptr;
    impl_->hook = 0;
    impl_->completeHook = 0;
    if (gReaderOwner == this) {
        Texture2D::SetFrameReader({});
        GpuUploads::SetQueue({});
        GpuUploads::SetPendingCounter({});
        gReaderOwner = nullptr;
    }
    // What is still queued uploads when first drawn; its waiters go on.
    for (Impl::Upload& upload : impl_->uploads) {
        if (upload.done) {
            upload.done();
        }
    }
    impl_->uploads.clear();
    impl_->warmedNow = false;
}

bool Renderer::ReadPixels(Texture2D& target, const Rect& source, int destX, int destY) {
    Impl& d = *impl_;
    if (!d.ok || !d.frameDrawn || !d.context->MakeCurrent()) {
        Debug::LogError("ReadPixels: no finished frame to read");
        return false;
    }
    return d.frame.ReadPixels(target, source, destX, destY);
}

bool Renderer::ReadFrameTopDown(std::vector<std::uint8_t>& rgba, int& width, int& height) {
    Impl& d = *impl_;
    // Unlike ReadPixels this fails without its own log message, and leaves the outputs as they
    // were.
    if (!d.ok || !d.frameDrawn || !d.context->MakeCurrent()) {
        return false;
    }
    width = d.frame.width;
    height = d.frame.height;
    d.frame.ReadTopDown(rgba);
    return true;
}

void Renderer::Finish() {
    if (impl_->ok && impl_->context->MakeCurrent()) {
        glFinish();
    }
}

void Renderer::SetFrameTap(FrameTap* tap) {
    Impl& d = *impl_;
    if (d.tap && d.ok && d.context->MakeCurrent()) {
        // Collected for the old tap while d.tap still points to it; the new one takes over
        // afterwards.
        d.readback.Collect(*d.tap, true);
    }
    d.tap = tap;
    // The read-back's buffers are made off the frame loop while the tap starts.
    if (tap && d.ok && d.worker && d.context->MakeCurrent()) {
        d.readback.Reserve(*d.worker, std::max(1, Screen::width()), std::max(1, Screen::height()));
    }
}

void Renderer::SetARSource(ARRenderSource* source) {
    // Not owned: the source must stay alive as long as frames use it.
    impl_->arSource = source;
}
void Renderer::SetEventSystem(const UIEventSystem* events) {
    impl_->events = events;
}
FontLibrary& Renderer::fonts() {
    return FontLibrary::Shared();
}
const RenderStats& Renderer::stats() const {
    return impl_->stats;
}
GraphicsContext& Renderer::context() {
    return *impl_->context;
}
int Renderer::frameWidth() const {
    // 0 until the first frame has made the buffers.
    return impl_->frame.width;
}
int Renderer::frameHeight() const {
    return impl_->frame.height;
}

} // namespace lumora
