/*
 * Builds a framebuffer with a colour and a depth-stencil attachment, and copies its pixels back to
 * memory. Ensure comes first: it sets the GL names and the size that both read methods rely on,
 * and it calls Release before it rebuilds. Both reads bind the framebuffer for reading only and
 * leave it bound. ReadPixels keeps GL's bottom-up row order, while ReadTopDown flips the rows
 * afterwards.
 */
#include "platform/render/RenderTarget.h"

#include <cmath>
#include <cstring>
#include <string>

#include "platform/engine/Debug.h"

namespace lumora {

bool RenderTarget::Ensure(int w, int h, bool asTexture) {
    // A match returns without binding anything, whereas a rebuild leaves the new framebuffer
    // bound, so callers bind the one they draw into themselves.
    if (fbo && width == w && height == h) {
        return true;
    }
    // Must come before the fields are set, since Release resets all of them to their defaults.
    Release();
    width = w;
    height = h;
    colorIsTexture = asTexture;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    if (asTexture) {
        glGenTextures(1, &color);
        glBindTexture(GL_TEXTURE_2D, color);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The default minifying filter expects mipmaps; with only level 0 present, the texture
        // would be incomplete and could not be sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    } else {
        glGenRenderbuffers(1, &color);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    }
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (!complete) {
        Debug::LogError("Renderer: framebuffer " + std::to_string(w) + "x" + std::to_string(h) +
                        " is not complete");
    }
    return complete;
}

// The names go back to 0 at the end, so a second call deletes nothing and the next Ensure builds
// anew.
void RenderTarget::Release() {
    if (fbo) {
        glDeleteFramebuffers(1, &fbo);
    }
    if (color) {
        // Textures and renderbuffers have separate name spaces, so the flag set when color was
        // made picks the matching delete call.
        if (colorIsTexture) {
            glDeleteTextures(1, &color);
        } else {
            glDeleteRenderbuffers(1, &color);
        }
    }
    if (depth) {
        glDeleteRenderbuffers(1, &depth);
    }
    *this = RenderTarget{};
}

bool RenderTarget::ReadPixels(Texture2D& target, const Rect& source, int destX, int destY) const {
    const int sx = static_cast<int>(std::lround(source.x));
    const int sy = static_cast<int>(std::lround(source.y));
    const int w = static_cast<int>(std::lround(source.width));
    const int h = static_cast<int>(std::lround(source.height));
    // Touching the edge is allowed: in a texture 100 wide, destX 60 with w 40 fits and w 41 does
    // not. The copies below rely on this check, as they test no bounds themselves.
    if (w <= 0 || h <= 0 || sx < 0 || sy < 0 || sx + w > width || sy + h > height || destX < 0 ||
        destY < 0 || destX + w > target.width() || destY + h > target.height()) {
        Debug::LogError("ReadPixels: rectangle " + std::to_string(w) + "x" + std::to_string(h) +
                        " at " + std::to_string(sx) + "," + std::to_string(sy) +
                        " does not fit the frame or the texture");
        return false;
    }
    if (target.format() == TextureFormat::YCbCr) {
        Debug::LogError("ReadPixels: a video picture's planes cannot take the frame's pixels");
        return false;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // GL pads rows to 4 bytes by default: 5 RGB pixels take 15 bytes but would be spaced 16 apart,
    // skewing the picture and running past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const int bpp = target.bytesPerPixel();
    auto& pixels = target.pixels();
    const std::size_t rowBytes = static_cast<std::size_t>(target.width()) * bpp;
    if (w == target.width() && destX == 0) {
        // Whole rows: straight into the texture.
        glReadPixels(sx, sy, w, h, bpp == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE,
                     pixels.data() + static_cast<std::size_t>(destY) * rowBytes);
    } else {
        // A part-width block goes through a tightly packed buffer so that texels beside it stay
        // untouched. In an RGB texture 10 wide, with destX 2 and destY 1, the first row lands at
        // byte 1 * 30 + 2 * 3 = 36.
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * h * bpp);
        glReadPixels(sx, sy, w, h, bpp == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, rows.data());
        for (int y = 0; y < h; ++y) {
            std::memcpy(pixels.data() + static_cast<std::size_t>(destY + y) * rowBytes +
                            static_cast<std::size_t>(destX) * bpp,
                        rows.data() + static_cast<std::size_t>(y) * w * bpp,
                        static_cast<std::size_t>(w) * bpp);
        }
    }
    return true;
}

void RenderTarget::ReadTopDown(std::vector<std::uint8_t>& rgba) const {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    rgba.resize(row * static_cast<std::size_t>(height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<std::uint8_t> swap(row);
    // Half the height is enough, as each step swaps two rows: with height 5, rows 0 and 4 then 1
    // and 3 trade places, and row 2 stays.
    for (int y = 0; y < height / 2; ++y) {
        std::uint8_t* a = rgba.data() + static_cast<std::size_t>(y) * row;
        std::uint8_t* b = rgba.data() + static_cast<std::size_t>(height - 1 - y) * row;
        std::memcpy(swap.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, swap.data(), row);
    }
}

} // namespace lumora
