#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/ClassValue.h"
#include "platform/engine/Ref.h"

namespace lumora {

class MarkerData;

// The parts of the marker road that live in areas above the user context, as the context and
// the areas below the scene controller reach them. Each is played by one component of the
// loaded scene, which takes its slot when it wakes; a slot reads empty once its component is
// gone, so nobody has to give it back.

// The loaded scene's controller: it starts the marker pipeline and cancels what is on screen.
class ISceneRoad {
public:
    virtual ~ISceneRoad() = default;

    // Starts the marker pipeline on the current marker.
    virtual void ProcessCurrentMarkerData() = 0;
    // Stops the visible work of the marker road after a failed marker post.
    virtual void ForceCancelAllProcess() = 0;
    // True in the camera-feed scene, where content is shown without tracking.
    virtual bool IsCamfeedScene() const = 0;
};

// The content cache: the record's path fields, its folders and its tag file. Throws on a
// file-system error.
class IMarkerCache {
public:
    virtual ~IMarkerCache() = default;
    virtual void SetupPathData(MarkerData& markerData) = 0;
};

// The marker service's view counter.
class IViewCounter {
public:
    virtual ~IViewCounter() = default;
    virtual void PostMarkerViewCount(std::int32_t id) = 0;
};

struct SceneRoad {
    static inline ClassValue<Ref<ISceneRoad>> control{};
    static inline ClassValue<Ref<IMarkerCache>> cache{};
    static inline ClassValue<Ref<IViewCounter>> viewCounter{};
};

} // namespace lumora
