/*
 * Draws a marker's printable A4 sheet as one 300 dpi picture and encodes it as PNG or PDF. Both
 * encoders call SheetPage, which stacks the print, a line about its size, the QR code and the text
 * lines from top to bottom, moving y down as it goes. The physical size has to survive encoding:
 * the PNG carries it in a resolution chunk, the PDF in a page measured in points. An empty print,
 * or a failure reported by the encoder, gives an empty result.
 */
#include "MarkerSheet.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/qr/QrDecoder.h"

namespace lumora::tools {
namespace {

constexpr int kDpi = 300;
constexpr int kPageWidth = 2480;  // A4, 210 mm
constexpr int kPageHeight = 3508; // 297 mm
constexpr int kMargin = 236;      // 20 mm

// 0.1 m comes to 1181 pixels (0.1 / 0.0254 * 300 = 1181.1).
int PixelsOf(double metres) {
    return static_cast<int>(std::lround(metres / 0.0254 * kDpi));
}

void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Puts a pHYs chunk (pixels per metre) right after the IHDR chunk, so that the sheet prints at
// its size.
std::vector<std::uint8_t> WithResolution(const std::vector<std::uint8_t>& png) {
    constexpr std::size_t kAfterHeader = 8 + 4 + 4 + 13 + 4; // signature, IHDR chunk
    if (png.size() < kAfterHeader) {
        return png;
    }
    const auto perMetre = static_cast<std::uint32_t>(std::lround(kDpi / 0.0254));
    std::vector<std::uint8_t> chunk;
    // The data length counts two 4-byte numbers and the unit byte, but neither the type nor the
    // checksum.
    PutBig32(chunk, 9);
    const std::size_t typeAt = chunk.size();
    for (char c : std::string("pHYs")) {
        chunk.push_back(static_cast<std::uint8_t>(c));
    }
    PutBig32(chunk, perMetre);
    PutBig32(chunk, perMetre);
    chunk.push_back(1); // the unit is the metre
    // The checksum covers the type and the data but not the length, hence the start at typeAt.
    const uLong crc = crc32(0L, chunk.data() + typeAt, static_cast<uInt>(chunk.size() - typeAt));
    PutBig32(chunk, static_cast<std::uint32_t>(crc));
    std::vector<std::uint8_t> out(png.begin(), png.begin() + kAfterHeader);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + kAfterHeader, png.end());
    return out;
}

// The printable characters of a text; the sheet's font has ASCII only.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    return out;
}

void Line(cv::Mat& page, const std::string& text, int y, double scale, int thickness) {
    const std::string shown = Printable(text);
    int baseline = 0;
    double fit = scale;
    cv::Size size = cv::getTextSize(shown, cv::FONT_HERSHEY_SIMPLEX, fit, thickness, &baseline);
    // Text wider than the 2008 pixels between the margins is scaled down to fit: 4016 pixels at
    // scale 2.0 becomes scale 1.0. The size is then measured again, since the centring below uses
    // it.
    if (size.width > kPageWidth - 2 * kMargin) {
        fit = scale * (kPageWidth - 2 * kMargin) / size.width;
        size = cv::getTextSize(shown, cv::FONT_HERSHEY_SIMPLEX, fit, thickness, &baseline);
    }
    cv::putText(page, shown, {(kPageWidth - size.width) / 2, y}, cv::FONT_HERSHEY_SIMPLEX, fit,
                cv::Scalar(0, 0, 0), thickness, cv::LINE_AA);
}

} // namespace

std::string AppQrText(const std::string& code, bool online) {
    return online ? "lumora://deeplink_qrapp?m=online&id=" + code
                  : "lumora://deeplink_qrapp?id=" + code;
}

std::string DeepLink(const std::string& code, bool online) {
    return online ? "lumora://open?q=scanning/m=Online/" + code
                  : "lumora://open?q=scanning/" + code;
}

namespace {

// Needs a print that is not empty, since its column count is a divisor; both callers check first.
cv::Mat SheetPage(const cv::Mat& print, const MarkerSheetText& text) {
    cv::Mat page(kPageHeight, kPageWidth, CV_8UC3, cv::Scalar(255, 255, 255));
    // The print at its printed width, smaller only when the page cannot hold it.
    const int maxWidth = kPageWidth - 2 * kMargin;
    const int maxHeight = 2000;
    double width = std::min<double>(PixelsOf(text.widthMetres), maxWidth);
    double height = width * print.rows / print.cols;
    // The width shrinks with the height to keep the proportions: 2008 by 4016 becomes 1000 by
    // 2000.
    if (height > maxHeight) {
        width *= maxHeight / height;
        height = maxHeight;
    }
    cv::Mat picture;
    // The page has three channels, and copyTo writes into a region of it only when the types
    // match, so grey and BGRA prints are converted first.
    cv::Mat colour = print;
    if (print.channels() == 1) {
        cv::cvtColor(print, colour, cv::COLOR_GRAY2BGR);
    } else if (print.channels() == 4) {
        cv::cvtColor(print, colour, cv::COLOR_BGRA2BGR);
    }
    cv::resize(colour, picture,
               {std::max(1, static_cast<int>(width)), std::max(1, static_cast<int>(height))}, 0, 0,
               cv::INTER_AREA);
    const int left = (kPageWidth - picture.cols) / 2;
    picture.copyTo(page(cv::Rect(left, kMargin, picture.cols, picture.rows)));
    int y = kMargin + picture.rows;
    // Taken from the width after both limits: 2008 pixels are 170 mm, so a print meant to be 300
    // mm wide asks for 176 %. The 1 mm of slack below absorbs rounding.
    const int shownMm = static_cast<int>(std::lround(width * 25.4 / kDpi));
    const int wantedMm = static_cast<int>(std::lround(text.widthMetres * 1000.0));
    // The viewer measures distances by the printed width: a print too wide for the page says
    // how much larger to print it.
    Line(page,
         shownMm >= wantedMm - 1
             ? "printed " + std::to_string(wantedMm) + " mm wide"
             : std::to_string(shownMm) + " mm wide here; print it " + std::to_string(wantedMm) +
                   " mm wide (" + std::to_string(wantedMm * 100 / std::max(1, shownMm)) + " %)",
         y + 50, 1.2, 2);
    y += 90;

    const QrPicture qr = EncodeQrCode(AppQrText(text.code, text.online), 16, 4);
    if (qr.size > 0) {
        // Wraps the pixels of qr without copying them, so qr has to outlive code; the const_cast
        // only satisfies the constructor, as the data is just read.
        cv::Mat code(qr.size, qr.size, CV_8UC1, const_cast<std::uint8_t*>(qr.pixels.data()));
        cv::Mat codeColour;
        cv::cvtColor(code, codeColour, cv::COLOR_GRAY2BGR);
        // Keeps 420 pixels free for the text, whose last baseline lies 330 below the code. With
        // the tallest picture y is 2326, which leaves up to 762 for the code.
        const int size = std::min(qr.size, kPageHeight - y - 420);
        if (size != qr.size) {
            cv::resize(codeColour, codeColour, {size, size}, 0, 0, cv::INTER_NEAREST);
        }
        codeColour.copyTo(page(cv::Rect((kPageWidth - size) / 2, y, size, size)));
        y += size;
    }
    Line(page, text.name, y + 90, 3.0, 6);
    Line(page, (text.online ? "Cloud marker " : "Offline code ") + text.code, y + 180, 2.0, 4);
    Line(page, "Open the Lumora app's QR code screen and hold it over the code, or open:", y + 260,
         1.3, 2);
    Line(page, DeepLink(text.code, text.online), y + 330, 1.6, 3);
    return page;
}

} // namespace

std::vector<std::uint8_t> MarkerSheetPng(const cv::Mat& print, const MarkerSheetText& text) {
    if (print.empty()) {
        return {};
    }
    std::vector<std::uint8_t> png;
    if (!cv::imencode(".png", SheetPage(print, text), png)) {
        return {};
    }
    return WithResolution(png);
}

std::vector<std::uint8_t> MarkerSheetPdf(const cv::Mat& print, const MarkerSheetText& text) {
    if (print.empty()) {
        return {};
    }
    cv::Mat rgb;
    cv::cvtColor(SheetPage(print, text), rgb, cv::COLOR_BGR2RGB);
    // One call can compress the whole picture because cvtColor allocates rgb without gaps between
    // the rows.
    const uLong raw = static_cast<uLong>(rgb.total() * rgb.elemSize());
    uLongf packedSize = compressBound(raw);
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, rgb.data, raw, 6) != Z_OK) {
        return {};
    }
    // compress2 has replaced the worst-case bound in packedSize with the length really written,
    // which also goes into /Length.
    packed.resize(packedSize);
    // A4 in points; the picture fills the page.
    const std::string pageSize = "595.28 841.89";
    // An image is drawn into a unit square, so the matrix stretches it to the whole page.
    const std::string content = "q " + std::string("595.28 0 0 841.89 0 0 cm /Sheet Do Q\n");
    // An object's number is its index plus one, and references such as 4 0 R rely on this order.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pageSize +
            "] /Resources << /XObject << /Sheet 4 0 R >> >> /Contents 5 0 R >>",
        "", // the picture, with its stream
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object header is written, because the xref table must point at the
        // object's number.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n";
        if (i == 3) {
            out += "<< /Type /XObject /Subtype /Image /Width " + std::to_string(kPageWidth) +
                   " /Height " + std::to_string(kPageHeight) +
                   " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " +
                   std::to_string(packed.size()) + " >>\nstream\n";
            out.append(reinterpret_cast<const char*>(packed.data()), packed.size());
            out += "\nendstream";
        } else {
            out += objects[i];
        }
        out += "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        // Each xref entry has to be exactly 20 bytes long, the space before the newline included,
        // so that readers can jump to an entry by its number.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

} // namespace lumora::tools
