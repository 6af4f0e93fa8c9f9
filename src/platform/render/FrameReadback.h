#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <epoxy/gl.h>

#include "platform/render/GpuWorker.h"
#include "platform/render/RenderTarget.h"

namespace lumora {

class FrameTap;

// The tap's read-back (internal to the renderer), built so that the frame loop does not wait
// for the rasteriser. A frame the tap wants has its AR view drawn into a framebuffer holding
// the frame's buffers and a slot's own texture as a second colour attachment (the programs
// write their colour to every attachment); End fences the view and goes back to the frame
// alone for the overlay controls. Frames later, once the fence has passed, Collect copies the
// texture into the slot's pixel-buffer object and, once that copy's fence has passed too,
// hands the pixels to the tap. Nothing in the frame reads or copies what it has just drawn:
// on the software rasteriser that would wait for the view to be finished (and so would a
// second change of framebuffer within the frame, which is why the view is not drawn apart
// and copied in). When every slot is busy the frame is drawn as usual and counted as skipped.
// Needs the renderer's context current.
class FrameReadback {
public:
    // Has every slot's texture and pixel buffer for frames of width x height made on the
    // worker, ahead of the first frame the tap wants: reserving their memory is the slow part
    // of a slot and would otherwise fall on the first frames of a recording. Nothing without a
    // worker; a first frame at another size makes its slots itself.
    void Reserve(GpuWorker& worker, int width, int height);
    // Whether the tap wants this frame and a slot is free for it: the framebuffer the frame
    // is to be drawn into (the frame's buffers and the slot's), or 0 to draw into the frame.
    GLuint Begin(FrameTap& tap, const RenderTarget& frame);
    // After the AR view: fences it and binds the frame alone.
    void End(const RenderTarget& frame);
    // Moves every slot whose fence has passed on a step, oldest first; with `drain`, waits
    // until every slot has handed its frame over.
    void Collect(FrameTap& tap, bool drain = false);
    void Release();
    std::uint64_t skipped() const { return skipped_; }

private:
    enum class Step { kFree, kDrawing, kDrawn, kReading };
    struct Slot {
        Step step = Step::kFree;
        GLuint texture = 0;
        GLuint fbo = 0;
        GLuint buffer = 0;
        GLuint frameColor = 0; // the frame's buffers the slot's framebuffer holds
        GLuint frameDepth = 0;
        int width = 0;
        int height = 0;
        GLsync fence = nullptr;
        double stamp = 0.0;
    };
    bool Ensure(Slot& slot, const RenderTarget& frame);
    // The slot's texture and buffer at the frame's size: the reserved ones when they fit.
    void MakeStorage(Slot& slot, const RenderTarget& frame);
    // False while the slot waits for its fence.
    bool Advance(FrameTap& tap, Slot& slot, bool wait);

    static constexpr std::size_t kSlots = 3;
    std::array<Slot, kSlots> slots_{};
    std::size_t next_ = 0; // the slot Begin fills next; the oldest busy one from there on
    Slot* drawing_ = nullptr;
    std::uint64_t skipped_ = 0;
    struct Reserved {
        std::array<std::shared_ptr<GpuWorker::Job>, kSlots> jobs; // one a slot, in the order used
        int width = 0;
        int height = 0;
        std::array<GLuint, kSlots> textures{};
        std::array<GLuint, kSlots> buffers{};
        std::size_t taken = 0;
    };
    std::shared_ptr<Reserved> reserved_;
    void DropReserved();
};

} // namespace lumora
