/*
 * Handles finding and losing an image target that carries an offline marker id. A find must pass
 * both this handler's found flag and UserData::isFindingOfflineMarker, which the handlers share,
 * before it pauses cloud scanning and posts the id. A loss resumes scanning and releases the
 * virtual buttons, then settles the content: at once through SetupLostObj(), or later through an
 * action left with the processor if loading is not over. Each ending has to release the shared
 * flag where it removes content, because a flag left set turns further finds away.
 */
#include "tracking/ImageTargetHandler.h"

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

const std::string kDashes = "------------------------------------------";

// A processor that reports both processing and finished counts as loaded. A true result also means
// that CurrentProcessor() is not null, which the callers rely on when they use it without a test.
bool StillLoading() {
    MarkerDataProcessor* processor = SceneControl::CurrentProcessor();
    return processor && processor->IsProcessing() && !processor->IsFinishedProcessing();
}

} // namespace

void ImageTargetHandler::Start() {
    TargetHandlerBase::Start();
    baseLoadedAsset_ = loadedAsset;
    // Emptied first so that the list holds just the components now on this object, without
    // duplicates.
    VirtualClickTos.clear();
    for (BaseVirtualClickTo* clickTo : gameObject().GetComponents<BaseVirtualClickTo>()) {
        VirtualClickTos.emplace_back(clickTo);
    }
}

void ImageTargetHandler::OnEventTargetFound() {
    DebugPanelManager::Debug(GetTypeName() + " OnTrackingFound() ID : " + offlineMarkerID);
    // Three separate reasons to refuse: another image target has claimed the road, this one
    // already has, or content is locked to the screen. Nothing has been changed at this point, so
    // a refused find needs no undoing.
    if (UserData::isFindingOfflineMarker || found || LockContentHandler::isLockNow) {
        DebugPanelManager::Debug("=========== REJECT MARKER FOUND ===========", Color::red());
        DebugPanelManager::Debug(
            std::string("isFindingOfflineMarker : ") +
                (UserData::isFindingOfflineMarker ? "True" : "False") +
                " || found : " + (found ? "True" : "False") +
                " || isLockNow : " + (LockContentHandler::isLockNow ? "True" : "False"),
            Color::red());
        return;
    }
    found = true;
    UserData::isFindingOfflineMarker = true;
    if (target) {
        target->SetActive(true);
    }
    SetCloudTracking(false, GetTypeName() + " OnEventTargetFound()");
    // The claim made above stands: found and the shared flag remain set until the target is lost,
    // though nothing is posted.
    if (offlineMarkerID.empty()) {
        DebugPanelManager::Error("OnTargetFound : offlineMarkerID is null!!!", &gameObject());
        return;
    }
    PostForRecord(offlineMarkerID, false);
}

// Packs the lost decision, with its two arguments, for the processor to run later. The shared flag
// is cleared outside the test on self: if the handler is gone, the flag must still be released or
// later image targets would be refused.
std::function<void()> ImageTargetHandler::PostponedLost(bool force, bool needCurrentMarker) {
    Ref<ImageTargetHandler> self(this);
    return [self, force, needCurrentMarker] {
        if (self) {
            self->SetupLostObj(force, needCurrentMarker);
        }
        UserData::isFindingOfflineMarker = false;
    };
}

void ImageTargetHandler::OnEventTargetLost(bool force, bool needCurrentMarker) {
    // Also covers targets whose find was refused: their loss must not resume scanning or touch the
    // content of the target that was accepted.
    if (!found) {
        return;
    }
    found = false;
    DebugPanelManager::Debug("DefaultOnTargetLost : " + gameObject().name());
    SetCloudTracking(true, GetTypeName() + " OnEventTargetLost()");
    // With the target out of view, a button held at that moment is let go here instead of staying
    // pressed.
    for (const auto& clickTo : VirtualClickTos) {
        if (clickTo) {
            clickTo->ForceRelease();
        }
    }
    ContentSpawner* spawner = SceneControl::CurrentSpawner();
    MarkerDataProcessor* processor = SceneControl::CurrentProcessor();
    // No content object exists, so there is nothing to lock. The processor is told to abandon its
    // work, and the claim is cleaned up at once.
    const bool deactivated = !spawner || !spawner->CurrentLoaded();
    if (deactivated) {
        if (processor) {
            processor->TriggerEmergencyEvent(GetTypeName(), "Lost on currentloaded is null",
                                             &gameObject());
        }
        ForceDeactivateFoundObj(needCurrentMarker);
        UserData::isFindingOfflineMarker = false;
    }
    // Asked again after the emergency event, which may have changed the processor's state. While
    // loading goes on, the shared flag stays set unless the branch above cleared it, and the
    // postponed action releases it.
    if (StillLoading()) {
        DebugPanelManager::Error(GetTypeName() + " OnEventTargetLost lost while processing!!",
                                 &gameObject());
        processor->OnLostWhileNotLoaded = PostponedLost(force, needCurrentMarker);
        return;
    }
    if (ShownRecord()) {
        SetupLostObj(force, needCurrentMarker);
    } else {
        DebugPanelManager::Error(GetTypeName() + " OnEventTargetLost current marker data is null!!",
                                 &gameObject());
        // Without a marker there was never content: the road already ended above. A decision
        // left waiting would run at the end of the next road and remove that road's content.
        if (processor && !deactivated) {
            processor->OnLostWhileNotLoaded = PostponedLost(force, needCurrentMarker);
        }
    }
}

// Decides between removal and lock. Removal wins if there is no record, the record does not ask
// for a lock, or the loss is forced: LockScreen true with force true still removes. Otherwise the
// content is locked, and a refused lock falls back to removal so that no untracked content is left
// behind.
void ImageTargetHandler::SetupLostObj(bool force, bool needCurrentMarker) {
    const std::shared_ptr<MarkerData> marker = ShownRecord();
    if (!marker || !marker->LockScreen || force) {
        ForceDeactivateFoundObj(needCurrentMarker);
    } else if (StillLoading()) {
        Ref<ImageTargetHandler> self(this);
        // Loading has not ended, so the lock is tried when the processor runs this action. Spawner
        // and lock handler are looked up again at that time, as those of today may no longer be
        // there.
        SceneControl::CurrentProcessor()->OnLostWhileNotLoaded = [self, needCurrentMarker] {
            if (!self) {
                return;
            }
            ContentSpawner* spawner = SceneControl::CurrentSpawner();
            auto lock = LockContentHandler::Instance.get();
            const bool locked = spawner && lock &&
                                lock->LockCurrentTransform(spawner->CurrentLoaded(),
                                                           self->GetTypeName() + " SetupLostObj");
            if (!locked) {
                self->ForceDeactivateFoundObj(needCurrentMarker);
            }
        };
    } else {
        ContentSpawner* spawner = SceneControl::CurrentSpawner();
        auto lock = LockContentHandler::Instance.get();
        const bool locked =
            spawner && spawner->CurrentLoaded() && lock &&
            lock->LockCurrentTransform(spawner->CurrentLoaded(), GetTypeName() + " SetupLostObj");
        if (!locked) {
            ForceDeactivateFoundObj(needCurrentMarker);
        }
    }
    DebugPanelManager::Debug(GetTypeName() + " OnTrackingLost() name : " +
                             (trackable_ ? trackable_->TrackableName : std::string()));
}

// The common end of the removal paths: content goes, the shared flag is released so another image
// target can be accepted, and the handler stops being the current one.
void ImageTargetHandler::ForceDeactivateFoundObj(bool /*needCurrentMarker*/) {
    RemoveContent();
    UserData::isFindingOfflineMarker = false;
    ForgetIfCurrent(GetTypeName() + " ForceDeactivateFoundObj()");
}

// Passes force as true, so the content is removed even if its record asks for a screen lock,
// unlike an ordinary tracking loss. If the target is not claimed, only the log lines result.
void ImageTargetHandler::ForceLostObjectOnError(const std::string& location,
                                                const std::string& errorMsg,
                                                bool needCurrentMarkerData) {
    DebugPanelManager::Error(kDashes, &gameObject());
    DebugPanelManager::Error(GetTypeName() + " force lost from : " + location +
                                 " || ErrorMsg : " + errorMsg,
                             &gameObject());
    DebugPanelManager::Error(kDashes, &gameObject());
    OnEventTargetLost(true, needCurrentMarkerData);
}

} // namespace lumora
