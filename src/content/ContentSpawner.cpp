/*
 * Puts the content object for a marker record into the scene and keeps a reference to it in
 * currentLoaded. SpawnLoadedAsset first tries to reuse the object the tracking handler already
 * holds; otherwise SpawnNewByType makes one from the template of the record's kind.
 * ActivateCurrentLoaded then starts that object, and DeactivateCurrentLoaded clears it and drops
 * the reference. A spawn has to come before the activation, which fails at once when there is no
 * live content.
 */
#include "content/ContentSpawner.h"

#include "content/BaseLoadedAsset.h"
#include "content/ContentKinds.h"
#include "context/IEventHandler.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Trace.h"
#include "ui/ContentFailure.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void ContentSpawner::Initialize() {
    // Nothing to set up of its own: the main scene's controller connects the spawner to the
    // pipeline's emergency lost event.
}

void ContentSpawner::SpawnLoadedAsset(const std::string& location) {
    // With no current record this does nothing.
    SpawnLoadedAsset(UserData::CurrentMarkerData(), location);
}

// False means that no content was placed or made, and currentLoaded is then left as it was.
bool ContentSpawner::SpawnLoadedAsset(const std::shared_ptr<MarkerData>& marker,
                                      const std::string& location) {
    if (!marker) {
        return false;
    }
    DebugPanelManager::Debug(GetTypeName() + " SpawnLoadedAsset() type : " + marker->MarkerType +
                             " from : " + location);
    IEventHandler* handler = UserData::CurrentEventHandler().TryGet();
    // Online records skip the reuse and go on to a new object, as does any record while there is
    // no handler.
    if (marker->MarkerMode != "online" && handler) {
        // The object placed on the image target, or the one spawned there on an earlier visit.
        Ref<BaseLoadedAsset> placed = handler->GetBaseLoadedAsset();
        if (IsLiveContent(placed.TryGet())) {
            currentLoaded = placed;
            // Reuse only hands over the new record: parent, pose and Init are left alone, unlike
            // for a newly made object.
            placed->SetRecord(marker);
            Trace::Emit("content_spawned", {{"kind", placed->GetTypeName()},
                                            {"marker", marker->MarkerName},
                                            {"placed", true}});
            return true;
        }
    }
    return SpawnNewByType(marker);
}

// Checks the kind, then its template, then the made object, and moves currentLoaded only after all
// three have passed.
bool ContentSpawner::SpawnNewByType(const std::shared_ptr<MarkerData>& marker) {
    const std::string& markerType = marker->MarkerType;
    IEventHandler* handler = UserData::CurrentEventHandler().TryGet();
    const ContentKind* kind = ContentKinds::Find(markerType);
    if (!kind) {
        const std::string error = "There's no support for type : " + markerType;
        ContentFailure::Report(ContentFailure::Kind::UnusableRecord, marker->MarkerName,
                               ContentKinds::RefusalReason(markerType));
        // With a handler the marker is dropped along with the message; without one the debug panel
        // is the place left to show it.
        if (handler) {
            handler->ForceLostObjectOnError(GetTypeName() + " SpawnLoaded()", error, false);
        } else {
            DebugPanelManager::Error(error, &gameObject());
        }
        return false;
    }
    // Three cases end as "no template": a kind without the function, which would throw if called
    // empty, a function that returns null, and a template that is itself empty.
    const Template* source = kind->templateOf ? kind->templateOf(*this) : nullptr;
    if (!source || !*source) {
        DebugPanelManager::Error(GetTypeName() + " has no template for type : " + markerType,
                                 &gameObject());
        ContentFailure::Report(ContentFailure::Kind::UnusableRecord, marker->MarkerName,
                               "this viewer has no template for content type \"" + markerType +
                                   "\"");
        return false;
    }
    GameObject& made = Instantiate(*source, nullptr);
    auto* asset = made.GetComponent<BaseLoadedAsset>();
    // Whether a template carries a loaded asset is seen only on the made object, so a useless one
    // has to be destroyed again here.
    if (!asset) {
        DebugPanelManager::Error(GetTypeName() + " template " + source->name +
                                     " carries no loaded asset",
                                 &gameObject());
        ContentFailure::Report(ContentFailure::Kind::UnusableRecord, marker->MarkerName,
                               "the template for content type \"" + markerType +
                                   "\" makes no content");
        Object::Destroy(made);
        return false;
    }
    // An earlier content object still in the scene stays there; only the reference moves.
    currentLoaded = asset;
    asset->isSpawned = true;
    asset->SetRecord(marker);
    if (handler) {
        // Handing the object to the handler is what lets a later visit find it through
        // GetBaseLoadedAsset.
        handler->SetBaseLoadedAsset(currentLoaded);
        if (Ref<Transform> target = handler->TargetTransform()) {
            made.transform().SetParent(target.get(), false);
        }
    }
    // Set after the parenting, so that scale, position and rotation count from the image target
    // when there is one.
    made.transform().setLocalScale(Vector3(1.0f));
    made.transform().setLocalPosition(Vector3(0.0f));
    made.transform().setLocalRotation(Quaternion(1.0f, 0.0f, 0.0f, 0.0f));
    Trace::Emit(
        "content_spawned",
        {{"kind", asset->GetTypeName()}, {"marker", marker->MarkerName}, {"placed", false}});
    // Runs last, once the record, parent and pose are in place for it to use.
    asset->Init(nullptr);
    return true;
}

// Without live content onFailed runs at once, inside this call. Otherwise both callbacks pass to
// the content, which decides when they run.
void ContentSpawner::ActivateCurrentLoaded(Callback onActivated, Callback onFailed) {
    BaseLoadedAsset* asset = currentLoaded.TryGet();
    if (!IsLiveContent(asset)) {
        DebugPanelManager::Error(GetTypeName() + " ActivateCurrentLoaded currentLoaded is null!!",
                                 &gameObject());
        if (onFailed) {
            onFailed(); // nothing to show: the caller's road ends
        }
        return;
    }
    // Copied before the activation starts, so the content's steps already see the spawner's
    // present setting.
    asset->withoutTracking = withoutTracking;
    // The content may be gone by the time it reports back. The checked reference lets the trace
    // say "(gone)" instead of reading a destroyed object, and onActivated still runs.
    Ref<BaseLoadedAsset> shown(asset);
    asset->ActivateLoadedAsset(
        [shown, onActivated = std::move(onActivated)] {
            Trace::Emit("content_activated",
                        {{"kind", shown ? shown->GetTypeName() : std::string("(gone)")}});
            if (onActivated) {
                onActivated();
            }
        },
        std::move(onFailed));
}

void ContentSpawner::DeactivateCurrentLoaded() {
    BaseLoadedAsset* asset = currentLoaded.TryGet();
    if (!IsLiveContent(asset)) {
        return;
    }
    // Written before Clear, while the content can still name its kind.
    Trace::Emit("content_removed", {{"kind", asset->GetTypeName()}});
    asset->Clear();
    // With the reference dropped, a second call finds no live content and does nothing.
    currentLoaded = Ref<BaseLoadedAsset>{};
}

} // namespace lumora
