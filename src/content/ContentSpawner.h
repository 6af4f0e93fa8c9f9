#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/engine/GameObject.h"
#include "platform/engine/Scene.h"

namespace lumora {

class BaseLoadedAsset;
class MarkerData;

// Holds the content object of the current marker: makes it from the template of the marker's
// type (or takes over the one placed on an offline marker's target), places it on the target,
// activates it when its files are ready and removes it.
class ContentSpawner : public Component {
public:
    using Callback = std::function<void()>;

    Template loadModelPrefab;
    Template loadVideoModelPrefab;
    Template loadVideoPrefab;
    Template loadVideoAlphaPrefab;

    // Set by a scene that shows content without tracking (the camera-feed scene): its content
    // sets up no virtual buttons.
    bool withoutTracking = false;

    // Called by the scene controller when it is created.
    void Initialize();
    // Makes (or takes over) the content object for the current marker.
    void SpawnLoadedAsset(const std::string& location);
    // The same for `marker`: true when a content object is there. A type that is not in the
    // content kinds' table is refused here, the one place that does, with its reason on the
    // status line and the current handler's target dropped.
    bool SpawnLoadedAsset(const std::shared_ptr<MarkerData>& marker, const std::string& location);
    // onActivated runs once the content is shown; never without a live content object.
    // onFailed runs instead when the content will not load, or there is none to activate.
    void ActivateCurrentLoaded(Callback onActivated, Callback onFailed = {});
    // Clears and forgets the current content object; nothing without one.
    void DeactivateCurrentLoaded();

    const Ref<BaseLoadedAsset>& CurrentLoaded() const { return currentLoaded; }

    std::string GetTypeName() const override { return "ContentSpawner"; }

private:
    bool SpawnNewByType(const std::shared_ptr<MarkerData>& marker);

    Ref<BaseLoadedAsset> currentLoaded;
};

} // namespace lumora
