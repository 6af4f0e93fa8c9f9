#pragma once

#include <cstdint>

namespace lumora {

// Receives the AR view of each frame (the background, the camera-space canvases and the 3D
// content, without the overlay controls), read back from the GPU asynchronously: the renderer
// starts the copy into a pixel-buffer object in one frame and hands the pixels over a frame or
// two later, once the GPU has them, so the frame loop never waits for the GPU. Both calls come
// on the main thread, from the renderer's frame.
class FrameTap {
public:
    virtual ~FrameTap() = default;
    // Whether this frame is wanted; *stamp is handed back with its pixels.
    virtual bool WantsFrame(double* stamp) = 0;
    // RGBA rows bottom to top (as the GPU keeps them), `stride` bytes each.
    virtual void OnFrame(const std::uint8_t* rows, int width, int height, int stride,
                         double stamp) = 0;
};

} // namespace lumora
