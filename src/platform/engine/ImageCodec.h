#pragma once

#include <cstdint>
#include <vector>

#include "platform/engine/Rendering.h"

namespace lumora {

// PNG and JPEG encoding and decoding of textures. Textures keep their rows bottom to top; the
// files hold them top to bottom.
class ImageCodec {
public:
    // Empty when the texture has no pixels or the encoder fails.
    static std::vector<std::uint8_t> EncodeToPNG(const Texture2D& texture);
    static std::vector<std::uint8_t> EncodeToJPG(const Texture2D& texture, int quality = 75);
    // Decodes PNG or JPEG bytes into the texture at the picture's own size: RGBA32 when the
    // picture has an alpha channel, RGB24 otherwise, applied. False, and the texture left as it
    // was, when the bytes are not a picture.
    static bool LoadImage(Texture2D& texture, const std::vector<std::uint8_t>& data);
};

} // namespace lumora
