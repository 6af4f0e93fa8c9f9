#include "platform/render/FrameReadback.h"

#include "platform/render/FrameTap.h"

namespace lumora {

void FrameReadback::Start(FrameTap& tap, GLuint fbo, int width, int height) {
    Slot* free = nullptr;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[(next_ + i) % slots_.size()];
        if (!slot.fence) {
            free = &slot;
            next_ = (next_ + i + 1) % slots_.size();
            break;
        }
    }
    double stamp = 0.0;
    if (!tap.WantsFrame(&stamp)) {
        return;
    }
    if (!free) {
        ++skipped_;
        return;
    }
    const auto bytes = static_cast<GLsizeiptr>(width) * height * 4;
    if (!free->buffer) {
        glGenBuffers(1, &free->buffer);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, free->buffer);
    if (free->width != width || free->height != height) {
        glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    free->fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    free->width = width;
    free->height = height;
    free->stamp = stamp;
}

void FrameReadback::Collect(FrameTap& tap) {
    // Oldest first, so the tap sees the frames in order.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[(next_ + i) % slots_.size()];
        if (!slot.fence) {
            continue;
        }
        if (glClientWaitSync(slot.fence, 0, 0) == GL_TIMEOUT_EXPIRED) {
            continue;
        }
        glDeleteSync(slot.fence);
        slot.fence = nullptr;
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
        const auto bytes = static_cast<GLsizeiptr>(slot.width) * slot.height * 4;
        if (const void* data = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT)) {
            tap.OnFrame(static_cast<const std::uint8_t*>(data), slot.width, slot.height,
                        slot.width * 4, slot.stamp);
            glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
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
        slot = Slot{};
    }
}

} // namespace lumora
