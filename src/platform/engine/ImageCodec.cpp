#include "platform/engine/ImageCodec.h"

#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/engine/Debug.h"

namespace lumora {
namespace {

// The texture as a top-down BGR(A) matrix, the layout the codecs take.
cv::Mat ToTopDownBgr(const Texture2D& texture) {
    const int channels = texture.bytesPerPixel();
    const cv::Mat bottomUp(texture.height(), texture.width(), CV_8UC(channels),
                           const_cast<std::uint8_t*>(texture.pixels().data()));
    cv::Mat flipped;
    cv::flip(bottomUp, flipped, 0);
    cv::Mat bgr;
    cv::cvtColor(flipped, bgr, channels == 4 ? cv::COLOR_RGBA2BGRA : cv::COLOR_RGB2BGR);
    return bgr;
}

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

} // namespace

std::vector<std::uint8_t> ImageCodec::EncodeToPNG(const Texture2D& texture) {
    return Encode(texture, ".png", {});
}

std::vector<std::uint8_t> ImageCodec::EncodeToJPG(const Texture2D& texture, int quality) {
    // JPEG has no alpha: RGBA textures are written as their colour.
    if (texture.format() == TextureFormat::RGBA32) {
        Texture2D rgb(texture.width(), texture.height(), TextureFormat::RGB24);
        const auto& src = texture.pixels();
        auto& dst = rgb.pixels();
        for (std::size_t i = 0, j = 0; i < src.size(); i += 4, j += 3) {
            std::memcpy(&dst[j], &src[i], 3);
        }
        return Encode(rgb, ".jpg", {cv::IMWRITE_JPEG_QUALITY, quality});
    }
    return Encode(texture, ".jpg", {cv::IMWRITE_JPEG_QUALITY, quality});
}

bool ImageCodec::LoadImage(Texture2D& texture, const std::vector<std::uint8_t>& data) {
    if (data.empty()) {
        return false;
    }
    cv::Mat decoded;
    try {
        decoded = cv::imdecode(data, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception& error) {
        Debug::LogError(std::string("Image decoding failed: ") + error.what());
        return false;
    }
    if (decoded.empty()) {
        return false;
    }
    if (decoded.depth() != CV_8U) {
        // 16-bit PNGs: scale to 8 bits per channel.
        cv::Mat eight;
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
    if (!bottomUp.isContinuous()) {
        bottomUp = bottomUp.clone();
    }
    texture.Reinitialize(bottomUp.cols, bottomUp.rows,
                         alpha ? TextureFormat::RGBA32 : TextureFormat::RGB24);
    std::memcpy(texture.pixels().data(), bottomUp.data, texture.pixels().size());
    texture.Apply();
    return true;
}

} // namespace lumora
