/*
 * Handles finding and losing a target recognised by the cloud. A find claims the target through
 * the found flag, pauses cloud scanning and posts the target's name; a loss resumes scanning and
 * then decides what becomes of the content. That decision is made at once when loading is over, or
 * handed to the processor as OnLostWhileNotLoaded when it is not. Content is either locked to the
 * screen or removed.
 */
#include "tracking/CloudTargetHandler.h"

#include "backend/MarkerDataPoster.h"
#include "content/BaseLoadedAsset.h"
#include "content/ContentKinds.h"
#include "content/ContentSpawner.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MainSceneControl.h"
#include "tracking/MarkerDataProcessor.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

// Returns false both when the spawner or lock handler is absent and when the lock is refused, so
// callers treat all of these as "not locked" and go on to remove the content.
bool Lock(const std::string& location) {
    ContentSpawner* spawner = SceneControl::CurrentSpawner();
    auto lock = LockContentHandler::Instance.get();
    return spawner && lock && lock->LockCurrentTransform(spawner->CurrentLoaded(), location);
}

} // namespace

void CloudTargetHandler::OnEventTargetFound() {
    MarkerDataProcessor* processor = SceneControl::CurrentProcessor();
    const bool processing = processor && processor->IsProcessing();
    // One marker at a time: a find is ignored while this target is already claimed, content is
    // locked, or the processor is busy. The log names only the first two, so a rejection that
    // prints False for both came from the processor.
    if (found || LockContentHandler::isLockNow || processing) {
        DebugPanelManager::Debug(
            std::string("Cloud OnTargetFound reject >> found : ") + (found ? "True" : "False") +
                " || islockNow : " + (LockContentHandler::isLockNow ? "True" : "False"),
            Color::red());
        return;
    }
    found = true;
    trackableName = trackable_ ? trackable_->TrackableName : std::string();
    if (target) {
        target->SetActive(true);
    }
    DebugPanelManager::Debug("Cloud OnTargetFound : " + trackableName);
    SetCloudTracking(false, GetTypeName() + " OnEventTargetFound()");
    if (trackableName.empty()) {
        return; // nothing to post; claimed until the target is lost
    }
    PostForRecord(trackableName, true);
}

void CloudTargetHandler::OnEventTargetLost(bool /*force*/, bool /*needCurrentMarker*/) {
    // A loss without an accepted find must change nothing, or a rejected target could switch
    // scanning on under the marker that holds the road.
    if (!found) {
        return;
    }
    SetCloudTracking(true, GetTypeName() + " OnEventTargetLost()");
    found = false;
    DebugPanelManager::Debug("Cloud DefaultOnTargetLost : " + trackableName);
    ContentSpawner* spawner = SceneControl::CurrentSpawner();
    MarkerDataProcessor* processor = SceneControl::CurrentProcessor();
    if ((!spawner || !IsLiveContent(spawner->CurrentLoaded().TryGet())) && processor) {
        // No content object: the postponed action, the removal and the waiting posts go; the
        // usual lost steps follow.
        processor->TriggerEmergencyEvent(GetTypeName(), "Lost on currentloaded is null",
                                         &gameObject());
    }
    // Tested after the emergency event above, so the answer reflects what that event left running.
    // Content still loading cannot be locked yet.
    if (processor && processor->IsProcessing() && !processor->IsFinishedProcessing()) {
        processor->OnLostWhileNotLoaded = PostponedLost();
        return;
    }
    // Locked only if the record asks for it. A missing record, LockScreen off or a refused lock
    // all lead to the removal below.
    const std::shared_ptr<MarkerData> marker = ShownRecord();
    if (marker && marker->LockScreen && Lock(GetTypeName() + " OnEventTargetLost")) {
        return; // stays the current event handler while its content is locked
    }
    RemoveContent();
    ForgetIfCurrent(GetTypeName() + " OnEventTargetLost()");
}

// The action may run long after this call, so it holds a reference to the handler and does nothing
// if the handler has gone by then.
std::function<void()> CloudTargetHandler::PostponedLost() {
    Ref<CloudTargetHandler> self(this);
    return [self] {
        if (!self) {
            return;
        }
        // Shown after its target was lost: locked whatever the record says, removed if refused.
        if (!Lock(self->GetTypeName() + " SetupLostObj")) {
            self->RemoveContent();
        }
        self->ForgetIfCurrent(self->GetTypeName() + " SetupLostObj");
    };
}

// Logs the reason, then takes the ordinary lost path, so an error on a target that is not claimed
// is logged and has no further effect.
void CloudTargetHandler::ForceLostObjectOnError(const std::string& location,
                                                const std::string& errorMsg,
                                                bool needCurrentMarkerData) {
    DebugPanelManager::Error(GetTypeName() + " force lost from : " + location +
                                 " || ErrorMsg : " + errorMsg,
                             &gameObject());
    OnEventTargetLost(false, needCurrentMarkerData);
}

} // namespace lumora
