/*
 * Converts between textures, whose rows run bottom to top, and PNG or JPEG bytes, whose rows run
 * top to bottom. Encoding and LoadImage go through OpenCV, which works in BGR order, so both flip
 * the rows and swap the channels. DecodeRGBA calls libpng and libjpeg directly and has them write
 * each row at its final place. The leading bytes choose the format, and both decoding paths check
 * the size from the header against a pixel limit before they decode the picture.
 */
#include "platform/engine/ImageCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <jpeglib.h>

#include <jerror.h> // needs jpeglib.h before it
#include <png.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/engine/Debug.h"

namespace lumora {
namespace {

// The texture as a top-down BGR(A) matrix, the layout the codecs take.
cv::Mat ToTopDownBgr(const Texture2D& picture) {
    // A video picture's planes are written as the colour they show.
    std::optional<Texture2D> converted;
    if (picture.format() == TextureFormat::YCbCr) {
        converted = picture.ToRGBA32();
    }
    // Binds to the converted copy or to the argument without copying again. The optional is
    // declared outside the branch so that the copy lives until the return.
    const Texture2D& texture = converted ? *converted : picture;
    const int channels = texture.bytesPerPixel();
    // This matrix only wraps the texture's memory, with rows taken as tightly packed. The
    // const_cast satisfies the constructor; the pixels are only read, as the flip writes to a new
    // matrix.
    const cv::Mat bottomUp(texture.height(), texture.width(), CV_8UC(channels),
                           const_cast<std::uint8_t*>(texture.pixels().data()));
    cv::Mat flipped;
    cv::flip(bottomUp, flipped, 0);
    cv::Mat bgr;
    cv::cvtColor(flipped, bgr, channels == 4 ? cv::COLOR_RGBA2BGRA : cv::COLOR_RGB2BGR);
    return bgr;
}

// Gives an empty vector on every failure. The conversion runs inside the try as well, so an OpenCV
// exception from the flip or colour change is logged like one from the encoder.
std::vector<std::uint8_t> Encode(const Texture2D& texture, const char* extension,
                                 const std::vector<int>& params) {
    if (texture.width() == 0 || texture.height() == 0) {
        Debug::LogError(std::string("Cannot encode an empty texture as ") + extension);
        return {};
    }
    std::vector<std::uint8_t> out;
    try {
        if (!cv::imencode(extension, ToTopDownBgr(texture), out, params)) {
            out.clear();
        }
    } catch (const cv::Exception& error) {
        Debug::LogError(std::string("Image encoding failed: ") + error.what());
        out.clear();
    }
    return out;
}

struct PictureSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// ---- header reading: libpng and libjpeg report their errors by longjmp, so these functions
// hold nothing with a destructor between setjmp and the library calls ----

struct PngSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
};

void ReadPngBytes(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // The offset never passes the size, so the subtraction cannot wrap, while adding length to the
    // offset could. With 20 bytes and offset 16, a request for 8 exceeds the 4 left. png_error
    // does not return, so the copy is then not reached.
    if (length > source->size - source->offset) {
        png_error(png, "truncated");
    }
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

// libpng requires that its error handler not return. The jump lands at the setjmp in PngSize,
// which then sees 1 and skips the reading.
void PngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to stderr.
void PngWarning(png_structp, png_const_charp) {}

std::optional<PictureSize> PngSize(const std::vector<std::uint8_t>& data) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png) {
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    PngSource source{data.data(), data.size(), 0};
    // Locals changed after setjmp have indeterminate values after a longjmp unless they are
    // volatile.
    volatile png_uint_32 width = 0;
    volatile png_uint_32 height = 0;
    volatile bool read = false;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &source, ReadPngBytes);
        png_read_info(png, info);
        width = png_get_image_width(png, info);
        height = png_get_image_height(png, info);
        read = true;
    }
    // Reached both after a full read and after a jump, so the structures are freed either way. A
    // null info means its creation failed and only png is released.
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!read) {
        return std::nullopt;
    }
    return PictureSize{width, height};
}

// The manager must stay the first member: libjpeg hands back a pointer to it, and JpegError casts
// that to the whole struct to find the jump buffer.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void JpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// Keeps libjpeg's warnings and trace messages from being printed.
void JpegMessage(j_common_ptr, int) {}

// Parses the header only. The size is copied out before the decompressor is destroyed, and it
// counts only if the header was read to its end.
std::optional<PictureSize> JpegSize(const std::uint8_t* data, std::size_t size) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegError;
    errors.manager.emit_message = JpegMessage;
    volatile bool read = false;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
            read = true;
        }
    }
    const PictureSize picture{info.image_width, info.image_height};
    jpeg_destroy_decompress(&info);
    if (!read) {
        return std::nullopt;
    }
    return picture;
}

// The picture's size from its header; none when the bytes are not a PNG or JPEG picture.
std::optional<PictureSize> HeaderSize(const std::vector<std::uint8_t>& data) {
    // The length is tested first because the signature check reads eight bytes.
    if (data.size() >= 8 && png_sig_cmp(data.data(), 0, 8) == 0) {
        return PngSize(data);
    }
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        return JpegSize(data.data(), data.size());
    }
    return std::nullopt;
}

// A JPEG picture's rows as RGBA, bottom row first, into `pixels` (width x height x 4, the sizes
// its header gave). False when the bytes are damaged or the picture's colours (CMYK) cannot be
// given as RGB.
bool DecodeJpegRGBA(const std::uint8_t* data, std::size_t size, std::uint8_t* pixels) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegError;
    // A file cut short is only a warning to the library, which fills the missing rows in grey:
    // here it is damage.
    errors.manager.emit_message = [](j_common_ptr common, int level) {
        // libjpeg passes a negative level for warnings about damaged data and zero or more for
        // trace messages. Other warnings are ignored and decoding goes on.
        if (level < 0 && common->err->msg_code == JWRN_JPEG_EOF) {
            JpegError(common);
        }
    };
    volatile bool done = false;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
        jpeg_read_header(&info, TRUE);
        // Must come after jpeg_read_header, which sets a default output colour space, and before
        // jpeg_start_decompress, which fixes it. The alpha byte of this format is filled with 255.
        info.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&info);
        const std::size_t row = static_cast<std::size_t>(info.output_width) * 4;
        while (info.output_scanline < info.output_height) {
            // Turns the top-down scanline into a bottom-up row: at height 3, scanline 0 goes to
            // row 2 and scanline 2 to row 0. The library advances output_scanline with each row
            // read, which also ends the loop.
            JSAMPROW out = pixels + (info.output_height - 1 - info.output_scanline) * row;
            jpeg_read_scanlines(&info, &out, 1);
        }
        jpeg_finish_decompress(&info);
        // Set only after jpeg_finish_decompress, which can itself still jump out on an error.
        done = true;
    }
    jpeg_destroy_decompress(&info);
    return done;
}

} // namespace

std::shared_ptr<Texture2D> ImageCodec::DecodeRGBA(const std::uint8_t* data, std::size_t size,
                                                  std::uint64_t maxPixels, std::string* why) {
    auto fail = [why](const std::string& reason) -> std::shared_ptr<Texture2D> {
        if (why) {
            *why = reason;
        }
        return nullptr;
    };
    auto tooLarge = [&](std::uint64_t w, std::uint64_t h) {
        // The order matters: with both sides capped at INT32_MAX, the product stays below 2^62 and
        // cannot overflow, and the later casts to int keep their value.
        return w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX || w * h > maxPixels;
    };
    auto sizeText = [&](std::uint64_t w, std::uint64_t h) {
        return "is " + std::to_string(w) + "x" + std::to_string(h) + "; at most " +
               std::to_string(maxPixels) + " pixels are allowed";
    };
    if (size >= 8 && png_sig_cmp(data, 0, 8) == 0) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        // Reads the header only. On failure libpng releases its own state but leaves the message
        // in the struct.
        if (!png_image_begin_read_from_memory(&image, data, size)) {
            return fail(std::string("is not a PNG picture that can be decoded (") + image.message +
                        ")");
        }
        if (tooLarge(image.width, image.height)) {
            // Needed here because png_image_finish_read, which would otherwise release the state,
            // is not reached.
            png_image_free(&image);
            return fail(sizeText(image.width, image.height));
        }
        image.format = PNG_FORMAT_RGBA;
        // 16-bit pictures without gamma information taken as sRGB, as other decoders and the
        // tools that made them do, not as linear light.
        image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
        auto texture = std::make_shared<Texture2D>(
            static_cast<int>(image.width), static_cast<int>(image.height), TextureFormat::RGBA32);
        // A negative stride: the rows land bottom to top, as textures keep them.
        const auto stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image));
        if (!png_image_finish_read(&image, nullptr, texture->pixels().data(), stride, nullptr)) {
            const std::string message = image.message;
            png_image_free(&image);
            return fail("cannot be decoded (" + message + ")");
        }
        texture->Apply();
        return texture;
    }
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        const auto jpeg = JpegSize(data, size);
        if (!jpeg) {
            return fail("is not a JPEG picture that can be decoded");
        }
        if (tooLarge(jpeg->width, jpeg->height)) {
            return fail(sizeText(jpeg->width, jpeg->height));
        }
        // The buffer is sized from this header reading. DecodeJpegRGBA parses the same bytes again
        // and relies on getting the same width and height.
        auto texture = std::make_shared<Texture2D>(
            static_cast<int>(jpeg->width), static_cast<int>(jpeg->height), TextureFormat::RGBA32);
        if (!DecodeJpegRGBA(data, size, texture->pixels().data())) {
            return fail("cannot be decoded");
        }
        texture->Apply();
        return texture;
    }
    return fail("is not a PNG or JPEG picture");
}

std::optional<std::pair<std::uint64_t, std::uint64_t>>
ImageCodec::ReadSize(const std::vector<std::uint8_t>& data) {
    const auto size = HeaderSize(data);
    if (!size) {
        return std::nullopt;
    }
    return std::make_pair(size->width, size->height);
}

std::vector<std::uint8_t> ImageCodec::EncodeToPNG(const Texture2D& texture) {
    return Encode(texture, ".png", {});
}

std::vector<std::uint8_t> ImageCodec::EncodeToJPG(const Texture2D& texture, int quality) {
    // JPEG has no alpha: RGBA textures are written as their colour.
    if (texture.format() == TextureFormat::YCbCr) {
        return EncodeToJPG(texture.ToRGBA32(), quality);
    }
    if (texture.format() == TextureFormat::RGBA32) {
        Texture2D rgb(texture.width(), texture.height(), TextureFormat::RGB24);
        const auto& src = texture.pixels();
        auto& dst = rgb.pixels();
        // Four bytes are read and three kept for each pixel: pixel 2 is copied from bytes 8 to 10
        // into bytes 6 to 8.
        for (std::size_t i = 0, j = 0; i < src.size(); i += 4, j += 3) {
            std::memcpy(&dst[j], &src[i], 3);
        }
        return Encode(rgb, ".jpg", {cv::IMWRITE_JPEG_QUALITY, quality});
    }
    return Encode(texture, ".jpg", {cv::IMWRITE_JPEG_QUALITY, quality});
}

// Every check and conversion comes before Reinitialize, so a failure returns with the texture
// untouched.
bool ImageCodec::LoadImage(Texture2D& texture, const std::vector<std::uint8_t>& data) {
    const auto size = HeaderSize(data);
    if (!size) {
        return false;
    }
    // Both sides come from 32-bit header fields, so their product fits in 64 bits.
    if (size->width * size->height > maxDecodedPixels.get()) {
        Debug::LogError("Image decoding refused: the picture's " + std::to_string(size->width) +
                        "x" + std::to_string(size->height) + " pixels are more than the " +
                        std::to_string(maxDecodedPixels.get()) + " allowed");
        return false;
    }
    cv::Mat decoded;
    try {
        // IMREAD_UNCHANGED keeps the alpha channel and 16-bit depth, which the steps below handle,
        // and does not apply an EXIF rotation.
        decoded = cv::imdecode(data, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception& error) {
        Debug::LogError(std::string("Image decoding failed: ") + error.what());
        return false;
    }
    // OpenCV reports undecodable data with an empty matrix rather than an exception.
    if (decoded.empty()) {
        return false;
    }
    if (decoded.depth() != CV_8U) {
        // 16-bit PNGs: scale to 8 bits per channel.
        cv::Mat eight;
        // 65535 / 257 is exactly 255, so full 16-bit white stays full white. Other depths keep
        // their values and are clamped to 0 to 255.
        decoded.convertTo(eight, CV_8U, decoded.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
        decoded = eight;
    }
    const bool alpha = decoded.channels() == 4 || decoded.channels() == 2;
    cv::Mat rgb;
    switch (decoded.channels()) {
    case 1:
        cv::cvtColor(decoded, rgb, cv::COLOR_GRAY2RGB);
        break;
    case 2: {
        // Grey with alpha: split so the alpha channel survives.
        cv::Mat planes[2];
        cv::split(decoded, planes);
        // The grey plane serves as red, green and blue, so a pixel (g, a) becomes (g, g, g, a).
        const cv::Mat merged[4] = {planes[0], planes[0], planes[0], planes[1]};
        cv::merge(merged, 4, rgb);
        break;
    }
    case 3:
        cv::cvtColor(decoded, rgb, cv::COLOR_BGR2RGB);
        break;
    case 4:
        cv::cvtColor(decoded, rgb, cv::COLOR_BGRA2RGBA);
        break;
    default:
        return false;
    }
    cv::Mat bottomUp;
    cv::flip(rgb, bottomUp, 0);
    // The copy below takes all rows as one block, so there must be no gaps between them.
    if (!bottomUp.isContinuous()) {
        bottomUp = bottomUp.clone();
    }
    texture.Reinitialize(bottomUp.cols, bottomUp.rows,
                         alpha ? TextureFormat::RGBA32 : TextureFormat::RGB24);
    // The byte count is the texture's, so the format chosen above must match the channels of the
    // matrix: four with alpha, three without.
    std::memcpy(texture.pixels().data(), bottomUp.data, texture.pixels().size());
    texture.Apply();
    return true;
}

} // namespace lumora
