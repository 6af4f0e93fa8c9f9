#pragma once

#include <array>
#include <cstdint>

#include <epoxy/gl.h>

namespace lumora {

class FrameTap;

// A ring of pixel-buffer objects with a fence each (internal to the renderer): Start copies the
// bound read framebuffer into the next free buffer without waiting; Collect hands every copy
// the GPU has finished to the tap. When every buffer is still in flight the frame is skipped
// and counted. Needs the renderer's context current.
class FrameReadback {
public:
    void Start(FrameTap& tap, GLuint fbo, int width, int height);
    void Collect(FrameTap& tap);
    void Release();
    std::uint64_t skipped() const { return skipped_; }

private:
    struct Slot {
        GLuint buffer = 0;
        GLsync fence = nullptr;
        int width = 0;
        int height = 0;
        double stamp = 0.0;
    };
    std::array<Slot, 3> slots_{};
    std::size_t next_ = 0;
    std::uint64_t skipped_ = 0;
};

} // namespace lumora
