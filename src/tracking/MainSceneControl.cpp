#include "tracking/MainSceneControl.h"

#include "backend/MarkerDataPoster.h"
#include "content/ContentSpawner.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Application.h"
#include "platform/engine/Trace.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MarkerDataProcessor.h"
#include "tracking/QrContentLoader.h"
#include "ui/DebugPanelManager.h"
#include "ui/UIControl.h"

namespace lumora {

void MainSceneControl::Awake() {
    // Set before the common set-up: the parts it initialises subscribe to main-scene events
    // only when they find this controller.
    Instance = Ref<MainSceneControl>(this);
    SceneControl::Awake();
    // Only the main scene removes content and stops the waiting posts on the emergency lost
    // event; the pipeline's own listener came first.
    if (markerDataProcessor) {
        if (contentSpawner) {
            // The spawner is captured as a Ref and tested when the event fires, so the listener
            // does not depend on this controller still being there.
            markerDataProcessor->SubscribeToEmergencyLostEvent([spawner = contentSpawner] {
                if (spawner) {
                    spawner->DeactivateCurrentLoaded();
                }
            });
        }
        // Subscribed separately from the spawner's listener, so waiting posts are stopped even in
        // a scene without a spawner.
        markerDataProcessor->SubscribeToEmergencyLostEvent([] {
            if (auto poster = MarkerDataPoster::Instance.get()) {
                poster->StopAllPosting();
            }
        });
    }
    if (mainSceneStateManager) {
        mainSceneStateManager->InitializeStates();
    } else {
        DebugPanelManager::Error(GetTypeName() + " MainSceneStateManager is null", &gameObject());
    }
    // Comes last, so the listeners and states are in place before scanning can deliver a target.
    SetCloudTracking(true, GetTypeName() + " Awake()");
}

void MainSceneControl::OnDestroy() {
    SceneControl::OnDestroy();
    // Emptied after the base teardown, so code run by that teardown can still find the controller.
    Instance = Ref<MainSceneControl>{};
}

void MainSceneControl::OnApplicationFocus(bool hasFocus) {
    SetCloudTracking(hasFocus, GetTypeName() + " On ApplicationFocus()");
}

void MainSceneControl::SetCloudTracking(bool isTracking, const std::string& location) {
    const std::string dashes = "------------------------------------------";
    DebugPanelManager::Debug(dashes, Color::yellow());
    DebugPanelManager::Debug(std::string("SetCloudTracking ") + (isTracking ? "True" : "False") +
                                 " from : " + location,
                             Color::yellow());
    DebugPanelManager::Debug(dashes, Color::yellow());
    // While either QR flag is set the request is logged and dropped, not remembered. A call with
    // true during QR reading leaves scanning as it is, so scanning has to be requested again once
    // the flag is cleared.
    if (qrReadingHoldsCamera || qrShowingHoldsCamera) {
        return;
    }
    if (!cloudBehave) {
        DebugPanelManager::Error(GetTypeName() + " cloudBehave is null", &gameObject());
        return;
    }
    cloudBehave->SetScanning(isTracking);
}

void MainSceneControl::GoToURL(const std::string& url) {
    Application::OpenURL(url);
}

void MainSceneControl::SetupMarkerFromQrCode() {
    Trace::Emit("qr_marker_requested", {{"marker", QrContentLoader::markerID.get()},
                                        {"offline", QrContentLoader::IsTrackingOffline.get()}});
    if (!MarkerDataPoster::Instance.get()) {
        DebugPanelManager::Error(GetTypeName() + " MarkerDataPoster is null", &gameObject());
        return;
    }
    if (!markerDataProcessor) {
        DebugPanelManager::Error(GetTypeName() + " MarkerDataProcessor is null", &gameObject());
        return;
    }
    // The code's road: its post, then the record made current and shown locked. A code or link
    // naming a marker with no usable record ends with the reason on the status line, the
    // loading display gone and the screen taking taps again.
    MarkerRequest request = CodeRoad();
    request.markerId = QrContentLoader::markerID;
    request.online = !QrContentLoader::IsTrackingOffline;
    markerDataProcessor->StartMarkerRoad(std::move(request));
}

MarkerRequest MainSceneControl::CodeRoad() {
    Ref<MainSceneControl> self(this);
    MarkerRequest request;
    request.fromCode = true;
    request.onShown = [self] {
        if (self) {
            self->OnQrContentShown();
        }
    };
    request.onFailed = [self] {
        // Nothing to lock: the loading display goes, the status line says why.
        if (self) {
            UIControl::EnableLoadingCanvas(false, self->GetTypeName() + " SetMarkerDataToUserData");
        }
    };
    return request;
}

void MainSceneControl::SetMarkerDataToUserData(std::shared_ptr<MarkerData> data) {
    if (!data) {
        return;
    }
    MarkerDataProcessor::SetCurrentMarkerData(data);
    if (markerDataProcessor) {
        MarkerRequest request = CodeRoad();
        markerDataProcessor->ProcessMarker(std::move(data), std::move(request.onShown),
                                           std::move(request.onFailed));
    }
    UserData::NeedSpawnQROnDeeplink = false;
}

// Content opened from a QR code or link has no tracked target: it is shown locked.
void MainSceneControl::OnQrContentShown() {
    UIControl::EnableLoadingCanvas(false, GetTypeName() + " SetMarkerDataToUserData");
    // Without a spawner an empty Ref is passed, for which LockCurrentTransform returns false. A
    // successful lock also keeps found targets from replacing this content.
    if (auto lock = LockContentHandler::Instance.get()) {
        lock->LockCurrentTransform(contentSpawner ? contentSpawner->CurrentLoaded()
                                                  : Ref<BaseLoadedAsset>{},
                                   GetTypeName() + " SetMarkerDataToUserData");
    } else {
        DebugPanelManager::Error(GetTypeName() + " LockContentHandler is null", &gameObject());
    }
    // Emptied once the content has been shown, so the same id is not taken for a new request. The
    // failure callback leaves it in place.
    if (!QrContentLoader::markerID.get().empty()) {
        QrContentLoader::markerID = std::string{};
    }
}

} // namespace lumora
