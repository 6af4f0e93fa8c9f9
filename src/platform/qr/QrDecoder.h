#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumora {

// Pixel layouts the QR decoder reads. RGB565 is one little-endian 16-bit word per pixel (red in
// the top five bits); RGB24 and RGBA32 are in R, G, B(, A) byte order.
enum class QrBitmapFormat { Unknown, RGB565, RGB24, Lum8, RGBA32 };

const char* QrBitmapFormatName(QrBitmapFormat format);
int QrBytesPerPixel(QrBitmapFormat format);

// A pixel buffer as the decoder reads it; rows top to bottom, `rowStride` bytes apart (0: packed).
struct QrImage {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    QrBitmapFormat format = QrBitmapFormat::Unknown;
    int rowStride = 0;
};

// What one decode gave: the text of the first QR code found, or why nothing could be read.
struct QrDecodeResult {
    bool found = false;
    std::string text;
    std::string error; // a bad buffer; empty when the picture simply holds no code
};

// Decodes QR codes from pixel buffers (zxing-cpp). Stateless between calls; one may be used from
// one thread at a time.
class QrDecoder {
public:
    QrDecodeResult Decode(const QrImage& image) const;
};

// A QR code of `text` as a square grey picture (0 black, 255 white), `quietModules` white
// modules around it and `moduleSize` pixels per module (zxing-cpp's writer). Empty on failure
// (text too long for a QR code).
struct QrPicture {
    int size = 0;
    std::vector<std::uint8_t> pixels; // size x size, rows top to bottom
};
QrPicture EncodeQrCode(const std::string& text, int moduleSize = 8, int quietModules = 4);

// Decodes on a thread of its own so the frame loop never waits: Submit copies a frame in while
// the worker is idle, Take hands back the result once it is ready. Made, fed and destroyed on
// one thread (the main thread); the destructor stops and joins the worker.
class QrDecodeWorker {
public:
    QrDecodeWorker();
    ~QrDecodeWorker();
    QrDecodeWorker(const QrDecodeWorker&) = delete;
    QrDecodeWorker& operator=(const QrDecodeWorker&) = delete;

    // False (and nothing copied) while an earlier frame is still being decoded or its result
    // has not been taken.
    bool Submit(const QrImage& image);
    bool Busy() const;
    // The result of the last submitted frame once it is decoded; empty before that.
    std::optional<QrDecodeResult> Take();

private:
    void Run();

    QrDecoder decoder_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool pending_ = false; // a frame waits for the worker or is being decoded
    std::vector<std::uint8_t> buffer_;
    QrImage image_;
    std::optional<QrDecodeResult> result_;
    std::thread thread_;
};

} // namespace lumora
