/*
 * Builds and holds the list of cameras that live textures open by name. FromSources turns the
 * front and back source texts into entries, through EntryFor for a named source or from the V4L2
 * device list for "auto". Each entry pairs a description with an `open` function that creates a
 * new source on every call, so one entry can be opened again later. The list takes effect through
 * Set; entries and Find then read it.
 */
#include "platform/webcam/WebCams.h"

#include <filesystem>

#include <opencv2/core.hpp>

#include "platform/ar/vision/SyntheticCamera.h"
#include "platform/ar/vision/SyntheticRoomCamera.h"
#include "platform/engine/Application.h"
#include "platform/engine/ClassValue.h"
#include "platform/webcam/TurnedCameraSource.h"
#include "platform/webcam/V4L2Cameras.h"

namespace lumora {
namespace {

ClassValue<std::vector<WebCamEntry>> gEntries{};

constexpr Resolution kSyntheticSensor{1280, 720};

// Like a phone's: the sensor films landscape pictures, turned a quarter when the phone stands.
OpenedWebCam OpenSynthetic(bool front) {
    // Read at each opening, so a screen turned afterwards changes size and angle only when the
    // camera is opened again.
    const bool portrait = ScreenIsPortrait();
    const int w = portrait ? kSyntheticSensor.height : kSyntheticSensor.width;
    const int h = portrait ? kSyntheticSensor.width : kSyntheticSensor.height;
    std::unique_ptr<CameraSource> upright;
    if (front) {
        SyntheticRoomOptions options;
        options.width = w;
        options.height = h;
        upright = std::make_unique<SyntheticRoomCamera>(options);
    } else {
        SyntheticCameraOptions options;
        options.width = w;
        options.height = h;
        options.seed = 11;
        upright = std::make_unique<SyntheticCamera>(options);
    }
    OpenedWebCam camera;
    // In portrait the upright picture is 720 x 1280, and a quarter turn makes it the sensor's 1280
    // x 720. The same angle goes to the source, which turns counter-clockwise, and to the viewer,
    // which turns back clockwise, so the two must stay equal.
    camera.rotationAngle = portrait ? (front ? 270 : 90) : 0;
    camera.source = std::make_unique<TurnedCameraSource>(std::move(upright), camera.rotationAngle);
    return camera;
}

WebCamEntry SyntheticEntry(bool front) {
    WebCamEntry entry;
    entry.device.name = front ? "Synthetic front camera" : "Synthetic back camera";
    entry.device.isFrontFacing = front;
    entry.device.availableResolutions = {kSyntheticSensor};
    // The requested size is ignored: the synthetic sensor has one size.
    entry.open = [front](int, int) { return OpenSynthetic(front); };
    return entry;
}

WebCamEntry DeviceEntry(const V4L2Camera& camera, bool front) {
    WebCamEntry entry;
    // The path keeps two devices with the same card name apart, since Find goes by name.
    entry.device.name = camera.card + " (" + camera.path + ")";
    entry.device.isFrontFacing = front;
    entry.device.availableResolutions = camera.resolutions;
    // Captures the camera by value, because the list it came from is gone when the entry is
    // opened. A request for 720 x 1280 asks the device for 1280 x 720.
    entry.open = [camera](int width, int height) {
        OpenedWebCam opened;
        // Sensors offer landscape sizes; the nearest to the screen's longer side is asked for.
        opened.source = CaptureCameraSource::OpenDevice(camera.path, std::max(width, height),
                                                        std::min(width, height));
        opened.rotationAngle = camera.sensorRotation;
        opened.verticallyMirrored = camera.verticalFlip;
        opened.readOnThread = true;
        return opened;
    };
    return entry;
}

// Opens the file once just to learn its size and closes it again; `open` later starts from a new
// source. A directory is refused like a missing file.
WebCamEntry FileEntry(const std::string& path, bool front) {
    if (!std::filesystem::is_regular_file(path)) {
        throw CameraSourceError("video file " + path + " does not exist");
    }
    // A file is a camera of the file's own size: the one resolution it offers.
    const PinholeIntrinsics size = CaptureCameraSource::OpenFile(path)->intrinsics();
    WebCamEntry entry;
    entry.device.name = "video " + path;
    entry.device.isFrontFacing = front;
    entry.device.availableResolutions = {Resolution{size.width, size.height}};
    entry.open = [path](int, int) {
        OpenedWebCam opened;
        opened.source = CaptureCameraSource::OpenFile(path);
        return opened;
    };
    return entry;
}

// "auto" and "none" must be handled by the caller, as text that is neither "synthetic" nor starts
// with /dev/ is taken for a file path.
WebCamEntry EntryFor(const std::string& source, bool front) {
    if (source == "synthetic") {
        return SyntheticEntry(front);
    }
    if (source.rfind("/dev/", 0) == 0) {
        auto camera = QueryV4L2Camera(source);
        if (!camera) {
            throw CameraSourceError("camera device " + source +
                                    " does not exist or is not a video capture device");
        }
        return DeviceEntry(*camera, front);
    }
    return FileEntry(source, front);
}

} // namespace

// A square screen counts as landscape.
bool ScreenIsPortrait() {
    return Screen::height() > Screen::width();
}

const std::vector<WebCamEntry>& WebCams::entries() {
    return gEntries.get();
}

void WebCams::Set(std::vector<WebCamEntry> entries) {
    gEntries = std::move(entries);
}

// The pointer leads into the held list, so it must not be kept across a Set. With duplicate names
// the first entry wins.
const WebCamEntry* WebCams::Find(const std::string& name) {
    for (const WebCamEntry& entry : gEntries.get()) {
        if (entry.device.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

std::vector<WebCamEntry> WebCams::FromSources(const std::string& front, const std::string& back) {
    std::vector<WebCamEntry> entries;
    if (front == "auto" || back == "auto") {
        const std::vector<V4L2Camera> found = ListV4L2Cameras();
        if (found.empty()) {
            if (front == "auto") {
                entries.push_back(SyntheticEntry(true));
            }
            if (back == "auto") {
                entries.push_back(SyntheticEntry(false));
            }
        } else {
            // One driver that reports a front camera settles the question for the whole list:
            // devices of unknown facing then count as back cameras. If no driver does, device 0 is
            // the front camera and the others are back cameras.
            bool anyFront = false;
            for (const V4L2Camera& camera : found) {
                anyFront = anyFront || camera.facing == V4L2Camera::Facing::Front;
            }
            for (std::size_t i = 0; i < found.size(); ++i) {
                const bool isFront =
                    anyFront ? found[i].facing == V4L2Camera::Facing::Front : i == 0;
                // The two sides are filtered separately: with front "none" and back "auto",
                // devices judged to face the user are left out.
                if ((isFront && front == "auto") || (!isFront && back == "auto")) {
                    entries.push_back(DeviceEntry(found[i], isFront));
                }
            }
        }
    }
    // "none": a device without that camera.
    if (front != "auto" && front != "none") {
        // Inserted at the start so that a named front camera precedes back cameras found by
        // "auto"; a named back camera goes to the end.
        entries.insert(entries.begin(), EntryFor(front, true));
    }
    if (back != "auto" && back != "none") {
        entries.push_back(EntryFor(back, false));
    }
    return entries;
}

} // namespace lumora
