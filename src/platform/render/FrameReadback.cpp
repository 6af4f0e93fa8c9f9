/*
 * Reads frames back from the GPU through a ring of slots, without making the frame loop wait.
 * Begin lends a free slot's framebuffer to a frame, End fences the drawing, and Collect runs
 * Advance on the slots until the pixels reach the tap and the slot is free again. A slot goes from
 * free to drawing, drawn, reading and back to free, with one fence guarding each of the two GPU
 * steps. Reserve can have the storage made beforehand on the worker, and MakeStorage then hands it
 * out to the slots.
 */
#include "platform/render/FrameReadback.h"

#include <cstring>

#include "platform/render/FrameTap.h"

namespace lumora {

namespace {
// Both get storage without contents at four bytes a pixel, so 720 x 1280 takes 3,686,400 bytes.
// The width is cast first so that the product is formed in the wide type. Calling it again on the
// same names replaces their storage.
void StorageFor(GLuint texture, GLuint buffer, int width, int height) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(width) * height * 4, nullptr,
                 GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}
} // namespace

void FrameReadback::Reserve(GpuWorker& worker, int width, int height) {
    if (width <= 0 || height <= 0 ||
        (reserved_ && reserved_->width == width && reserved_->height == height)) {
        return;
    }
    bool ready = true;
    // Slots that all hold this size already have nothing to gain from a reservation.
    for (const Slot& slot : slots_) {
        ready = ready && slot.fbo && slot.width == width && slot.height == height;
    }
    if (ready) {
        return; // made already
    }
    // A reservation left here is for another size; its unused objects go before new ones are asked
    // for.
    DropReserved();
    auto reserved = std::make_shared<Reserved>();
    reserved->width = width;
    reserved->height = height;
    // A job a slot: the first frame waits, if at all, for the first slot only.
    for (std::size_t i = 0; i < kSlots; ++i) {
        // The job holds the reservation until it has run, whatever happens to it here.
        reserved->jobs[i] = worker.Post([r = reserved, i] {
            // Only textures and buffers are made here, because contexts can share those;
            // framebuffer objects cannot be shared, so Ensure makes them in the renderer's
            // context.
            glGenTextures(1, &r->textures[i]);
            glGenBuffers(1, &r->buffers[i]);
            StorageFor(r->textures[i], r->buffers[i], r->width, r->height);
            // The buffer's memory written once here, so that the frame loop's first read-back
            // into it does not take the page faults.
            const auto bytes = static_cast<GLsizeiptr>(r->width) * r->height * 4;
            glBindBuffer(GL_PIXEL_PACK_BUFFER, r->buffers[i]);
            if (void* data = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_WRITE_BIT)) {
                std::memset(data, 0, static_cast<std::size_t>(bytes));
                glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
            }
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        });
        if (!reserved->jobs[i]) {
            return; // no worker
        }
    }
    // Stored only once every job was accepted, so DropReserved and MakeStorage can wait on a job
    // without testing it for null.
    reserved_ = std::move(reserved);
}

void FrameReadback::DropReserved() {
    if (!reserved_) {
        return;
    }
    // Objects before `taken` belong to slots by now and must not be deleted here. The wait comes
    // first because the job is what writes the names.
    for (std::size_t i = reserved_->taken; i < kSlots; ++i) {
        reserved_->jobs[i]->Wait();
        glDeleteTextures(1, &reserved_->textures[i]);
        glDeleteBuffers(1, &reserved_->buffers[i]);
    }
    reserved_.reset();
}

void FrameReadback::MakeStorage(Slot& slot, const RenderTarget& frame) {
    if (reserved_ && reserved_->width == frame.width && reserved_->height == frame.height &&
        reserved_->taken < kSlots) {
        reserved_->jobs[reserved_->taken]->Wait(); // begun when the tap was set
        // The slot's own names are replaced by the reserved ones. Ensure attaches the new texture
        // right after this, so the framebuffer does not keep the deleted one.
        glDeleteTextures(1, &slot.texture);
        glDeleteBuffers(1, &slot.buffer);
        slot.texture = reserved_->textures[reserved_->taken];
        slot.buffer = reserved_->buffers[reserved_->taken];
        // Once the third pair is handed out the reservation is empty, and later size changes
        // allocate in place through StorageFor.
        if (++reserved_->taken == kSlots) {
            reserved_.reset();
        }
        return;
    }
    StorageFor(slot.texture, slot.buffer, frame.width, frame.height);
}

bool FrameReadback::Ensure(Slot& slot, const RenderTarget& frame) {
    // The frame's buffer names are compared as well as its size, since a frame rebuilt at the same
    // size can have new ones. Nothing is bound on this path.
    if (slot.fbo && slot.width == frame.width && slot.height == frame.height &&
        slot.frameColor == frame.color && slot.frameDepth == frame.depth) {
        return true;
    }
    if (!slot.fbo) {
        glGenTextures(1, &slot.texture);
        glGenFramebuffers(1, &slot.fbo);
        glGenBuffers(1, &slot.buffer);
    }
    // New frame buffers at an unchanged size need only the attachments below, not new storage.
    if (slot.width != frame.width || slot.height != frame.height) {
        MakeStorage(slot, frame);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, slot.fbo);
    if (frame.colorIsTexture) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame.color, 0);
    } else {
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  frame.color);
    }
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, slot.texture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              frame.depth);
    // Draw and read buffers are part of the framebuffer's state, so setting them here lasts.
    // Reading from the second attachment makes glReadPixels in Advance take the slot's copy, not
    // the frame.
    const GLenum buffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, buffers);
    glReadBuffer(GL_COLOR_ATTACHMENT1);
    slot.width = frame.width;
    slot.height = frame.height;
    slot.frameColor = frame.color;
    slot.frameDepth = frame.depth;
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

GLuint FrameReadback::Begin(FrameTap& tap, const RenderTarget& frame) {
    double stamp = 0.0;
    if (!tap.WantsFrame(&stamp)) {
        return 0;
    }
    Slot& slot = slots_[next_];
    // A skip leaves next_ where it is, so the ring order that Collect relies on still holds.
    if (slot.step != Step::kFree || !Ensure(slot, frame)) {
        ++skipped_;
        return 0;
    }
    slot.step = Step::kDrawing;
    slot.stamp = stamp;
    drawing_ = &slot;
    next_ = (next_ + 1) % kSlots;
    return slot.fbo;
}

void FrameReadback::End(const RenderTarget& frame) {
    // Nothing to do when Begin returned 0, so End may follow either result.
    if (!drawing_) {
        return;
    }
    drawing_->fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    drawing_->step = Step::kDrawn;
    drawing_ = nullptr;
    glBindFramebuffer(GL_FRAMEBUFFER, frame.fbo);
}

bool FrameReadback::Advance(FrameTap& tap, Slot& slot, bool wait) {
    // A slot that is free or still drawing falls straight through as done. One call can take a
    // slot through both steps if its second fence has passed too.
    while (slot.step == Step::kDrawn || slot.step == Step::kReading) {
        // Only a drain flushes: a flush here, with the last frame still in the rasteriser,
        // would wait for it.
        const GLenum state = glClientWaitSync(slot.fence, wait ? GL_SYNC_FLUSH_COMMANDS_BIT : 0,
                                              wait ? 1'000'000'000ull : 0);
        // A draining wait is cut into one-second pieces and repeated until the fence passes.
        if (state == GL_TIMEOUT_EXPIRED) {
            if (wait) {
                continue;
            }
            return false;
        }
        glDeleteSync(slot.fence);
        slot.fence = nullptr;
        // A failed wait gives the frame up and frees the slot, so the ring does not stall on it.
        if (state == GL_WAIT_FAILED) {
            ++skipped_;
            slot.step = Step::kFree;
            break;
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
        if (slot.step == Step::kDrawn) {
            // The caller's read framebuffer is put back after the copy is issued.
            GLint bound = 0;
            glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &bound);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, slot.fbo);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            // With a pixel-pack buffer bound the null pointer is an offset of 0 into it, so the
            // call queues a copy and the new fence tells when it is done.
            glReadPixels(0, 0, slot.width, slot.height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(bound));
            slot.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            slot.step = Step::kReading;
        } else {
            const auto bytes = static_cast<GLsizeiptr>(slot.width) * slot.height * 4;
            if (const void* data =
                    glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT)) {
                // The pixels are mapped only during this call; the tap must be finished with the
                // pointer when it returns.
                tap.OnFrame(static_cast<const std::uint8_t*>(data), slot.width, slot.height,
                            slot.width * 4, slot.stamp);
                glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
            }
            slot.step = Step::kFree;
        }
        // Left bound, the buffer would turn the pointer of any later glReadPixels into an offset.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    return true;
}

void FrameReadback::Collect(FrameTap& tap, bool drain) {
    // Slots fill in ring order, so from next_ on they run oldest to newest; one that is not
    // ready holds the later ones back, and the tap sees the frames in order.
    for (std::size_t i = 0; i < kSlots; ++i) {
        // With next_ at 1 the slots are visited 1, 2, 0.
        if (!Advance(tap, slots_[(next_ + i) % kSlots], drain)) {
            return;
        }
    }
}

// Frames still in a slot are dropped without reaching the tap, so a caller that wants them drains
// with Collect first. The cleared slots let Ensure build everything anew; the skipped count is
// kept.
void FrameReadback::Release() {
    DropReserved();
    for (Slot& slot : slots_) {
        if (slot.fence) {
            glDeleteSync(slot.fence);
        }
        if (slot.buffer) {
            glDeleteBuffers(1, &slot.buffer);
        }
        if (slot.fbo) {
            glDeleteFramebuffers(1, &slot.fbo);
        }
        if (slot.texture) {
            glDeleteTextures(1, &slot.texture);
        }
        slot = Slot{};
    }
    next_ = 0;
    drawing_ = nullptr;
}

} // namespace lumora
