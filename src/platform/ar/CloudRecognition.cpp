/*
 * Carries the scanning switch to the attached recognition service and keeps one child object per
 * recognised cloud target. Each frame Update hands this component to the service, which can call
 * EnableTarget and DisableTarget in return. Both find targets by searching the children, so no
 * separate list has to be kept in step.
 */
#include "platform/ar/CloudRecognition.h"

#include "platform/ar/Trackable.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Trace.h"

namespace lumora {

void CloudRecognizer::Awake() {
    // A service attached before waking stays; the run's service only fills the gap.
    if (!service_ && runService.get()) {
        AttachService(runService.get());
    }
    ShowIndicator();
}

void CloudRecognizer::Update() {
    // The service may drop itself from this component while it runs: keep it for the call.
    if (auto service = service_) {
        service->Update(*this);
    }
}

void CloudRecognizer::SetScanning(bool scanning) {
    if (scanning != scanning_) {
        Trace::Emit("cloud_scanning", {{"on", scanning}});
    }
    scanning_ = scanning;
    ShowIndicator();
    // Sent even when the switch has not moved; only the trace is limited to changes.
    if (service_) {
        service_->SetScanning(scanning);
    }
}

void CloudRecognizer::ShowIndicator() {
    if (scanningIndicator && scanningIndicator->activeSelf() != scanning_) {
        scanningIndicator->SetActive(scanning_);
    }
}

void CloudRecognizer::AttachService(std::shared_ptr<ICloudRecognitionService> service) {
    service_ = std::move(service);
    if (service_) {
        service_->SetScanning(scanning_);
    }
}

TrackedTarget* CloudRecognizer::FindTarget(const std::string& name) const {
    for (Transform* child : transform().children()) {
        auto* trackable = child->gameObject().GetComponent<TrackedTarget>();
        // An object awaiting destruction can still be a child here. Skipping it lets EnableTarget
        // make a fresh target right after DisableTarget.
        if (trackable && trackable->TrackableName == name &&
            !child->gameObject().isDestroyRequested()) {
            return trackable;
        }
    }
    return nullptr;
}

TrackedTarget* CloudRecognizer::EnableTarget(const std::string& name, float widthMetres) {
    // A known target keeps its width; widthMetres counts only for a new one.
    if (TrackedTarget* known = FindTarget(name)) {
        return known;
    }
    if (!cloudTargetTemplate) {
        Debug::LogError(GetTypeName() + ": no cloud target template to make " + name + " from");
        return nullptr;
    }
    GameObject& made = Instantiate(cloudTargetTemplate, &transform());
    auto* trackable = made.GetComponent<TrackedTarget>();
    if (!trackable) {
        Debug::LogError(GetTypeName() + ": the cloud target template carries no trackable");
        Object::Destroy(made);
        return nullptr;
    }
    made.setName(name);
    trackable->TrackableName = name;
    // The tracker manager uses the width as the target's local scale: a 0.2 metre picture gives a
    // scale of 0.2.
    if (auto* image = dynamic_cast<TrackedImage*>(trackable)) {
        image->width = widthMetres;
    }
    Trace::Emit("cloud_target_made", {{"target", name}});
    return trackable;
}

void CloudRecognizer::DisableTarget(const std::string& name) {
    if (TrackedTarget* target = FindTarget(name)) {
        Object::Destroy(target->gameObject());
    }
}

} // namespace lumora
