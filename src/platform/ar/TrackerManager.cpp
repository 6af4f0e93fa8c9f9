#include "platform/ar/TrackerManager.h"

#include <cmath>

#include "platform/engine/ClassValue.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Rendering.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Trace.h"

namespace lumora {
namespace {

// One manager per run: reset with the class-wide values, the frame hook goes with the run.
ClassValue<std::shared_ptr<TrackerManager>> gManager{std::shared_ptr<TrackerManager>{}};

} // namespace

TrackerManager::TrackerManager() {
    hook_ = Runtime::Current().AddFrameHook(FramePhase::Tracking, [this] { Update(); });
}

TrackerManager& TrackerManager::Instance() {
    if (!gManager.get()) {
        gManager = std::shared_ptr<TrackerManager>(new TrackerManager());
    }
    return *gManager.get();
}

void TrackerManager::Register(TrackedTarget& trackable) {
    Unregister(trackable);
    trackables_.emplace_back(trackable);
}

void TrackerManager::Unregister(TrackedTarget& trackable) {
    std::erase_if(trackables_,
                  [&](const Ref<TrackedTarget>& t) { return !t || t.TryGet() == &trackable; });
}

TrackedTarget* TrackerManager::Find(const std::string& trackableName) const {
    for (const auto& t : trackables_) {
        if (t && t->TrackableName == trackableName) {
            return t.TryGet();
        }
    }
    return nullptr;
}

std::vector<TrackedTarget*> TrackerManager::Trackables() const {
    std::vector<TrackedTarget*> out;
    for (const auto& t : trackables_) {
        if (t) {
            out.push_back(t.TryGet());
        }
    }
    return out;
}

VirtualButton* TrackerManager::FindVirtualButton(const std::string& name) const {
    for (auto* button : FindComponentsOfType<VirtualButton>()) {
        if (button->VirtualButtonName == name) {
            return button;
        }
    }
    return nullptr;
}

void TrackerManager::SetScanHint(ScanHint hint, const std::string& target) {
    if (hint == scanHint_) {
        return;
    }
    scanHint_ = hint;
    Trace::Emit("scan_hint", {{"hint", std::string(ScanHintName(hint))}, {"target", target}});
}

void TrackerManager::SetCameraEnded(const std::string& camera, const std::string& reason) {
    if (cameraEnded_) {
        return;
    }
    cameraEnded_ = true;
    Trace::Emit("camera_ended", {{"camera", camera}, {"reason", reason}});
}

const char* TrackerManager::ScanHintName(ScanHint hint) {
    switch (hint) {
    case ScanHint::None:
        return "none";
    case ScanHint::TooSmall:
        return "too_small";
    case ScanHint::Blurred:
        return "blurred";
    }
    return "none";
}

void TrackerManager::Update() {
    if (driver_) {
        driver_->Update(*this);
    }
    // Found targets hang where the tracker sees them, relative to the AR camera, so whatever
    // content sits under them is drawn over the printed picture.
    // The camera is looked up once a frame, and only when some target is found.
    const Camera* camera = nullptr;
    bool cameraLooked = false;
    for (TrackedTarget* trackable : Trackables()) {
        if (!IsFoundStatus(trackable->CurrentStatus())) {
            continue;
        }
        if (!cameraLooked) {
            camera = Camera::main();
            cameraLooked = true;
        }
        const Matrix4x4& pose = trackable->Pose();
        const Vector3 position(pose[3]);
        const Quaternion rotation = glm::normalize(glm::quat_cast(glm::mat3(pose)));
        Transform& placed = trackable->transform();
        // Content under a target is measured in target widths, as marker content is made.
        if (const auto* image = dynamic_cast<const TrackedImage*>(trackable)) {
            placed.setLocalScale(Vector3(image->width));
        }
        if (camera) {
            placed.setPosition(camera->transform().TransformPoint(position));
            placed.setRotation(camera->transform().rotation() * rotation);
        } else {
            placed.setPosition(position);
            placed.setRotation(rotation);
        }
    }
}

void ScriptedTracker::SetStatus(const std::string& trackableName, TrackingStatus status) {
    statuses_.emplace_back(trackableName, status);
}

void ScriptedTracker::SetVirtualButton(const std::string& buttonName, bool pressed) {
    buttons_.emplace_back(buttonName, pressed);
}

void ScriptedTracker::Update(TrackerManager& manager) {
    auto statuses = std::move(statuses_);
    statuses_.clear();
    for (const auto& [name, status] : statuses) {
        TrackedTarget* target = manager.Find(name);
        if (!target) {
            statuses_.emplace_back(name, status); // not in the scene yet
            continue;
        }
        if (status >= TrackingStatus::Detected) {
            const auto* image = dynamic_cast<TrackedImage*>(target);
            target->ApplyPose(DefaultPose(image ? image->width : 0.2f, 60.0f, 9.0f / 16.0f));
        }
        target->ApplyStatus(status);
    }
    auto buttons = std::move(buttons_);
    buttons_.clear();
    for (const auto& [name, pressed] : buttons) {
        if (VirtualButton* button = manager.FindVirtualButton(name)) {
            button->ApplyPressed(pressed);
        } else {
            buttons_.emplace_back(name, pressed);
        }
    }
}

Matrix4x4 ScriptedTracker::DefaultPose(float width, float verticalFovDegrees, float aspect) {
    // Half the view's width at distance d is d * tan(hfov / 2); the target spans half of the
    // full width when width = d * tan(hfov / 2).
    const float tanHalfV = std::tan(glm::radians(verticalFovDegrees) * 0.5f);
    const float tanHalfH = tanHalfV * aspect;
    const float distance = tanHalfH > 0.0f ? width / tanHalfH : 1.0f;
    // The target's plane is its local XZ (the printed picture lying flat); facing the camera
    // means turning it up so its normal points back at the camera.
    Matrix4x4 pose = glm::translate(Matrix4x4(1.0f), Vector3(0.0f, 0.0f, distance));
    pose = glm::rotate(pose, glm::radians(-90.0f), Vector3(1.0f, 0.0f, 0.0f));
    return pose;
}

} // namespace lumora
