#pragma once

#include <cstdint>
#include <vector>

#include <epoxy/gl.h>

#include "platform/engine/Rendering.h"

namespace lumora {

// An off-screen framebuffer with an RGBA colour buffer and a depth-stencil buffer (internal to
// the renderer): the frame itself (colour in a renderbuffer), or a render texture's (colour in
// a texture the UI and materials can sample). Needs the renderer's context current.
struct RenderTarget {
    GLuint fbo = 0;
    GLuint color = 0; // renderbuffer for the frame, texture for render textures
    GLuint depth = 0;
    int width = 0;
    int height = 0;
    bool colorIsTexture = false;

    // Makes (or remakes, at a new size) the buffers; false, logged, when the framebuffer is
    // incomplete.
    bool Ensure(int w, int h, bool asTexture);
    void Release();

    // Copies source (pixels, origin at the bottom left) into the texture at (destX, destY),
    // converting to its format; false, logged, when either rectangle does not fit.
    bool ReadPixels(Texture2D& target, const Rect& source, int destX, int destY) const;
    // The whole target as RGBA rows top to bottom.
    void ReadTopDown(std::vector<std::uint8_t>& rgba) const;
};

} // namespace lumora
