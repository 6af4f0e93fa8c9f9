/*
 * Moves a content object under a screen-fixed anchor and later takes it away again, keeping the
 * buttons, the full-screen panel and the shared flags in step. Callers reach the handler through
 * the static Instance that Awake publishes, and pass the content in once it has been shown.
 * Locking first settles whether it may happen, then reparents the content and either hands its
 * video to the panel or resets its pose on the anchor. Releasing undoes the button and panel
 * changes and removes the spawner's content; a refused lock runs that same release.
 */
#include "tracking/LockContentHandler.h"

#include "content/BaseLoadedAsset.h"
#include "content/ContentKinds.h"
#include "content/ContentSpawner.h"
#include "content/ContentTransform.h"
#include "content/FullScreenVideoControl.h"
#include "content/LoadVideo.h"
#include "context/CaptureRoad.h"
#include "context/IEventHandler.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Trace.h"
#include "tracking/MainSceneControl.h"
#include "tracking/SceneControl.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

void SetButtonShown(const Ref<Button>& button, bool shown) {
    if (button) {
        button->gameObject().SetActive(shown);
    }
}

} // namespace

// The main state's QR button, through the main scene's state manager while it is alive.
void LockContentHandler::EnableQRButton(bool enable) {
    if (auto control = MainSceneControl::Instance.get()) {
        if (control->mainSceneStateManager) {
            control->mainSceneStateManager->EnableQRButton(enable);
        }
    }
}

// The lock flag is static and not tied to this object's lifetime, so it is set back here along
// with the button that mirrors it.
void LockContentHandler::Awake() {
    Instance = Ref<LockContentHandler>(this);
    isLockNow = false;
    SetButtonShown(clearLockButton, false);
    if (FullScreenVideoControl* panel = fullScreenVideoControl.TryGet()) {
        panel->Initialize();
    }
}

void LockContentHandler::OnDestroy() {
    // Clears the shared reference only while it still names this object; a handler that has since
    // put itself there in its own Awake keeps its place.
    if (Instance.get() == Ref<LockContentHandler>(this)) {
        Instance = Ref<LockContentHandler>{};
    }
}

bool LockContentHandler::LockCurrentTransform(const Ref<BaseLoadedAsset>& CurrentLoaded,
                                              const std::string& location) {
    // The record the content shows decides how it locks (the current marker without one).
    const BaseLoadedAsset* locked = CurrentLoaded.TryGet();
    const std::shared_ptr<MarkerData> marker =
        IsLiveContent(locked) ? locked->Record() : UserData::CurrentMarkerData();
    // No lock while a recording's preview plays, nor during a recording for a plain video
    // marker (whose lock hands its video to the full-screen panel): the content goes instead.
    const bool previewPlaying = !CaptureRoad::previewFinishedPlaying;
    const ContentKind* kind = ContentKinds::Of(marker);
    // A null kind counts as not full-screen, so such content takes the anchor branch below and a
    // recording does not block it.
    const bool fullScreen = kind && kind->locksIntoFullScreen;
    const bool recordingVideo = CaptureRoad::IsRecording && fullScreen;
    // With the preview finished and a recording running, a kind that locks into full screen is
    // refused, while another kind goes on to lock. An unfinished preview refuses both.
    if (previewPlaying || recordingVideo) {
        DebugPanelManager::Debug(GetTypeName() + " OnLock found IsFinishedPlay : " +
                                 (previewPlaying ? "False" : "True") + " || IsRecording : " +
                                 (CaptureRoad::IsRecording ? "True" : "False") +
                                 " || called from : " + location + " ");
        ClearLockObject();
        return false;
    }
    BaseLoadedAsset* content = CurrentLoaded.TryGet();
    // This check and the next return before anything is changed, so a failure here leaves an
    // earlier lock, its buttons and its content as they were.
    if (!IsLiveContent(content)) {
        DebugPanelManager::Error(
            GetTypeName() +
            " LockCurrentTransform CurrentLoaded is null!! called from : " + location);
        return false;
    }
    if (!onLock) {
        DebugPanelManager::Error(
            GetTypeName() + " LockCurrentTransform onLock is null!! called from : " + location);
        return false;
    }
    content->transform().SetParent(onLock.get(), true);
    isLockNow = true;
    SetButtonShown(rotateButton, false);
    SetButtonShown(clearLockButton, true);
    const std::string type = marker ? marker->MarkerType : std::string();
    DebugPanelManager::Debug("OnLockobj > marker type : " + type + " || called from : " + location);
    if (fullScreen) {
        // The handler's own content object when it has one, as the video panel plays that.
        Ref<BaseLoadedAsset> shown;
        // The spawner's current content is asked for only when there is no handler or the handler
        // has no content object.
        if (IEventHandler* handler = UserData::CurrentEventHandler().TryGet()) {
            shown = handler->GetBaseLoadedAsset();
        }
        if (!shown) {
            if (ContentSpawner* spawner = SceneControl::CurrentSpawner()) {
                shown = spawner->CurrentLoaded();
            }
        }
        video = shown.As<LoadVideo>();
        if (LoadVideo* plain = video.TryGet()) {
            // The plane goes; the same player plays on in the full-screen panel.
            if (ContentTransform* placement = plain->contentTransform.TryGet()) {
                placement->EnableVideoPlane(false);
            }
            if (FullScreenVideoControl* panel = fullScreenVideoControl.TryGet()) {
                panel->PlayVideoOnFullScreen(plain->MainVideoPlayer());
            }
        } else {
            DebugPanelManager::Error(GetTypeName() + " LockCurrentTransform has no video content",
                                     &gameObject());
        }
        IsNeededArrow = false;
        // The plane is hidden: the arrows have nothing on screen to move.
        SceneControl::ClearMoveTarget();
    } else {
        // Exactly on the anchor.
        content->transform().setLocalScale(Vector3(1.0f));
        content->transform().setLocalPosition(Vector3(0.0f));
        content->transform().setLocalRotation(Quaternion(1.0f, 0.0f, 0.0f, 0.0f));
        if (ContentTransform* placement = content->contentTransform.TryGet()) {
            placement->SetupLockContentTransform();
        }
    }
    EnableQRButton(false);
    Trace::Emit("content_locked", {{"kind", content->GetTypeName()},
                                   {"marker", marker ? marker->MarkerName : std::string()},
                                   {"from", location}});
    return true;
}

void LockContentHandler::ClearLockObject() {
    // Kept before the flag is cleared, because the trace at the end reports whether a lock was
    // really held; a refused lock also comes through here, possibly with nothing locked.
    const bool wasLocked = isLockNow;
    isLockNow = false;
    IsNeededArrow = false;
    SetButtonShown(clearLockButton, false);
    SetButtonShown(rotateButton, true);
    // The panel plays the content's own player, so it is closed before the spawner deactivates
    // that content.
    if (FullScreenVideoControl* panel = fullScreenVideoControl.TryGet()) {
        panel->CloseFullScreen();
    }
    if (ContentSpawner* spawner = SceneControl::CurrentSpawner()) {
        spawner->DeactivateCurrentLoaded();
    }
    ContentKinds::RemoveCachedFiles(UserData::CurrentMarkerData());
    EnableQRButton(true);
    SceneControl::ClearMoveTarget();
    // Frees the road for other image targets, which a found target holds through this flag.
    UserData::isFindingOfflineMarker = false;
    Trace::Emit("content_unlocked", {{"was_locked", wasLocked}});
}

} // namespace lumora
