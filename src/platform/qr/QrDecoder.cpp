/*
 * Reads QR codes from pixel buffers, draws them as grey pictures, and runs the reading on a worker
 * thread. Decode checks the buffer's description before ZXing sees it and turns exceptions into
 * error text. The worker has room for one frame or one result: Submit copies the pixels under the
 * mutex, Run decodes them with the mutex released and stores the result, and Take empties the slot
 * so that the next Submit is accepted.
 */
#include "platform/qr/QrDecoder.h"

#include <exception>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>

namespace lumora {

// Returns string literals, which the caller must not free. Lum8 goes by "Gray8", unlike its
// enumerator.
const char* QrBitmapFormatName(QrBitmapFormat format) {
    switch (format) {
    case QrBitmapFormat::RGB565:
        return "RGB565";
    case QrBitmapFormat::RGB24:
        return "RGB24";
    case QrBitmapFormat::Lum8:
        return "Gray8";
    case QrBitmapFormat::RGBA32:
        return "RGBA32";
    case QrBitmapFormat::Unknown:
        break;
    }
    return "Unknown";
}

// Zero marks an unknown format; Decode and Submit both test for it before they use the size.
int QrBytesPerPixel(QrBitmapFormat format) {
    switch (format) {
    case QrBitmapFormat::RGB565:
        return 2;
    case QrBitmapFormat::RGB24:
        return 3;
    case QrBitmapFormat::Lum8:
        return 1;
    case QrBitmapFormat::RGBA32:
        return 4;
    case QrBitmapFormat::Unknown:
        break;
    }
    return 0;
}

namespace {

// The decoder has no 16-bit layout: such frames are widened to grey first.
std::vector<std::uint8_t> Rgb565ToLum(const QrImage& image, int stride) {
    // The result is packed, one byte per pixel, so Decode passes it on without a stride.
    std::vector<std::uint8_t> lum(static_cast<std::size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.data + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < image.width; ++x) {
            const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
            // Stretches each channel to 0..255 so that full intensity stays full: 31 * 255 / 31 =
            // 255, and 16 gives 131. Green has six bits and so divides by 63.
            const unsigned r = ((v >> 11) & 0x1f) * 255 / 31;
            const unsigned g = ((v >> 5) & 0x3f) * 255 / 63;
            const unsigned b = (v & 0x1f) * 255 / 31;
            lum[static_cast<std::size_t>(y) * image.width + x] = ZXing::RGBToLum(r, g, b);
        }
    }
    return lum;
}

} // namespace

QrDecodeResult QrDecoder::Decode(const QrImage& image) const {
    QrDecodeResult out;
    const int bytes = QrBytesPerPixel(image.format);
    if (bytes == 0) {
        out.error = "unknown pixel format";
        return out;
    }
    if (!image.data || image.width <= 0 || image.height <= 0) {
        out.error = "no pixel data";
        return out;
    }
    // A stride of zero or less means packed rows. The caller must provide stride * height readable
    // bytes; that cannot be checked here.
    const int stride = image.rowStride > 0 ? image.rowStride : image.width * bytes;
    if (stride < image.width * bytes) {
        out.error = "row stride shorter than a row";
        return out;
    }
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    try {
        ZXing::Result result;
        if (image.format == QrBitmapFormat::RGB565) {
            // ZXing's image view only points at the pixels, so the read has to finish while `lum`
            // is in scope.
            const std::vector<std::uint8_t> lum = Rgb565ToLum(image, stride);
            result = ZXing::ReadBarcode(
                {lum.data(), image.width, image.height, ZXing::ImageFormat::Lum}, hints);
        } else {
            // RGBA32 is read as RGBX: the fourth byte is skipped, so transparency has no effect.
            const ZXing::ImageFormat format =
                image.format == QrBitmapFormat::Lum8    ? ZXing::ImageFormat::Lum
                : image.format == QrBitmapFormat::RGB24 ? ZXing::ImageFormat::RGB
                                                        : ZXing::ImageFormat::RGBX;
            result =
                ZXing::ReadBarcode({image.data, image.width, image.height, format, stride}, hints);
        }
        // A picture without a code is no error: `found` stays false and `error` empty.
        if (result.isValid()) {
            out.found = true;
            out.text = result.text();
        }
    } catch (const std::exception& error) {
        out.error = error.what();
    }
    return out;
}

QrPicture EncodeQrCode(const std::string& text, int moduleSize, int quietModules) {
    QrPicture picture;
    if (moduleSize < 1 || quietModules < 0) {
        return picture;
    }
    try {
        ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
        // No margin from the writer, since the quiet zone is added below in whole modules.
        writer.setEncoding(ZXing::CharacterSet::UTF8).setMargin(0);
        // The smallest size gives one pixel per module; scaling is ours, so modules stay sharp.
        const ZXing::BitMatrix modules = writer.encode(text, 1, 1);
        const int count = modules.width();
        // A 21-module code with 4 quiet modules and 8 pixels each gives (21 + 8) * 8 = 232 pixels
        // a side. Everything starts white, so only dark modules are painted.
        picture.size = (count + 2 * quietModules) * moduleSize;
        picture.pixels.assign(static_cast<std::size_t>(picture.size) * picture.size, 255);
        for (int my = 0; my < count; ++my) {
            for (int mx = 0; mx < count; ++mx) {
                if (!modules.get(mx, my)) {
                    continue;
                }
                for (int y = 0; y < moduleSize; ++y) {
                    std::uint8_t* row =
                        picture.pixels.data() +
                        static_cast<std::size_t>((quietModules + my) * moduleSize + y) *
                            picture.size;
                    for (int x = 0; x < moduleSize; ++x) {
                        row[(quietModules + mx) * moduleSize + x] = 0;
                    }
                }
            }
        }
    } catch (const std::exception&) {
        // A fresh picture, so that nothing half drawn gets out.
        return {};
    }
    return picture;
}

// The thread uses the other members at once, so `thread_` must stay the last one declared: members
// are built in that order.
QrDecodeWorker::QrDecodeWorker() : thread_([this] { Run(); }) {}

QrDecodeWorker::~QrDecodeWorker() {
    {
        // Setting the flag under the mutex keeps the worker from missing the wake-up between its
        // check and its wait.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    // Waits for a decode in progress to finish; a frame not yet begun is dropped, as Run looks at
    // `stop_` first.
    thread_.join();
}

bool QrDecodeWorker::Submit(const QrImage& image) {
    const int bytes = QrBytesPerPixel(image.format);
    const int stride = image.rowStride > 0 ? image.rowStride : image.width * bytes;
    {
        std::lock_guard lock(mutex_);
        if (pending_ || result_) {
            return false;
        }
        image_ = image;
        // A bad buffer is still accepted and returns true; its error arrives through Take like any
        // other result.
        if (image.data && image.width > 0 && image.height > 0 && bytes > 0 &&
            stride >= image.width * bytes) {
            // Copies whole strides, the last row's padding included. The caller may reuse its own
            // buffer once Submit returns.
            buffer_.assign(image.data,
                           image.data + static_cast<std::size_t>(stride) * image.height);
            image_.data = buffer_.data();
            image_.rowStride = stride;
        } else {
            image_.data = nullptr; // the decoder reports the bad buffer
        }
        pending_ = true;
    }
    wake_.notify_one();
    return true;
}

// Turns false as soon as the result is there, although Submit goes on refusing until Take has
// fetched it.
bool QrDecodeWorker::Busy() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

std::optional<QrDecodeResult> QrDecodeWorker::Take() {
    std::lock_guard lock(mutex_);
    std::optional<QrDecodeResult> out = std::move(result_);
    // A moved-from optional still counts as holding a value; without the reset Submit would refuse
    // for good.
    result_.reset();
    return out;
}

void QrDecodeWorker::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The condition is checked again after each wake-up, so spurious ones do no harm.
        wake_.wait(lock, [this] { return stop_ || (pending_ && !result_); });
        if (stop_) {
            return;
        }
        const QrImage image = image_;
        // Decoding without the lock keeps Submit, Busy and Take from blocking the caller's frame.
        lock.unlock();
        // The buffer is ours until pending_ clears: Submit refuses meanwhile.
        QrDecodeResult result = decoder_.Decode(image);
        lock.lock();
        // Both change under one lock, so no caller can find the frame gone and the result not yet
        // there.
        result_ = std::move(result);
        pending_ = false;
    }
}

} // namespace lumora
