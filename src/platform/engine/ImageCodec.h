#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
    // Decodes PNG or JPEG bytes straight into a new RGBA32 texture (opaque pictures get alpha
    // 255, PNG's grey, palette and 16-bit pictures converted), rows bottom to top, applied; one
    // pass, no intermediate copy, for the large pictures of loaded content. Refuses a picture of
    // more than `maxPixels` from its header before decoding. Null with the reason in *why.
    static std::shared_ptr<Texture2D> DecodeRGBA(const std::uint8_t* data, std::size_t size,
                                                 std::uint64_t maxPixels, std::string* why);
    // The picture's width and height from its header, nothing decoded; none when the bytes are
    // not a PNG or JPEG picture.
    static std::optional<std::pair<std::uint64_t, std::uint64_t>>
    ReadSize(const std::vector<std::uint8_t>& data);
};

} // namespace lumora
