/*
 * Runs the life cycle shared by the content kinds. OnInit prepares the loading display, media
 * registry and transform component; ActivateLoadedAsset wraps the caller's callback and hands the
 * wrapper to the kind's OnActivate; OnClear takes the content down. When the kind reports its
 * content shown, the wrapper lists the objects under the anchor and passes them to the virtual
 * buttons, and only then tells the caller.
 */
#include "content/BaseLoadedAsset.h"

#include <utility>

#include "content/BaseVirtualClickTo.h"
#include "content/ContentMediaControl.h"
#include "content/ContentTransform.h"
#include "content/LoadingCanvas.h"
#include "context/IEventHandler.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Scene.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

bool IsLiveContent(const BaseLoadedAsset* asset) {
    if (!asset || !asset->isAlive()) {
        return false;
    }
    // Destruction waits for the end of the frame; an object asked to go counts as gone.
    for (const ::lumora::Transform* node = &asset->transform(); node; node = node->parent()) {
        // Destroying an ancestor takes its children along, so the walk goes up to the root instead
        // of testing the asset's own object alone.
        if (node->gameObject().isDestroyRequested()) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<MarkerData> BaseLoadedAsset::Record() const {
    return record_ ? record_ : UserData::CurrentMarkerData();
}

void BaseLoadedAsset::OnInit(Callback callback) {
    if (loadingCanvas) {
        loadingCanvas->EnableLoadingImage(true);
    } else {
        // A missing canvas or media registry is logged but does not stop initialisation; the
        // callback still runs.
        DebugPanelManager::Error(GetTypeName() + " Init loading canvas is null!!", &gameObject());
    }
    if (contentMediaControl) {
        contentMediaControl->Initialize(loadingCanvas ? loadingCanvas->GetLoadingText()
                                                      : Ref<Text>{});
    } else {
        DebugPanelManager::Error(GetTypeName() + " Init content media is null!!", &gameObject());
    }
    if (!contentTransform) {
        auto* found = GetComponent<ContentTransform>();
        contentTransform = found ? found : &gameObject().AddComponent<ContentTransform>();
    }
    // Set before the callback, so code run from it already sees IsInitialise() as true.
    isInitialise = true;
    if (callback) {
        callback();
    }
}

void BaseLoadedAsset::ActivateLoadedAsset(Callback onActivated, Callback onFailed) {
    // Stored before OnActivate runs, because a kind may fail while still inside that call.
    activationFailed_ = std::move(onFailed);
    // Holds a Ref and tests it, since a kind may finish loading after this object has been
    // destroyed.
    activateAction = [self = Ref<BaseLoadedAsset>(this), onActivated = std::move(onActivated)] {
        if (self) {
            self->activationFailed_ = nullptr; // shown: a later error is no failed activation
            self->RunActivationWrapper(onActivated);
        }
    };
    OnActivate(activateAction);
}

void BaseLoadedAsset::FailActivation() {
    // The member is emptied before the call, so a second failure is silent and a callback that
    // starts a new activation keeps the handler it stores.
    if (auto failed = std::exchange(activationFailed_, nullptr)) {
        failed();
    }
}

void BaseLoadedAsset::RunActivationWrapper(const Callback& onActivated) {
    // The handler is reached through an interface, so the cast finds its object; without one the
    // content's own object serves as anchor.
    auto* handlerObject = dynamic_cast<Component*>(UserData::CurrentEventHandler().TryGet());
    parent = handlerObject ? &handlerObject->gameObject() : &gameObject();

    listOfChildren.clear();
    CollectChildren(parent->transform());

    const auto marker = Record();
    const Scene* scene = gameObject().scene();
    // A built record always has its button list (possibly empty); its entries are not read:
    // the buttons that react are the target's own.
    if (scene && scene->name() == "Main" && marker) {
        SpawnVirtualButton();
    }
    if (onActivated) {
        onActivated();
    }
}

// Depth first, each object before its descendants; this order decides which action wins when two
// share a button id.
void BaseLoadedAsset::CollectChildren(::lumora::Transform& node) {
    for (::lumora::Transform* child : node.children()) {
        listOfChildren.emplace_back(child->gameObject());
        CollectChildren(*child);
    }
}

void BaseLoadedAsset::SpawnVirtualButton() {
    if (withoutTracking) {
        return;
    }
    // RunActivationWrapper must have set parent and filled listOfChildren before this.
    imageTargetHandler = parent ? parent->GetComponent<IVirtualClickToHost>() : nullptr;
    if (!imageTargetHandler) {
        return; // a cloud target, or no handler
    }
    virtualClickTos = imageTargetHandler->GetVirtualClickTos();
    if (virtualClickTos.empty()) {
        return;
    }
    DebugPanelManager::Debug(GetTypeName() + " SpawnVirtualButton() got clickTo : " +
                             std::to_string(virtualClickTos.size()) +
                             " || got child count : " + std::to_string(listOfChildren.size()));
    for (const auto& clickTo : virtualClickTos) {
        if (clickTo) {
            clickTo->Initialize(&listOfChildren);
        }
    }
}

void BaseLoadedAsset::OnActivate(Callback onActivated) {
    if (contentMediaControl) {
        contentMediaControl->PlayContent(nullptr, GetTypeName() + " OnActivate()", &gameObject());
    }
    if (onActivated) {
        onActivated();
    }
    if (loadingCanvas) {
        loadingCanvas->EnableLoadingImage(false);
        loadingCanvas->EnableLoadingText(false);
    }
}

void BaseLoadedAsset::OnClear() {
    if (isSpawned) {
        DebugPanelManager::Debug(GetTypeName() + " OnClear Destroy loaded");
        Object::Destroy(gameObject());
        return;
    }
    // Placed on the target in the scene: it stays there for the next visit.
    if (contentMediaControl) {
        contentMediaControl->StopContent();
    }
    // Only the loaded object goes here, while a spawned asset is destroyed whole above.
    if (GameObject* loaded = content.TryGet()) {
        Object::Destroy(loaded);
    }
    DebugPanelManager::Debug(GetTypeName() + " OnClear Destroy content");
}

} // namespace lumora
