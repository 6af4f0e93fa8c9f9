#include "tracking/MarkerDataProcessor.h"

#include "backend/MarkerDataPoster.h"
#include "cache/AssetDirectory.h"
#include "cache/MarkerLoader.h"
#include "content/BaseLoadedAsset.h"
#include "content/ContentKinds.h"
#include "content/ContentSpawner.h"
#include "content/LoadingCanvas.h"
#include "context/CaptureRoad.h"
#include "context/IEventHandler.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Debug.h"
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
        auto action = std::move(self->OnLostWhileNotLoaded);
        self->OnLostWhileNotLoaded = nullptr;
        if (action) {
            action();
        }
        // A road still waiting for its record goes with its post.
        if (self) {
            self->StopFetchingRoads();
        }
    });
}

void MarkerDataProcessor::OnDestroy() {
    EmergencyForceLostEvent.clear();
    fetching_.clear(); // their tasks end with this component
}

void MarkerDataProcessor::StopFetchingRoads() {
    auto fetching = std::move(fetching_);
    fetching_.clear();
    for (FetchingRoad& road : fetching) {
        DebugPanelManager::Error(GetTypeName() + " stops a road still waiting for its record");
        StopCoroutine(road.task);
        if (road.onStopped) {
            road.onStopped(); // a code's loading display goes with its road
        }
    }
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

void MarkerDataProcessor::SetCurrentMarkerData(const std::shared_ptr<MarkerData>& data) {
    if (!data) {
        return;
    }
    // Paths, folders and the tag file come first: a file-system error leaves the marker that
    // was current before.
    AssetDirectory::SetupPathData(*data);
    UserData::PublishCurrentMarker(data);
    const ContentKind* kind = ContentKinds::Of(data);
    if (!kind || kind->viewCounted) {
        if (auto poster = MarkerDataPoster::Instance.get()) {
            poster->PostMarkerViewCount(data->BackendMarkerID);
        }
    }
}

void MarkerDataProcessor::SetCurrentMarkerDataAndProcess(const std::shared_ptr<MarkerData>& data) {
    if (!data) {
        return;
    }
    DebugPanelManager::Debug("SetCurrentMarkerDataProcess with marker name : " + data->MarkerName);
    SetCurrentMarkerData(data);
    if (MarkerDataProcessor* processor = SceneControl::CurrentProcessor()) {
        processor->ProcessMarker(data, nullptr, nullptr);
    }
}

void MarkerDataProcessor::OnRecordFailed() {
    // An image target that found no record no longer holds the road for the others; the
    // target itself stays claimed while it is in view, so it is not posted again every frame.
    UserData::isFindingOfflineMarker = false;
    UIControl::EnableLoadingCanvas(false, "MarkerDataProcessor OnRecordFailed");
}

bool MarkerDataProcessor::IsCurrentRecord(const std::shared_ptr<MarkerData>& marker) {
    return marker && UserData::CurrentMarkerData().get() == marker.get();
}

void MarkerDataProcessor::StartMarkerRoad(MarkerRequest request) {
    const std::uint64_t number = ++requests_;
    std::function<void()> onStopped = request.onFailed;
    Coroutine road = StartCoroutine(FoundRoad(number, std::move(request)));
    if (road) {
        fetching_.push_back(FetchingRoad{number, road, std::move(onStopped)});
    }
}

Task<> MarkerDataProcessor::FoundRoad(std::uint64_t request, MarkerRequest marker) {
    MarkerDataPoster* poster = MarkerDataPoster::Instance.get().get();
    if (!poster) {
        DebugPanelManager::Error(GetTypeName() + " MarkerDataPoster is null", &gameObject());
        co_return;
    }
    MarkerFetch fetch =
        co_await poster->FetchMarkerRecord(marker.online, marker.markerId, "scanning");
    Coroutine self;
    for (auto it = fetching_.begin(); it != fetching_.end(); ++it) {
        if (it->request == request) {
            self = it->task;
            fetching_.erase(it);
            break;
        }
    }
    if (request != requests_) {
        // A newer road was asked for while this record came: the newer one keeps the screen,
        // and what this road's caller showed is the newer road's now.
        DebugPanelManager::Error(GetTypeName() + " the record of " + marker.markerId +
                                 " came after a newer road began; it gives way");
        co_return;
    }
    if (fetch.stopped) {
        // Its post was stopped (a capture or share post of its kind, the poster's end): nothing
        // comes, and the road is free for the next marker as after a post without a record.
        OnRecordFailed();
        co_return;
    }
    if (!fetch.record) {
        if (auto now = MarkerDataPoster::Instance.get()) {
            now->ReportNoRecord(fetch, marker.markerId, OnRecordFailed);
        }
        co_return;
    }
    // From here on the record travels as a value.
    std::shared_ptr<MarkerData> record = std::move(fetch.record);
    MarkerDataPoster::LogRecordHandedOn();
    if (!marker.fromCode) {
        DebugPanelManager::Debug("SetCurrentMarkerDataProcess with marker name : " +
                                 record->MarkerName);
    }
    if (!MakeCurrent(record)) {
        OnRecordFailed();
        co_return;
    }
    BeginProcessing(std::move(marker.onShown), std::move(marker.onFailed));
    if (marker.fromCode) {
        UserData::NeedSpawnQROnDeeplink = false;
    }
    ++requests_;
    // This task is the processing road now: the one under way gives way to it.
    if (road_ != self) {
        StopCoroutine(road_);
    }
    road_ = self;
    ++roadNumber_;
    co_await Road(std::move(record), false);
}

bool MarkerDataProcessor::MakeCurrent(const std::shared_ptr<MarkerData>& record) {
    try {
        SetCurrentMarkerData(record);
        return true;
    } catch (const std::exception& error) {
        // The marker's folders cannot be made (a file in the way, a folder without the right to
        // write): the marker that was current stays, and the person hears why.
        Debug::LogError(GetTypeName() + ": " + record->MarkerName +
                        " cannot be made current: " + error.what());
        ContentFailure::Report(ContentFailure::Kind::DownloadFailed, record->MarkerName,
                               std::string("its cache folder cannot be made ready: ") +
                                   error.what());
        return false;
    }
}

void MarkerDataProcessor::BeginProcessing(std::function<void()> callback,
                                          std::function<void()> errorCallback) {
    if (callback) {
        onloadedContent.push_back(std::move(callback));
    }
    isFinishedProcessing_ = false;
    isProcessing_ = true;
    ContentFailure::Clear();
    onErrorLoadContent = std::move(errorCallback);
    DebugPanelManager::Debug("Processing MarkerData ");
}

void MarkerDataProcessor::ProcessCurrentMarkerData(std::function<void()> callback,
                                                   std::function<void()> errorCallback) {
    ProcessMarker(UserData::CurrentMarkerData(), std::move(callback), std::move(errorCallback));
}

void MarkerDataProcessor::ProcessMarker(std::shared_ptr<MarkerData> marker,
                                        std::function<void()> callback,
                                        std::function<void()> errorCallback) {
    BeginProcessing(std::move(callback), std::move(errorCallback));
    if (!marker) {
        DebugPanelManager::Error(GetTypeName() + " ProcessMarkerData current marker is null!!");
        return;
    }
    StartRoad(std::move(marker), false);
}

void MarkerDataProcessor::ProcessMarkerOnCustomScene(std::function<void()> callback,
                                                     bool needLockOnScreen) {
    const auto& marker = UserData::CurrentMarkerData();
    if (!marker) {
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
        self->isFinishedProcessing_ = true;
        self->isProcessing_ = false;
        if (callback) {
            callback();
        }
        auto postponed = std::move(self->OnLostWhileNotLoaded);
        self->OnLostWhileNotLoaded = nullptr;
        if (postponed) {
            postponed();
        }
    });
    StartRoad(marker, true);
}

void MarkerDataProcessor::StartRoad(std::shared_ptr<MarkerData> marker, bool customScene) {
    ++requests_; // a road still fetching its record gives way to this one
    StopCoroutine(road_);
    ++roadNumber_;
    road_ = StartCoroutine(Road(std::move(marker), customScene));
}

Task<> MarkerDataProcessor::Road(std::shared_ptr<MarkerData> marker, bool customScene) {
    if (!customScene) {
        if (marker->IsARHeadContent) {
            ForceLoseCurrentEvent();
        }
        if (marker->IsCamfeedContent) {
            StopRecording();
            UIControl::EnableLoadingCanvas(true, GetTypeName() + " ProcessMarkerData");
            ForceLoseCurrentEvent();
            if (auto control = MainSceneControl::Instance.get()) {
                control->SetCloudTracking(false, "Start init camfeed");
            }
            DebugPanelManager::Debug("ProcessMarkerData is camfeed");
            // The flags keep their values until the scene goes.
            co_await OpenCamfeedSceneLater();
            co_return;
        }
    }
    ContentSpawner* spawner = SceneControl::CurrentSpawner();
    if (!spawner || !markerLoader) {
        DebugPanelManager::Error(GetTypeName() +
                                 " ProcessMarkerData SceneControl.Instance is null!!!");
        co_return;
    }
    // The kind is looked up once; the spawner refuses a type it does not know, saying why.
    const ContentKind* kind = ContentKinds::Of(marker);
    if (!spawner->SpawnLoadedAsset(marker, GetTypeName() + " ProcessMarkerData") || !kind) {
        OnContentFailed();
        co_return;
    }
    // The loader's progress goes to the loading display of the content just spawned, until the
    // content shows.
    const Ref<BaseLoadedAsset> content = spawner->CurrentLoaded();
    Ref<LoadingCanvas> display;
    if (content) {
        display = content->LoadingCanvas();
    }
    MarkerLoader::currentLoadingDisplay = [display](const std::string& message) {
        if (display) {
            display->SetLoadingTextMsg(message);
        }
    };
    const bool ready = co_await markerLoader->PrepareFiles(marker, kind->files);
    if (!IsCurrentRecord(marker)) {
        // A newer record took the screen while the files came: this road gives way quietly.
        // Only its own content object goes; the newer record's stays.
        DebugPanelManager::Error(GetTypeName() + " " + marker->MarkerName +
                                 " is no longer the current marker");
        MarkerLoader::currentLoadingDisplay = std::function<void(const std::string&)>{};
        ContentSpawner* now = SceneControl::CurrentSpawner();
        if (now && content && now->CurrentLoaded() == content) {
            now->DeactivateCurrentLoaded();
        }
        EndProcessing();
        co_return;
    }
    if (!ready) {
        MarkerLoader::currentLoadingDisplay = std::function<void(const std::string&)>{};
        OnDownloadCannotStart();
        co_return;
    }
    // The spawner shows the content; the road ends in the same step as the content reports
    // shown or failed, so what follows the showing (the caller's callbacks, a postponed lost)
    // sees it at once. The task watches meanwhile for content removed before it showed.
    auto ended = std::make_shared<bool>(false);
    StartShowing(ended);
    // A named awaitable: a braced temporary holding shared state is mishandled in a coroutine.
    const WaitUntil settled{
        [ended, content] { return *ended || !IsLiveContent(content.TryGet()); }};
    co_await settled;
    if (!*ended) {
        *ended = true;
        MarkerLoader::currentLoadingDisplay = std::function<void(const std::string&)>{};
        OnContentFailed();
    }
}

// Outside the task: the callbacks are made in a plain function, not in the coroutine's frame.
void MarkerDataProcessor::StartShowing(std::shared_ptr<bool> ended) {
    ContentSpawner* spawner = SceneControl::CurrentSpawner();
    if (!spawner) {
        return;
    }
    const Ref<MarkerDataProcessor> self(this);
    const std::uint64_t road = roadNumber_;
    auto end = [self, road, ended](bool shown) {
        if (!self || self->roadNumber_ != road || *ended) {
            return; // a road stopped meanwhile, or already ended
        }
        *ended = true;
        MarkerLoader::currentLoadingDisplay = std::function<void(const std::string&)>{};
        if (shown) {
            self->OnContentShown();
        } else {
            self->OnContentFailed();
        }
    };
    spawner->ActivateCurrentLoaded([end] { end(true); }, [end] { end(false); });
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

void MarkerDataProcessor::OnDownloadCannotStart() {
    DebugPanelManager::Error("SpawnMarkerContent on LoadMarkerContentsFromBackend error callback");
    if (onErrorLoadContent) {
        onErrorLoadContent();
    }
    if (ContentSpawner* spawner = SceneControl::CurrentSpawner()) {
        spawner->DeactivateCurrentLoaded();
    }
    DebugPanelManager::Error(GetTypeName() + " Deactivating currentLoaded");
    // The image target that started it no longer holds the road for the others.
    UserData::isFindingOfflineMarker = false;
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
    // The image target that started it no longer holds the road for the others.
    UserData::isFindingOfflineMarker = false;
    EndProcessing();
}

// The one place a road ends, however it ends.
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
