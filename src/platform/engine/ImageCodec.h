#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/engine/ClassValue.h"
#include "platform/engine/Rendering.h"

namespace lumora {

// PNG and JPEG encoding and decoding of textures. Textures keep their rows bottom to top; the
// files hold them top to bottom.
class ImageCodec {
public:
    // The most pixels a decoded picture may have. The size is read from the file's header
    // before anything is decoded, so a small file that would unpack into gigabytes is refused
    // at the cost of a few bytes read.
    static inline ClassValue<std::uint64_t> maxDecodedPixels{4096u * 4096u};

    // Empty when the texture has no pixels or the encoder fails.
    static std::vector<std::uint8_t> EncodeToPNG(const Texture2D& texture);
    static std::vector<std::uint8_t> EncodeToJPG(const Texture2D& texture, int quality = 75);
    // Decodes PNG or JPEG bytes into the texture at the picture's own size: RGBA32 when the
    // picture has an alpha channel, RGB24 otherwise, applied. False, and the texture left as it
    // was, when the bytes are not a PNG or JPEG picture or it has more than maxDecodedPixels
    // pixels (with an error line saying so).
    static bool LoadImage(Texture2D& texture, const std::vector<std::uint8_t>& data);
    // The picture's width and height from its header, nothing decoded; none when the bytes are
    // not a PNG or JPEG picture.
    static std::optional<std::pair<std::uint64_t, std::uint64_t>>
    ReadSize(const std::vector<std::uint8_t>& data);
};

} // namespace lumora
