/*
 * Receives deep links and opens the marker that a scanning link names. OnLinkActivated limits the
 * rate: a link is taken at once or held in waiting_ until Update finds the window over. TakeLink
 * parses the query and either ignores the link or passes the marker name on to
 * PostForMarkerDataOnScanning, which stores it in QrContentLoader. SetMarkerDataToUserData then
 * opens the marker in the main scene, or leaves a flag in UserData and sees to it that the app
 * heads there.
 */
#include "qr/DeepLinkControl.h"

#include "context/UserData.h"
#include "platform/device/DeepLinks.h"
#include "platform/device/LinkQuery.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Time.h"
#include "platform/engine/Trace.h"
#include "qr/QrLinkGrammar.h"
#include "tracking/CamfeedSceneControl.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MainSceneControl.h"
#include "tracking/PermissionSceneControl.h"
#include "tracking/QrContentLoader.h"
#include "ui/DebugPanelManager.h"
#include "ui/UIControl.h"

namespace lumora {

// The object has to outlive scene changes, because a link may itself cause one and later links
// still need a listener.
void DeepLinkControl::Awake() {
    Instance = Ref<DeepLinkControl>(this);
    DontDestroyOnLoad(gameObject());
    DeepLinkService::onDeepLinkActivated().AddListener(
        *this,
        [this](const std::string& url, const std::string& query) { OnLinkActivated(url, query); });
}

// The launch link goes through the same window as later ones, so a link arriving right behind it
// waits its turn.
void DeepLinkControl::Start() {
    // The link the viewer was started with arrived before anybody listened.
    const std::string launchLink = DeepLinkService::TakePendingLink();
    if (!launchLink.empty()) {
        OnLinkActivated(launchLink, LinkQuery(launchLink));
    }
}

void DeepLinkControl::OnDestroy() {
    // Instance is cleared only while it still points here, so a newer object that has taken the
    // place keeps it.
    if (Instance.get().TryGet() == this) {
        Instance = Ref<DeepLinkControl>{};
    }
}

void DeepLinkControl::OnLinkActivated(const std::string& url, const std::string& query) {
    // A negative lastTakenAt_ skips the window. For links A, B and C within one window, A is taken
    // at once, B waits, and C replaces B and raises coalesced_ to 1; Update later takes C.
    if (lastTakenAt_ >= 0.0 && Time::timeAsDouble() - lastTakenAt_ < kLinkWindow) {
        if (waiting_) {
            ++coalesced_;
        }
        waiting_ = Link{url, query};
        return;
    }
    // The window is over: this link is the latest, ahead of any still waiting for its frame.
    if (waiting_) {
        ++coalesced_;
        waiting_.reset();
    }
    TakeLink({url, query});
}

void DeepLinkControl::Update() {
    if (!waiting_ || Time::timeAsDouble() - lastTakenAt_ < kLinkWindow) {
        return;
    }
    // Moved into a local first, because TakeLink works on a reference and waiting_ is emptied
    // before the call.
    const Link link = std::move(*waiting_);
    waiting_.reset();
    TakeLink(link);
}

void DeepLinkControl::TakeLink(const Link& link) {
    if (coalesced_ > 0) {
        Debug::Log(GetTypeName() + " " + std::to_string(coalesced_) +
                   " links came too fast and gave way to a later one");
        Trace::Emit("links_coalesced", {{"count", coalesced_}});
        coalesced_ = 0;
    }
    // Set before the link is judged, so an ignored link starts a window as well.
    lastTakenAt_ = Time::timeAsDouble();
    const std::string& url = link.url;
    DebugPanelManager::Debug(GetTypeName() + " On link activated " + url);
    Trace::Emit("link_received", {{"url", url}});
    const ScanningQuery parsed = ParseScanningQuery(link.query);
    markerType.clear();
    markerName = parsed.markerName;
    if (parsed.mentionsScanning) {
        for (const std::string& segment : parsed.segments) {
            DebugPanelManager::Debug(GetTypeName() + " got split : " + segment);
        }
        markerType = parsed.markerType;
        DebugPanelManager::Debug(GetTypeName() + " got m= " + markerType);
        // A scanning link refused here or below leaves QrContentLoader::markerID as it was, unlike
        // a link of another kind, which empties it.
        if (!parsed.OpensMarker()) {
            Trace::Emit("link_ignored",
                        {{"url", url},
                         {"reason", parsed.isScanning ? "no marker name"
                                                      : "the first segment is not q=scanning"}});
            return;
        }
        // The name is posted as the backend knows it: its escapes decoded, after the split.
        std::string name;
        if (!DecodeLinkText(parsed.markerName, name)) {
            Debug::LogWarning(
                GetTypeName() +
                " refused a link whose marker name holds a control character: " + url);
            Trace::Emit("link_ignored",
                        {{"url", url}, {"reason", "the marker name holds a control character"}});
            return;
        }
        // Tested on the decoded name, since a name such as %20 turns out to be blank only after
        // decoding.
        if (IsBlank(name)) {
            Trace::Emit("link_ignored", {{"url", url}, {"reason", "no marker name"}});
            return;
        }
        markerName = name;
        PostForMarkerDataOnScanning();
        return;
    }
    // A link of another kind also drops a marker stored earlier.
    markerName.clear();
    QrContentLoader::markerID = std::string{};
    Trace::Emit("link_ignored", {{"url", url}, {"reason", "not a scanning link"}});
}

void DeepLinkControl::PostForMarkerDataOnScanning() {
    if (markerName.empty()) {
        return;
    }
    QrContentLoader::markerID = markerName;
    // Only the exact text "Online" selects online tracking; an empty type or another spelling
    // means offline.
    QrContentLoader::IsTrackingOffline = markerType != "Online";
    DebugPanelManager::Debug("qr got name " + markerName + " || Is offline type : " +
                             (QrContentLoader::IsTrackingOffline ? "True" : "False"));
    SetMarkerDataToUserData();
}

// Expects QrContentLoader to hold the new marker already, since it passes no name along.
void DeepLinkControl::SetMarkerDataToUserData() {
    auto main = MainSceneControl::Instance.get();
    if (!main) {
        // Set before leaving the current scene, so that the request is in place when the main
        // scene comes up.
        UserData::NeedSpawnQROnDeeplink = true;
        if (auto camfeed = CamfeedSceneControl::camInstance.get()) {
            // No scene is loaded in this branch; leaving the camera feed is left to its own
            // control.
            camfeed->ExitCamFeed();
        } else if (SceneControl::Instance.get().As<PermissionSceneControl>()) {
            // The permission gate loads the main scene once it lets the user in; the main state
            // opens the marker then. Loading it from here would walk past the gate.
            DebugPanelManager::Debug(GetTypeName() + " link waits for the permission gate");
        } else {
            SceneManager::LoadScene("Main");
        }
        return;
    }
    UIControl::EnableLoadingCanvas(true, GetTypeName() + " SetMarkerDataToUserData");
    // A locked object from the earlier marker is cleared before the new marker is set up.
    if (LockContentHandler::isLockNow) {
        if (auto lock = LockContentHandler::Instance.get()) {
            lock->ClearLockObject();
        }
    }
    // The marker is opened right here, so a request left by an earlier link must not stay set and
    // open it a second time.
    UserData::NeedSpawnQROnDeeplink = false;
    main->SetupMarkerFromQrCode();
}

} // namespace lumora
