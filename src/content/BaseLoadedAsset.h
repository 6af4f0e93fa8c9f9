#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/GameObject.h"
#include "platform/engine/Rendering.h"

namespace lumora {

class ContentTransform;
class LoadingCanvas;
class ContentMediaControl;
class BaseVirtualClickTo;
class IVirtualClickToHost;
class MarkerData;

// Base of the four content kinds. Every kind follows one life cycle: initialise (loading
// display on, media registry and transform component found), activate (the kind loads and
// starts its content, then reports back through the activation wrapper), clear (destroy).
class BaseLoadedAsset : public Component {
public:
    using Callback = std::function<void()>;

    Ref<::lumora::ContentTransform> contentTransform; // found or added at initialisation
    Ref<::lumora::LoadingCanvas> loadingCanvas;       // required
    Ref<ContentMediaControl> contentMediaControl;     // may be absent
    std::vector<Ref<BaseVirtualClickTo>> virtualClickTos;
    // Every descendant of `parent`, gathered at activation.
    std::vector<Ref<GameObject>> listOfChildren;
    // Created from a template by the spawner (true) or placed on the target in the scene.
    bool isSpawned = false;
    Callback activateAction;
    Ref<IVirtualClickToHost> imageTargetHandler; // the handler found on `parent`, if any
    // Shown in a scene without tracking (set by the spawner): no virtual buttons.
    bool withoutTracking = false;

    const Ref<::lumora::ContentTransform>& Transform() const { return contentTransform; }
    const Ref<ContentMediaControl>& Media() const { return contentMediaControl; }
    const Ref<::lumora::LoadingCanvas>& LoadingCanvas() const { return loadingCanvas; }
    // The loaded content proper (for bundle kinds, the object made from the bundle).
    virtual Ref<GameObject> Content() const { return content; }
    virtual std::shared_ptr<Texture2D> ThumbnailTexture() const { return thumbnailTexture; }
    bool IsInitialise() const { return isInitialise; }
    // The object under which the content was found at its last activation.
    const Ref<GameObject>& Parent() const { return parent; }

    virtual void Init(Callback callback) { OnInit(std::move(callback)); }
    virtual void Clear() { OnClear(); }
    // Builds the activation wrapper around onActivated, then lets the kind activate. A kind
    // whose content will not load calls onFailed instead (once, and never after onActivated).
    void ActivateLoadedAsset(Callback onActivated, Callback onFailed = {});
    void SetMediaControl(const Ref<ContentMediaControl>& control) { contentMediaControl = control; }
    // The record this content shows, handed over by the spawner; the kinds read it from here.
    // Before the spawner gave one (a content object built outside the road), the current marker.
    void SetRecord(std::shared_ptr<MarkerData> marker) { record_ = std::move(marker); }
    std::shared_ptr<MarkerData> Record() const;

    std::string GetTypeName() const override { return "BaseLoadedAsset"; }

protected:
    // A kind that overrides it calls this first.
    virtual void OnInit(Callback callback);
    // Loads and starts the content; once it is visible and playing, calls onActivated exactly
    // once and hides the loading image and text. A kind that fails to load never calls it.
    virtual void OnActivate(Callback onActivated);
    virtual void OnClear();

    void SpawnVirtualButton();
    // The content cannot be shown: tells whoever asked for the activation, at most once.
    void FailActivation();

    Ref<GameObject> content;
    std::shared_ptr<Texture2D> thumbnailTexture;
    Ref<GameObject> parent;

private:
    void RunActivationWrapper(const Callback& onActivated);
    void CollectChildren(::lumora::Transform& node);

    bool isInitialise = false;
    Callback activationFailed_;
    std::shared_ptr<MarkerData> record_;
};

// True for an object that exists and is not on its way out at the end of this frame.
bool IsLiveContent(const BaseLoadedAsset* asset);

} // namespace lumora
