/*
 * Holds the steps a target handler shares, from a found event to a posted scan and on to the
 * removal of its content. Start routes the found and lost events to the derived class.
 * PostForRecord makes the handler current and hands a request to the processor, which runs the
 * road from there. RemoveContent and ForgetIfCurrent undo this, and each leaves the other's part
 * alone.
 */
#include "tracking/TargetHandlerBase.h"

#include "backend/MarkerDataPoster.h"
#include "content/BaseLoadedAsset.h"
#include "content/ContentKinds.h"
#include "content/ContentSpawner.h"
#include "context/UserData.h"
#include "platform/ar/TrackingStatus.h"
#include "platform/engine/Runtime.h"
#include "tracking/MainSceneControl.h"
#include "tracking/MarkerDataProcessor.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
void TargetHandlerBase::Start() {
    trackable_ = GetComponent<TrackedTarget>();
    imageTarget_ = GetComponent<TrackedImage>();
    eventHandler_ = GetComponent<::lumora::ObjectTrackableEventHandler>();
    // Read once: a target assigned after Start does not change the transform.
    targetTransform_ = target ? Ref<Transform>(target->transform()) : Ref<Transform>{};
    if (eventHandler_) {
        eventHandler_->OnTargetFound.AddListener(*this, [this] { OnEventTargetFound(); });
        eventHandler_->OnTargetLost.AddListener(*this, [this] { OnEventTargetLost(false, false); });
    }
}

void TargetHandlerBase::FindTrackedTargetsAgain() {
    for (TargetHandlerBase* handler : FindComponentsOfType<TargetHandlerBase>()) {
        // A handler that has not started has no trackable yet and is skipped; one already found is
        // not reported twice.
        const TrackedTarget* trackable = handler->trackable_.TryGet();
        if (!handler->found && trackable && IsFoundStatus(trackable->CurrentStatus())) {
            DebugPanelManager::Debug(handler->GetTypeName() + " " + handler->gameObject().name() +
                                     " is in view again");
            handler->OnEventTargetFound();
        }
    }
}

void TargetHandlerBase::SetCloudTracking(bool on, const std::string& location) {
    if (auto control = MainSceneControl::Instance.get()) {
        control->SetCloudTracking(on, location);
    }
}

void TargetHandlerBase::PostForRecord(const std::string& markerId, bool online) {
    // The claim comes first, so this handler is already current when the road starts.
    UserData::SetCurrentEventHandler(Ref<IEventHandler>(this),
                                     GetTypeName() + " OnEventTargetFound()");
    if (!MarkerDataPoster::Instance.get()) {
        DebugPanelManager::Error(GetTypeName() + " MarkerDataPoster is null", &gameObject());
        return;
    }
    MarkerDataProcessor* processor = SceneControl::CurrentProcessor();
    if (!processor) {
        DebugPanelManager::Error(GetTypeName() + " MarkerDataProcessor is null", &gameObject());
        return;
    }
    // The road begins here: its first step posts the id and awaits the record.
    MarkerRequest request;
    // The other fields keep their defaults: not from a code, and no callbacks.
    request.markerId = markerId;
    request.online = online;
    processor->StartMarkerRoad(std::move(request));
}

std::shared_ptr<MarkerData> TargetHandlerBase::ShownRecord() {
    if (ContentSpawner* spawner = SceneControl::CurrentSpawner()) {
        // With content of record A live while record B is already current, this gives A; content
        // that is not live or has no record falls through to B.
        if (const BaseLoadedAsset* shown = spawner->CurrentLoaded().TryGet();
            IsLiveContent(shown) && shown->Record()) {
            return shown->Record();
        }
    }
    return UserData::CurrentMarkerData();
}

void TargetHandlerBase::RemoveContent() {
    // The files go of the record the content showed (the current marker without content).
    const std::shared_ptr<MarkerData> record = ShownRecord();
    // The record is taken before this step, since ShownRecord might fall back to the current
    // marker once the content is deactivated.
    if (ContentSpawner* spawner = SceneControl::CurrentSpawner()) {
        spawner->DeactivateCurrentLoaded();
    }
    ContentKinds::RemoveCachedFiles(record);
    SceneControl::ClearMoveTarget();
}

void TargetHandlerBase::ForgetIfCurrent(const std::string& location) {
    // If another handler has claimed the road meanwhile, its claim stays.
    if (UserData::CurrentEventHandler().TryGet() == static_cast<IEventHandler*>(this)) {
        UserData::SetCurrentEventHandler({}, location);
    }
}

} // namespace lumora
