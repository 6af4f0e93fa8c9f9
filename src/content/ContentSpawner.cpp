/*
 * Chooses, creates and tracks the content object for the current marker. SpawnLoadedAsset either
 * adopts the object the tracking handler already has or has SpawnNewByType build one from a
 * template, and both routes end in currentLoaded. ActivateCurrentLoaded and
 * DeactivateCurrentLoaded then act on that reference, so a spawn has to come first. The handler
 * receives the new object too, which is how a later visit can adopt it.
 */
#include "content/ContentSpawner.h"

#include "content/BaseLoadedAsset.h"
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

// The result points at a member of this spawner and must not outlive it. Null means the type is
// unknown; a known type whose template was left empty still returns a pointer, and the caller
// tests that case separately.
const Template* ContentSpawner::TemplateFor(const std::string& markerType) const {
    if (markerType == "video_mp4") {
        return &loadVideoPrefab;
    }
    if (markerType == "video_alpha") {
        return &loadVideoAlphaPrefab;
    }
    if (markerType == "3dmodel") {
        return &loadModelPrefab;
    }
    if (markerType == "3dmodel_video") {
        return &loadVideoModelPrefab;
    }
    return nullptr;
}

void ContentSpawner::SpawnLoadedAsset(const std::string& location) {
    const auto& marker = UserData::CurrentMarkerData();
    if (!marker) {
        return;
    }
    DebugPanelManager::Debug(GetTypeName() + " SpawnLoadedAsset() type : " + marker->MarkerType +
                             " from : " + location);
    IEventHandler* handler = UserData::CurrentEventHandler().TryGet();
    // Online markers skip this and get a new object even if the handler already holds one. Without
    // a handler there is nowhere to look, so a new object is made as well.
    if (marker->MarkerMode != "online" && handler) {
        // The object placed on the image target, or the one spawned there on an earlier visit.
        Ref<BaseLoadedAsset> placed = handler->GetBaseLoadedAsset();
        if (IsLiveContent(placed.TryGet())) {
            currentLoaded = placed;
            Trace::Emit("content_spawned", {{"kind", placed->GetTypeName()},
                                            {"marker", marker->MarkerName},
                                            {"placed", true}});
            return;
        }
    }
    SpawnNewByType(marker->MarkerType);
}

void ContentSpawner::SpawnNewByType(const std::string& markerType) {
    IEventHandler* handler = UserData::CurrentEventHandler().TryGet();
    const Template* source = TemplateFor(markerType);
    if (!source) {
        const std::string error = "There's no support for type : " + markerType;
        const auto& marker = UserData::CurrentMarkerData();
        ContentFailure::Report(ContentFailure::Kind::UnusableRecord,
                               marker ? marker->MarkerName : std::string(),
                               "unknown content type \"" + markerType + "\"");
        // With a handler, the error goes along with the forced loss of the tracked object. With
        // none there is nothing to drop, so the message goes to the debug panel.
        if (handler) {
            handler->ForceLostObjectOnError(GetTypeName() + " SpawnLoaded()", error, false);
        } else {
            DebugPanelManager::Error(error, &gameObject());
        }
        return;
    }
    if (!*source) {
        DebugPanelManager::Error(GetTypeName() + " has no template for type : " + markerType,
                                 &gameObject());
        return;
    }
    GameObject& made = Instantiate(*source, nullptr);
    auto* asset = made.GetComponent<BaseLoadedAsset>();
    if (!asset) {
        DebugPanelManager::Error(GetTypeName() + " template " + source->name +
                                     " carries no loaded asset",
                                 &gameObject());
        // The instance is already in the scene but cannot serve as content, so it is destroyed
        // before currentLoaded or the handler learns of it.
        Object::Destroy(made);
        return;
    }
    // An earlier content object still in the scene stays there; only the reference moves.
    currentLoaded = asset;
    asset->isSpawned = true;
    if (handler) {
        handler->SetBaseLoadedAsset(currentLoaded);
        if (Ref<Transform> target = handler->TargetTransform()) {
            made.transform().SetParent(target.get(), false);
        }
    }
    // Reset after parenting, so that scale 1, position 0 and no rotation are relative to the
    // tracking target. Without a target or handler the object keeps the parent it was made with
    // and gets the same values.
    made.transform().setLocalScale(Vector3(1.0f));
    made.transform().setLocalPosition(Vector3(0.0f));
    made.transform().setLocalRotation(Quaternion(1.0f, 0.0f, 0.0f, 0.0f));
    // Dereferencing the marker relies on the null check in SpawnLoadedAsset.
    Trace::Emit("content_spawned", {{"kind", asset->GetTypeName()},
                                    {"marker", UserData::CurrentMarkerData()->MarkerName},
                                    {"placed", false}});
    // Comes last, so the asset starts its own setup when it is already registered with the handler
    // and in its place.
    asset->Init(nullptr);
}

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
    // Activation may finish much later, so the callback keeps a Ref and can still report "(gone)"
    // if the content was destroyed by then. The caller's onActivated runs in that case too.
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
    // Traced before Clear, while the asset can still be asked for its type name. The reference is
    // dropped last, so later calls no longer act on the cleared object.
    Trace::Emit("content_removed", {{"kind", asset->GetTypeName()}});
    asset->Clear();
    currentLoaded = Ref<BaseLoadedAsset>{};
}

} // namespace lumora
