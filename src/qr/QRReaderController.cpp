/*
 * Decides what happens with a decoded QR text. HandleDecodedText asks DetectQRActionInURL whether
 * it is an app code; if so, the marker is already stored in QrContentLoader and the main state is
 * told to show it. Other text goes to a confirm dialog, whose callbacks switch the QRState flags
 * that readers check before they scan or accept results.
 */
#include "qr/QRReaderController.h"

#include "capture/PreviewRecordVideo.h"
#include "context/CaptureRoad.h"
#include "context/UserData.h"
#include "platform/device/NativeDialog.h"
#include "platform/engine/Application.h"
#include "platform/engine/Trace.h"
#include "qr/QrLinkGrammar.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "states/QRState.h"
#include "tracking/LockContentHandler.h"
#include "tracking/QrContentLoader.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void QRReaderController::Awake() {
    Instance = Ref<QRReaderController>(this);
}

void QRReaderController::OnDestroy() {
    if (Instance.get().TryGet() == this) {
        Instance = Ref<QRReaderController>{};
    }
}

bool QRReaderController::DetectQRActionInURL(const std::string& text) {
    const AppQrCode code = ParseAppQrCode(text);
    if (!code.isAppCode) {
        return false;
    }
    DebugPanelManager::Debug("got txt : " + code.markerId);
    // Still an app code, so the caller will not offer it as a link, but the stored marker, the
    // lock and any recording are left alone.
    if (code.markerId.empty()) {
        return true;
    }
    QrContentLoader::IsTrackingOffline = code.isOffline;
    QrContentLoader::markerID = code.markerId;
    if (LockContentHandler::isLockNow) {
        if (auto lock = LockContentHandler::Instance.get()) {
            lock->ClearLockObject();
        }
    }
    // A preview that has finished playing needs no stop.
    if (!CaptureRoad::previewFinishedPlaying) {
        PreviewRecordVideo::StopPreviewVideo();
    }
    if (CaptureRoad::IsRecording) {
        if (auto recorder = CaptureRoad::recorder.get()) {
            Trace::Emit("qr_recording_stopped");
            recorder->StopRecord(false);
        }
    }
    return true;
}

void QRReaderController::HandleDecodedText(const std::string& text, const std::string& location) {
    DebugPanelManager::Debug("Detect result " + text);
    // This call has side effects: it stores the marker and its mode, which
    // DetectShowContentFromDeeplink below relies on.
    const bool appCode = DetectQRActionInURL(text);
    Trace::Emit("qr_code_read", {{"text", text}, {"app_code", appCode}});
    if (appCode) {
        auto mainState = MainSceneStateManager::CurrentState.get().As<MainState>();
        if (!mainState) {
            return; // another state is current: the code is ignored
        }
        // The request and the end of reading are set before the sub-state is ended, so code that
        // runs on that change already sees them.
        UserData::NeedSpawnQROnDeeplink = true;
        QRState::SetReadingQRCode(false);
        if (const Ref<ISubState>& sub = mainState->CurrentSubState()) {
            sub->EndState("");
        }
        DebugPanelManager::Debug("Got markerID : " + QrContentLoader::markerID.get());
        DebugPanelManager::Debug(std::string("Got marker mode : ") +
                                 (QrContentLoader::IsTrackingOffline ? "offline" : "online"));
        mainState->DetectShowContentFromDeeplink();
        return;
    }
    // Raised before the dialog opens: while it is set, AndroidCustomQRReader submits no frames and
    // drops late results. Both callbacks must lower it again; Cancel leaves reading on, so
    // scanning goes on.
    QRState::SetIsShowingQRMsg(true);
    NativeDialog::Confirm(
        "Detect QR code", text, "Cancel", "Go to link", [] { QRState::SetIsShowingQRMsg(false); },
        [text, location] {
            DebugPanelManager::Debug("jump to link");
            Application::OpenURL(text);
            QRState::SetIsShowingQRMsg(false);
            QRState::SetReadingQRCode(false);
            if (auto qr = MainState::GetSubStateByType<QRState>()) {
                qr->EndState(location + " Confirm qr");
            } else {
                DebugPanelManager::Error(location + " Confirm qr is null!!");
            }
        });
}

} // namespace lumora
