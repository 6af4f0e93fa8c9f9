/*
 * Finds video capture devices through the V4L2 ioctl interface and describes them. ListV4L2Cameras
 * picks the candidate nodes by file name and passes each to QueryV4L2Camera, which decides by the
 * driver's answers whether it is a camera. Details a driver does not report keep the defaults of
 * V4L2Camera, so their absence does not reject a device.
 */
#include "platform/webcam/V4L2Cameras.h"

#include <algorithm>
#include <filesystem>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lumora {
namespace {

// A signal can interrupt the call before it is done; that is no failure of the device, so the call
// is repeated.
int Ioctl(int fd, unsigned long request, void* arg) {
    int result = 0;
    do {
        result = ioctl(fd, request, arg);
    } while (result == -1 && errno == EINTR);
    return result;
}

// On failure the value is left as it was and the caller skips the assignment, which keeps the
// field's default.
bool ReadControl(int fd, unsigned id, int& value) {
    v4l2_control control{};
    control.id = id;
    if (Ioctl(fd, VIDIOC_G_CTRL, &control) != 0) {
        return false;
    }
    value = control.value;
    return true;
}

std::vector<Resolution> FrameSizes(int fd) {
    v4l2_fmtdesc format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.index = 0;
    // Index 0 asks for the driver's first format only; a device that lists none yields no sizes
    // but still counts as a camera.
    if (Ioctl(fd, VIDIOC_ENUM_FMT, &format) != 0) {
        return {};
    }
    std::vector<Resolution> sizes;
    v4l2_frmsizeenum size{};
    size.pixel_format = format.pixelformat;
    // The driver ends the list by refusing an index past its last size; the limit of 64 ends it
    // for a driver that never refuses.
    for (size.index = 0; Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0 && size.index < 64;
         ++size.index) {
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.push_back(
                {static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height)});
        } else {
            // A range: its largest size stands for it.
            sizes.push_back({static_cast<int>(size.stepwise.max_width),
                             static_cast<int>(size.stepwise.max_height)});
            break;
        }
    }
    return sizes;
}

} // namespace

std::optional<V4L2Camera> QueryV4L2Camera(const std::string& path) {
    // Opened without blocking, and closed on exec so that child processes do not inherit the
    // device.
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<V4L2Camera> result;
    v4l2_capability caps{};
    if (Ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0) {
        // One physical device can have several nodes. The capabilities field covers them all,
        // device_caps just this node, so the latter is preferred where the driver fills it;
        // otherwise a camera's metadata node would pass as a camera.
        const auto offered =
            (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        if (offered & V4L2_CAP_VIDEO_CAPTURE) {
            V4L2Camera camera;
            camera.path = path;
            camera.card = reinterpret_cast<const char*>(caps.card);
            int value = 0;
            if (ReadControl(fd, V4L2_CID_CAMERA_ORIENTATION, value)) {
                // Facing stays Unknown when the control cannot be read; a value that is neither
                // front nor back counts as External.
                camera.facing = value == V4L2_CAMERA_ORIENTATION_FRONT ? V4L2Camera::Facing::Front
                                : value == V4L2_CAMERA_ORIENTATION_BACK
                                    ? V4L2Camera::Facing::Back
                                    : V4L2Camera::Facing::External;
            }
            if (ReadControl(fd, V4L2_CID_CAMERA_SENSOR_ROTATION, value)) {
                camera.sensorRotation = value;
            }
            if (ReadControl(fd, V4L2_CID_VFLIP, value)) {
                camera.verticalFlip = value != 0;
            }
            camera.resolutions = FrameSizes(fd);
            result = std::move(camera);
        }
    }
    close(fd);
    return result;
}

std::vector<V4L2Camera> ListV4L2Cameras() {
    std::vector<std::pair<int, std::string>> paths;
    std::error_code error;
    // With the error code, a /dev that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename().string();
        // Accepts video0 or video12, but not a bare video or a name such as video-cam.
        if (name.rfind("video", 0) == 0 && name.size() > 5 &&
            std::all_of(name.begin() + 5, name.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            paths.emplace_back(std::stoi(name.substr(5)), entry.path().string());
        }
    }
    // Sorts by number, since by text video10 would come before video2.
    std::sort(paths.begin(), paths.end());
    std::vector<V4L2Camera> cameras;
    for (const auto& [number, path] : paths) {
        // Nodes that cannot be opened or do not capture video are left out quietly.
        if (auto camera = QueryV4L2Camera(path)) {
            cameras.push_back(std::move(*camera));
        }
    }
    return cameras;
}

} // namespace lumora
