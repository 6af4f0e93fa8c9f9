/*
 * Connects a scene to the cloud recognition service and manages the target objects made from its
 * results. The scanning switch lives in the component and is pushed to the service and the
 * indicator, while Update lends the component to the service each frame. Targets are children of
 * this object, looked up by trackable name, so that name is their only key.
 */
#include "platform/ar/CloudRecognition.h"

#include "platform/ar/Trackable.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Trace.h"

namespace lumora {

void CloudRecognitionBehaviour::Awake() {
    // A service attached before waking is kept; the run's shared one only fills the gap.
    if (!service_ && runService.get()) {
        AttachService(runService.get());
    }
    ShowIndicator();
}

void CloudRecognitionBehaviour::Update() {
    // The service may drop itself from this component while it runs: keep it for the call.
    if (auto service = service_) {
        service->Update(*this);
    }
}

void CloudRecognitionBehaviour::SetScanning(bool scanning) {
    // Only a real change is traced, but the indicator and the service are given the value on every
    // call.
    if (scanning != scanning_) {
        Trace::Emit("cloud_scanning", {{"on", scanning}});
    }
    scanning_ = scanning;
    ShowIndicator();
    if (service_) {
        service_->SetScanning(scanning);
    }
}

void CloudRecognitionBehaviour::ShowIndicator() {
    if (scanningIndicator && scanningIndicator->activeSelf() != scanning_) {
        scanningIndicator->SetActive(scanning_);
    }
}

void CloudRecognitionBehaviour::AttachService(std::shared_ptr<ICloudRecognitionService> service) {
    // The previous service is let go without being told to stop scanning; only the new one
    // receives the switch position.
    service_ = std::move(service);
    if (service_) {
        service_->SetScanning(scanning_);
    }
}

TrackableBehaviour* CloudRecognitionBehaviour::FindTarget(const std::string& name) const {
    for (Transform* child : transform().children()) {
        auto* trackable = child->gameObject().GetComponent<TrackableBehaviour>();
        // A target marked for destruction can still be among the children. Skipping it lets
        // EnableTarget build a fresh one right after DisableTarget.
        if (trackable && trackable->TrackableName == name &&
            !child->gameObject().isDestroyRequested()) {
            return trackable;
        }
    }
    return nullptr;
}

TrackableBehaviour* CloudRecognitionBehaviour::EnableTarget(const std::string& name,
                                                            float widthMetres) {
    // A target that already exists is returned unchanged, so a different widthMetres has no effect
    // on it.
    if (TrackableBehaviour* known = FindTarget(name)) {
        return known;
    }
    if (!cloudTargetTemplate) {
        Debug::LogError(GetTypeName() + ": no cloud target template to make " + name + " from");
        return nullptr;
    }
    GameObject& made = Instantiate(cloudTargetTemplate, &transform());
    auto* trackable = made.GetComponent<TrackableBehaviour>();
    if (!trackable) {
        Debug::LogError(GetTypeName() + ": the cloud target template carries no trackable");
        // The copy is already in the scene by now, so it has to be removed before giving up.
        Object::Destroy(made);
        return nullptr;
    }
    made.setName(name);
    trackable->TrackableName = name;
    // Only image targets have a width; another kind of trackable keeps what the template gave it.
    if (auto* image = dynamic_cast<ImageTargetBehaviour*>(trackable)) {
        image->width = widthMetres;
    }
    Trace::Emit("cloud_target_made", {{"target", name}});
    return trackable;
}

void CloudRecognitionBehaviour::DisableTarget(const std::string& name) {
    if (TrackableBehaviour* target = FindTarget(name)) {
        Object::Destroy(target->gameObject());
    }
}

} // namespace lumora
