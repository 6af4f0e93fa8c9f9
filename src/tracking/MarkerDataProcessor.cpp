/*
 * Carries one marker through a chain of callbacks rather than a single call.
 * ProcessCurrentMarkerData stores the caller's callbacks and raises the flags, ProcessMarkerData
 * picks the route, StartDownload gives the loader two callbacks, and OnFilesReady gives the
 * spawner two more. Success, a failed download and a failed activation all meet in EndProcessing,
 * which settles the flags and the postponed lost action. The camera-feed route leaves the chain
 * before anything is spawned and ends in a scene load. Initialize has to come first, because it
 * finds the loader that the download needs.
 */
#include "tracking/MarkerDataProcessor.h"

#include "cache/MarkerLoader.h"
#include "content/BaseLoadedAsset.h"
#include "content/ContentSpawner.h"
#include "content/LoadingCanvas.h"
#include "context/CaptureRoad.h"
#include "context/IEventHandler.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Time.h"
#include "platform/engine/Trace.h"
#include "tracking/CamfeedSceneControl.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MainSceneControl.h"
#include "ui/ContentFailure.h"
#include "ui/DebugPanelManager.h"
#include "ui/UIControl.h"

namespace lumora {
namespace {

const std::string kSeparator = "------------------------------------------";

} // namespace

// Looks the loader up once; without it StartDownload only logs and returns. The processor's own
// emergency subscriber is added here, so it runs before those that subscribe after this call.
void MarkerDataProcessor::Initialize() {
    markerLoader = GetComponent<MarkerLoader>();
    if (markerLoader) {
        markerLoader->Initialize();
    } else {
        DebugPanelManager::Error(GetTypeName() + " MarkerLoader is null", &gameObject());
    }
    SubscribeToEmergencyLostEvent([self = Ref<MarkerDataProcessor>(this)] {
        if (!self) {
            return;
        }
        DebugPanelManager::Error("Processor trigger onLostWhileNotLoaded", &self->gameObject());
        // The action is taken out and the member emptied before the call, so it runs at most once
        // and a new action it postpones is kept. The explicit null is needed because a moved-from
        // std::function may still hold something.
        auto action = std::move(self->OnLostWhileNotLoaded);
        self->OnLostWhileNotLoaded = nullptr;
        if (action) {
            action();
        }
    });
}

// Drops the subscribers together with whatever their lambdas hold.
void MarkerDataProcessor::OnDestroy() {
    EmergencyForceLostEvent.clear();
}

void MarkerDataProcessor::SubscribeToEmergencyLostEvent(std::function<void()> action) {
    EmergencyForceLostEvent.push_back(std::move(action));
}

// Runs the subscribers at once, in the order they subscribed. The flag is up only during that
// loop, so a handler called from it can tell an emergency loss from an ordinary one through
// EmergencyEventIsTriggered. The object and the texts serve the log only.
void MarkerDataProcessor::TriggerEmergencyEvent(const std::string& from,
                                                const std::string& errorMsg,
                                                GameObject* triggeredObj) {
    emergencyEventIsTriggered_ = true;
    DebugPanelManager::Error("Triggered emergency lost event from : " + from +
                                 " || reasons : " + errorMsg,
                             triggeredObj);
    // Subscribers may subscribe again while they run: only those present now run.
    const auto subscribers = EmergencyForceLostEvent;
    for (const auto& subscriber : subscribers) {
        // Calling an empty std::function throws, so empty entries are passed over.
        if (subscriber) {
            subscriber();
        }
    }
    emergencyEventIsTriggered_ = false;
    DebugPanelManager::Debug("EmergencyForceLostEvent was performed");
}

// The loaded callback is added to the list, while the error callback replaces the one before, even
// with null. Two calls with A and B before any content is shown leave A and B both waiting, but
// only the second call's error callback. The flags change before ProcessMarkerData, so whatever it
// calls already sees the processor busy.
void MarkerDataProcessor::ProcessCurrentMarkerData(std::function<void()> callback,
                                                   std::function<void()> errorCallback) {
    if (callback) {
        onloadedContent.push_back(std::move(callback));
    }
    isFinishedProcessing_ = false;
    isProcessing_ = true;
    ContentFailure::Clear();
    onErrorLoadContent = std::move(errorCallback);
    ProcessMarkerData();
}

// The loss goes through the current event handler. With no handler the failure is only logged and
// the caller carries on.
void MarkerDataProcessor::ForceLoseCurrentEvent() {
    if (auto handler = UserData::CurrentEventHandler()) {
        handler->ForceLostObjectOnError(GetTypeName() + " ProcessMarkerData",
                                        "Proceed to camfeed scene", true);
    } else {
        DebugPanelManager::Error(GetTypeName() + " ProcessMarkerData couldn't force lost obj cuz "
                                                 "CurrentEventHandler is null!!");
    }
}

void MarkerDataProcessor::ProcessMarkerData() {
    const auto& marker = UserData::CurrentMarkerData();
    DebugPanelManager::Debug("Processing MarkerData ");
    if (!marker) {
        DebugPanelManager::Error(GetTypeName() + " ProcessMarkerData current marker is null!!");
        return;
    }
    // This branch does not return: an AR-head marker that is not a camera-feed one loses its
    // current target and still goes on to the spawn and download below.
    if (marker->IsARHeadContent) {
        ForceLoseCurrentEvent();
    }
    // The camera-feed route spawns and downloads nothing here. The recording is stopped before the
    // switch begins, since its recorder belongs to this scene, and the coroutine does the actual
    // load later.
    if (marker->IsCamfeedContent) {
        StopRecording();
        UIControl::EnableLoadingCanvas(true, GetTypeName() + " ProcessMarkerData");
        ForceLoseCurrentEvent();
        if (auto control = MainSceneControl::Instance.get()) {
            control->SetCloudTracking(false, "Start init camfeed");
        }
        DebugPanelManager::Debug("ProcessMarkerData is camfeed");
        StartCoroutine(OpenCamfeedSceneLater());
        return;
    }
    ContentSpawner* spawner = SceneControl::CurrentSpawner();
    if (!SceneControl::Instance.get() || !spawner) {
        DebugPanelManager::Error(GetTypeName() +
                                 " ProcessMarkerData SceneControl.Instance is null!!!");
        return;
    }
    // The spawn must precede StartDownload, which takes the loading display from the spawner's
    // current content. In the other order the progress texts would miss the new content's display.
    spawner->SpawnLoadedAsset(GetTypeName() + " ProcessMarkerData");
    StartDownload();
}

// Second half of both processing routes; it expects the content object to be spawned already.
void MarkerDataProcessor::StartDownload() {
    if (!markerLoader) {
        DebugPanelManager::Error(GetTypeName() + " MarkerLoader is null", &gameObject());
        return;
    }
    // The loader's progress goes to the loading display of the content just spawned.
    Ref<LoadingCanvas> display;
    if (ContentSpawner* spawner = SceneControl::CurrentSpawner()) {
        if (auto current = spawner->CurrentLoaded()) {
            display = current->LoadingCanvas();
        }
    }
    // The sink is shared by the whole class, so each start redirects the progress texts to the
    // newest display. With no display the texts are dropped.
    MarkerLoader::currentLoadingDisplay = [display](const std::string& message) {
        if (display) {
            display->SetLoadingTextMsg(message);
        }
    };
    // The answer may come after this component is gone, so both callbacks test the reference
    // before they use it.
    Ref<MarkerDataProcessor> self(this);
    markerLoader->LoadMarkerContentsFromBackend(
        [self] {
            if (self) {
                self->OnFilesReady();
            }
        },
        [self] {
            if (self) {
                self->OnDownloadCannotStart();
            }
        });
}

// The spawner is looked up again instead of being kept from the start of the download, because the
// scene's controller may have changed while the files were on their way.
void MarkerDataProcessor::OnFilesReady() {
    ContentSpawner* spawner = SceneControl::CurrentSpawner();
    if (!spawner) {
        DebugPanelManager::Error(GetTypeName() +
                                 " ProcessMarkerData SceneControl.Instance is null!!!");
        return;
    }
    Ref<MarkerDataProcessor> self(this);
    spawner->ActivateCurrentLoaded(
        [self] {
            if (self) {
                self->OnContentShown();
            }
        },
        [self] {
            if (self) {
                self->OnContentFailed();
            }
        });
}

// The loaded callbacks run before EndProcessing, so they come before a postponed lost action that
// is still waiting there.
void MarkerDataProcessor::OnContentShown() {
    DebugPanelManager::Debug(kSeparator);
    DebugPanelManager::Debug(
        "SpawnMarkerContent on LoadMarkerContentsFromBackend callback > ActivateCurrentLoaded "
        "callback");
    DebugPanelManager::Debug(kSeparator);
    Trace::Emit("content_shown", {});
    // Run over a copy: a callback may start another processing that adds to the list.
    const auto callbacks = onloadedContent;
    for (const auto& callback : callbacks) {
        if (callback) {
            callback();
        }
    }
    EndProcessing();
}

// The error callback runs while the spawned content still exists; only then is the content
// deactivated. EndProcessing afterwards empties the list of loaded callbacks without running them.
void MarkerDataProcessor::OnDownloadCannotStart() {
    DebugPanelManager::Error("SpawnMarkerContent on LoadMarkerContentsFromBackend error callback");
    if (onErrorLoadContent) {
        onErrorLoadContent();
    }
    if (ContentSpawner* spawner = SceneControl::CurrentSpawner()) {
        spawner->DeactivateCurrentLoaded();
    }
    DebugPanelManager::Error(GetTypeName() + " Deactivating currentLoaded");
    EndProcessing();
}

void MarkerDataProcessor::OnContentFailed() {
    // Whatever the content left half-made goes with it, and the road ends, so that seeing the
    // marker again tries again.
    DebugPanelManager::Error(GetTypeName() + " ActivateCurrentLoaded failed");
    if (onErrorLoadContent) {
        onErrorLoadContent();
    }
    if (ContentSpawner* spawner = SceneControl::CurrentSpawner()) {
        spawner->DeactivateCurrentLoaded();
    }
    EndProcessing();
}

// Common end of success and failure. The flags change before the postponed action runs, so code it
// reaches sees the processing as finished. If the target is lost halfway through a download, for
// example, the stored action waits until the files are activated or have failed, and runs here.
void MarkerDataProcessor::EndProcessing() {
    // A copy is called, so the running function stays alive even if it assigns the member.
    auto postponed = OnLostWhileNotLoaded;
    isFinishedProcessing_ = true;
    isProcessing_ = false;
    if (postponed) {
        postponed();
    }
    OnLostWhileNotLoaded = nullptr;
    onloadedContent.clear();
}

// Spawns and downloads the current marker without the AR-head and camera-feed branches of
// ProcessMarkerData. The caller's callback is wrapped in one list entry that OnContentShown runs,
// so a failure never reaches it.
void MarkerDataProcessor::ProcessMarkerOnCustomScene(std::function<void()> callback,
                                                     bool needLockOnScreen) {
    if (!UserData::CurrentMarkerData()) {
        DebugPanelManager::Error("ProcessMarkerOnCustomScene() current marker is null!!!");
        return;
    }
    Ref<MarkerDataProcessor> self(this);
    onloadedContent.push_back([self, callback = std::move(callback), needLockOnScreen] {
        if (!self) {
            return;
        }
        DebugPanelManager::Debug(kSeparator);
        DebugPanelManager::Debug(self->GetTypeName() +
                                 " On ProcessMarkerOnCustomScene loadedContent callback");
        DebugPanelManager::Debug(kSeparator);
        // The lock comes before the caller's callback, which therefore finds the content already
        // locked when both the lock handler and the spawner exist.
        if (needLockOnScreen) {
            ContentSpawner* spawner = SceneControl::CurrentSpawner();
            if (auto lock = LockContentHandler::Instance.get(); lock && spawner) {
                lock->LockCurrentTransform(spawner->CurrentLoaded(),
                                           self->GetTypeName() + " ProcessMarkerOnCustomScene");
            } else {
                DebugPanelManager::Error(self->GetTypeName() +
                                         " ProcessMarkerOnCustomScene LockContentHandler is null");
            }
        }
        // The flags are settled before the callback, so the caller sees finished processing,
        // although EndProcessing has yet to run.
        self->isFinishedProcessing_ = true;
        self->isProcessing_ = false;
        if (callback) {
            callback();
        }
        // Emptying the member here keeps EndProcessing, which follows in the same pass, from
        // running this action a second time.
        auto postponed = std::move(self->OnLostWhileNotLoaded);
        self->OnLostWhileNotLoaded = nullptr;
        if (postponed) {
            postponed();
        }
    });
    ContentSpawner* spawner = SceneControl::CurrentSpawner();
    if (!spawner) {
        DebugPanelManager::Error(GetTypeName() +
                                 " ProcessMarkerData SceneControl.Instance is null!!!");
        return;
    }
    spawner->SpawnLoadedAsset(GetTypeName() + " ProcessMarkerOnCustomScene");
    StartDownload();
}

Task<> MarkerDataProcessor::OpenCamfeedSceneLater() {
    // The deadline counts from the end of this pause. Started at 20.0 s, it falls at about 30.5 s:
    // a recording that finishes at 23 s lets the switch go on then, and one that never finishes
    // holds it until 30.5 s. With no recording the second wait is over at once.
    co_await WaitForSeconds{0.5};
    // A recording stopped for the switch is copied to the gallery once its file is written, by
    // this scene's recorder, which goes with the scene: the switch waits for the file (bounded,
    // for a recorder that never reports).
    const double until = Time::timeAsDouble() + kRecordingWaitSeconds;
    co_await WaitUntil{
        [until] { return !CaptureRoad::IsRecording.get() || Time::timeAsDouble() >= until; }};
    // The flag is static and would otherwise carry over into the next scene.
    UserData::isFindingOfflineMarker = false;
    CamfeedSceneControl::LoadCamfeedScene();
}

void MarkerDataProcessor::StopRecording() {
    // A running recording is stopped and saved at once: the gallery copy is made when the file
    // is ready.
    if (!CaptureRoad::IsRecording.get()) {
        return;
    }
    // Stopping comes before saving; without a recorder neither is asked for.
    if (auto recorder = CaptureRoad::recorder.get()) {
        recorder->StopRecord(true);
        recorder->SaveCurrentVideo();
    }
}

} // namespace lumora
