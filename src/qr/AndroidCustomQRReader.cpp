/*
 * Samples the AR camera at intervals and has the pictures decoded in the background. Each Update
 * first collects a finished result, then, if the QR screen is reading and the interval has passed,
 * fetches a frame and submits it. Results therefore arrive in a later Update than their frame, and
 * TakeResult checks again whether anybody still wants them. The camera must have pixelFormat
 * registered, which is done on waking and on resuming, and retried before a fetch.
 */
#include "qr/AndroidCustomQRReader.h"

#include "platform/ar/CameraDevice.h"
#include "platform/engine/Time.h"
#include "qr/QRReaderController.h"
#include "states/QRState.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

QrBitmapFormat AndroidCustomQRReader::ToBitmapFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::RGB24:
        return QrBitmapFormat::RGB24;
    case PixelFormat::Gray8:
        return QrBitmapFormat::Lum8;
    case PixelFormat::RGBA32:
        return QrBitmapFormat::RGBA32;
    }
    return QrBitmapFormat::Unknown;
}

void AndroidCustomQRReader::Awake() {
    barcodeReader = std::make_unique<QrDecodeWorker>();
    RegisterFormat();
}

void AndroidCustomQRReader::OnEnable() {
    // Whatever the worker still holds was asked for by an earlier visit of the QR screen.
    barcodeReader->Take();
    // Take removes a finished result, but a decode still running cannot be recalled; the flag
    // makes TakeResult discard it when it arrives.
    staleInFlight_ = barcodeReader->Busy();
    time_stamp = 0;
}

void AndroidCustomQRReader::OnApplicationPause(bool paused) {
    if (paused) {
        UnregisterFormat();
    } else {
        RegisterFormat();
    }
}

void AndroidCustomQRReader::OnDestroy() {
    UnregisterFormat();
    barcodeReader.reset(); // joins the decoder's thread
}

void AndroidCustomQRReader::RegisterFormat() {
    IARCameraFrames* camera = CameraDevice::Instance();
    // A missing camera and a refused format both leave the flag false, which makes Update try
    // again at its next attempt.
    frameFormatRegistered = camera && camera->SetFrameFormat(pixelFormat, true);
    if (!frameFormatRegistered) {
        DebugPanelManager::Error(std::string("Pixel format ") + PixelFormatName(pixelFormat) +
                                     " could not be registered. Try another pixel format.",
                                 &gameObject());
    }
}

void AndroidCustomQRReader::UnregisterFormat() {
    if (IARCameraFrames* camera = CameraDevice::Instance(); camera && frameFormatRegistered) {
        camera->SetFrameFormat(pixelFormat, false);
    }
    // Cleared even when the camera is already gone, so that a later camera gets the format
    // registered afresh.
    frameFormatRegistered = false;
}

void AndroidCustomQRReader::Update() {
    // Runs before the reading check so that results are also collected, and dropped, while the
    // screen is paused or closed.
    TakeResult();
    if (!QRState::IsReadingQR || QRState::IsShowingQR) {
        return;
    }
    // The time only advances while reading. With frames of 0.4 s and an interval of 1.0 the sum
    // goes 0.4, 0.8, 1.2, and the third frame makes the attempt.
    time_stamp += Time::deltaTime();
    if (time_stamp <= interval_time) {
        return;
    }
    // Reset before the camera is checked, so a missing camera or frame costs a full interval and
    // the error is not logged every frame.
    time_stamp = 0;
    IARCameraFrames* camera = CameraDevice::Instance();
    if (!camera) {
        DebugPanelManager::Error(GetTypeName() + " CameraDevice instance is null!!!",
                                 &gameObject());
        return;
    }
    if (!frameFormatRegistered) {
        // The camera may have come after this reader (a camera started later).
        RegisterFormat();
    }
    if (!camera->GetCameraImage(pixelFormat, cameraFeedFrame)) {
        return;
    }
    DebugPanelManager::Debug(
        GetTypeName() + " frame " + PixelFormatName(cameraFeedFrame.format) + " " +
        std::to_string(cameraFeedFrame.width()) + "x" + std::to_string(cameraFeedFrame.height()) +
        " buffer " +
        std::to_string(cameraFeedFrame.pixels.total() * cameraFeedFrame.pixels.elemSize()) +
        " stride " + std::to_string(cameraFeedFrame.pixels.step[0]));
    DecodeFrame();
}

void AndroidCustomQRReader::DecodeFrame() {
    if (cameraFeedFrame.pixels.empty()) {
        DebugPanelManager::Error("Read qr code image / pixel is null", &gameObject());
        return;
    }
    colorBitMapFormat = ToBitmapFormat(pixelFormat);
    if (colorBitMapFormat == QrBitmapFormat::Unknown) {
        DebugPanelManager::Error(
            GetTypeName() + " unknown pixel format " + PixelFormatName(pixelFormat), &gameObject());
        return;
    }
    QrImage image;
    image.data = cameraFeedFrame.pixels.data;
    image.width = cameraFeedFrame.width();
    image.height = cameraFeedFrame.height();
    image.format = colorBitMapFormat;
    // The step is the distance in bytes between row starts, which can exceed width times pixel
    // size when rows are padded.
    image.rowStride = static_cast<int>(cameraFeedFrame.pixels.step[0]);
    // A decode still running takes this attempt: the next comes one interval later.
    barcodeReader->Submit(image);
    cameraFeedFrame.pixels.release();
}

void AndroidCustomQRReader::TakeResult() {
    std::optional<QrDecodeResult> taken = barcodeReader->Take();
    if (!taken) {
        return;
    }
    // Only the first result after enabling can be stale, so the flag is spent on it and the
    // following ones count.
    if (staleInFlight_) {
        staleInFlight_ = false;
        return;
    }
    // The screen may have paused (the dialog) or closed since the frame was taken.
    if (!QRState::IsReadingQR || QRState::IsShowingQR) {
        return;
    }
    // Stored before the checks below, so the field also holds failed decodes and pictures without
    // a code.
    result = std::move(taken);
    if (!result->error.empty()) {
        DebugPanelManager::Error(GetTypeName() + " decoding failed: " + result->error,
                                 &gameObject());
        return;
    }
    if (!result->found) {
        return;
    }
    // An exception from opening the marker or the dialog is logged here and does not leave Update;
    // the next interval reads again.
    try {
        QRReaderController::HandleDecodedText(result->text, GetTypeName());
    } catch (const std::exception& error) {
        DebugPanelManager::Error(GetTypeName() + " " + error.what(), &gameObject());
    }
}

} // namespace lumora
