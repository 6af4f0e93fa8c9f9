#include "platform/render/FrameReadback.h"

#include "platform/render/FrameTap.h"

namespace lumora {

bool FrameReadback::Ensure(Slot& slot, const RenderTarget& frame) {
    if (slot.fbo && slot.width == frame.width && slot.height == frame.height &&
        slot.frameColor == frame.color && slot.frameDepth == frame.depth) {
        return true;
    }
    if (!slot.fbo) {
        glGenTextures(1, &slot.texture);
        glGenFramebuffers(1, &slot.fbo);
        glGenBuffers(1, &slot.buffer);
    }
    if (slot.width != frame.width || slot.height != frame.height) {
        glBindTexture(GL_TEXTURE_2D, slot.texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, frame.width, frame.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
        glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(frame.width) * frame.height * 4,
                     nullptr, GL_STREAM_READ);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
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
    if (!drawing_) {
        return;
    }
    drawing_->fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    drawing_->step = Step::kDrawn;
    drawing_ = nullptr;
    glBindFramebuffer(GL_FRAMEBUFFER, frame.fbo);
}

bool FrameReadback::Advance(FrameTap& tap, Slot& slot, bool wait) {
    while (slot.step == Step::kDrawn || slot.step == Step::kReading) {
        // Only a drain flushes: a flush here, with the last frame still in the rasteriser,
        // would wait for it.
        const GLenum state = glClientWaitSync(slot.fence, wait ? GL_SYNC_FLUSH_COMMANDS_BIT : 0,
                                              wait ? 1'000'000'000ull : 0);
        if (state == GL_TIMEOUT_EXPIRED) {
            if (wait) {
                continue;
            }
            return false;
        }
        glDeleteSync(slot.fence);
        slot.fence = nullptr;
        if (state == GL_WAIT_FAILED) {
            ++skipped_;
            slot.step = Step::kFree;
            break;
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
        if (slot.step == Step::kDrawn) {
            GLint bound = 0;
            glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &bound);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, slot.fbo);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, slot.width, slot.height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(bound));
            slot.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            slot.step = Step::kReading;
        } else {
            const auto bytes = static_cast<GLsizeiptr>(slot.width) * slot.height * 4;
            if (const void* data =
                    glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT)) {
                tap.OnFrame(static_cast<const std::uint8_t*>(data), slot.width, slot.height,
                            slot.width * 4, slot.stamp);
                glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
            }
            slot.step = Step::kFree;
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    return true;
}

void FrameReadback::Collect(FrameTap& tap, bool drain) {
    // Slots fill in ring order, so from next_ on they run oldest to newest; one that is not
    // ready holds the later ones back, and the tap sees the frames in order.
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (!Advance(tap, slots_[(next_ + i) % kSlots], drain)) {
            return;
        }
    }
}

void FrameReadback::Release() {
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
