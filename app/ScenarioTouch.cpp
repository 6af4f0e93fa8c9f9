// The scenario steps that act on the devices this machine lacks: fingers on the touch screen
// and what the synthetic camera films.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>

#include "Scenario.h"
#include "platform/ar/TrackerManager.h"
#include "platform/ar/VisionTrackerDriver.h"
#include "platform/engine/Application.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Physics.h"
#include "platform/engine/Rendering.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Time.h"
#include "platform/engine/UI.h"
#include "platform/qr/QrDecoder.h"
#include "platform/render/PointerInput.h"

namespace lumora::app {
namespace {

// Two-finger steps start this far apart, around their centre.
constexpr float kFingerSpread = 200.0f;

// Where a finger taps the named object: the projected centre of its collider (its own, else
// the first below it), on the screen and in front of the main camera.
bool ObjectTapPoint(const std::string& name, Vector2& point, std::string& error) {
    GameObject* object = Runtime::Current().Find(name);
    if (!object) {
        error = "no active object named \"" + name + "\"";
        return false;
    }
    Collider* collider = object->GetComponent<Collider>();
    if (!collider) {
        collider = object->GetComponentInChildren<Collider>();
    }
    if (!collider) {
        error = "\"" + name + "\" has no collider to tap";
        return false;
    }
    Camera* camera = Camera::main();
    if (!camera) {
        error = "no main camera to tap through";
        return false;
    }
    const Vector3 screen = camera->WorldToScreenPoint(collider->WorldCenter());
    if (screen.z <= 0.0f || screen.x < 0.0f || screen.y < 0.0f ||
        screen.x >= static_cast<float>(Screen::width()) ||
        screen.y >= static_cast<float>(Screen::height())) {
        error = "\"" + name + "\" is not on the screen";
        return false;
    }
    point = Vector2(screen.x, screen.y);
    return true;
}

// Where the fingers of a drag, pinch or twist are at share `t` of the step.
std::vector<Vector2> FingersAt(const ScenarioStep& step, float t) {
    if (step.kind == "drag") {
        return {step.points[0] + (step.points[1] - step.points[0]) * t};
    }
    const Vector2 centre = step.points.empty()
                               ? Vector2(static_cast<float>(Screen::width()) / 2.0f,
                                         static_cast<float>(Screen::height()) / 2.0f)
                               : step.points[0];
    const double amount = step.value.get<double>();
    float half = kFingerSpread / 2.0f;
    float angle = 0.0f;
    if (step.kind == "pinch") {
        half *= 1.0f + (static_cast<float>(amount) - 1.0f) * t;
    } else {
        angle = glm::radians(static_cast<float>(amount) * t);
    }
    const Vector2 arm = half * Vector2(std::cos(angle), std::sin(angle));
    return {centre + arm, centre - arm};
}

} // namespace

bool ShowQrCard(VisionTrackerDriver& vision, const std::string& text, std::string& error) {
    const QrPicture code = EncodeQrCode(text);
    if (code.size == 0) {
        error = "no QR code holds a text that long";
        return false;
    }
    const int border = code.size / 10;
    cv::Mat card(code.size + 2 * border, code.size + 2 * border, CV_8UC1, cv::Scalar(255));
    cv::Mat(code.size, code.size, CV_8UC1, const_cast<std::uint8_t*>(code.pixels.data()))
        .copyTo(card(cv::Rect(border, border, code.size, code.size)));
    ViewPlacement held;
    held.scale = 0.5;
    held.tiltX = 12;
    held.tiltY = -10;
    held.roll = 6;
    if (code.size > 100 * 8) {
        // A dense code (a long text) is held up close and square to the camera, as a person
        // does until the reader takes it.
        held.scale = 0.98;
        if (const SyntheticCamera* camera = vision.syntheticCamera()) {
            const auto& frame = camera->options();
            held.scale *= std::min(1.0, static_cast<double>(frame.height) / frame.width);
        }
        held.tiltX = held.tiltY = held.roll = 0;
    }
    return vision.ShowPicture("qr-card", card, 0.08, held, error);
}

bool Scenario::RunCameraStep(const Step& step) {
    auto* vision = dynamic_cast<VisionTrackerDriver*>(TrackerManager::Instance().driver().get());
    if (!vision) {
        Fail("camera steps need the synthetic camera (--tracker vision --camera synthetic); the "
             "scripted tracker is driving this run");
        return false;
    }
    std::string error;
    bool done = false;
    if (step.kind == "show") {
        CameraMotion motion = CameraMotion::Still;
        ParseCameraMotion(step.motion, motion);
        done = vision->ShowTarget(step.value.get<std::string>(), motion, error);
    } else if (step.kind == "cover") {
        done = vision->CoverButton(step.value.get<std::string>(), error);
    } else if (step.kind == "uncover") {
        done = vision->Uncover(error);
    } else if (step.kind == "qr") {
        done = ShowQrCard(*vision, step.value.get<std::string>(), error);
    } else {
        done = vision->HideTarget(error);
    }
    if (!done) {
        Fail(error);
    }
    return done;
}

bool Scenario::RunTap(Step& step) {
    // Down in the next frame, up in the one after; the step ends once both are seen.
    if (!step.touching) {
        if (step.kind == "tap_object") {
            Vector2 point{0.0f};
            std::string error;
            if (!ObjectTapPoint(step.value.get<std::string>(), point, error)) {
                Fail(error);
                return false;
            }
            step.points = {point};
        }
        touch_->Tap(step.points[0]);
        step.touching = true;
    }
    return Time::frameCount() - stepStartFrame_ >= 2;
}

bool Scenario::RunTouchStep(Step& step, double elapsed) {
    if (step.lifted) {
        return true; // the fingers ended in the frame before: the next step starts clean
    }
    if (step.kind == "tap" || step.kind == "tap_object") {
        return RunTap(step);
    }
    const float t =
        step.seconds <= 0.0 ? 1.0f : static_cast<float>(std::min(1.0, elapsed / step.seconds));
    if (step.kind == "hold" && !step.touching) {
        const std::string name = step.value.get<std::string>();
        GameObject* object = Runtime::Current().Find(name);
        auto* rect = object ? object->GetComponent<RectTransform>() : nullptr;
        if (!rect) {
            Fail(object ? "\"" + name + "\" is not a UI object"
                        : "no active object named \"" + name + "\"");
            return false;
        }
        const Rect r = rect->GetScreenRect();
        step.points = {Vector2(r.x + r.width / 2.0f, r.y + r.height / 2.0f)};
    }
    const std::vector<Vector2> fingers =
        step.kind == "hold" ? std::vector<Vector2>{step.points[0]} : FingersAt(step, t);
    for (std::size_t k = 0; k < fingers.size(); ++k) {
        const int key = static_cast<int>(k);
        if (!step.touching) {
            touch_->FingerDown(key, fingers[k]);
        } else if (t >= 1.0f) {
            touch_->FingerUp(key, fingers[k]);
        } else {
            touch_->FingerMove(key, fingers[k]);
        }
    }
    if (!step.touching) {
        step.touching = true;
        return false; // down this frame; the movement follows from the next
    }
    step.lifted = t >= 1.0f;
    return false;
}

} // namespace lumora::app
