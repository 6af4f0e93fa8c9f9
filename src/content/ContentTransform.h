#pragma once

#include <memory>
#include <string>

#include "platform/engine/GameObject.h"

namespace lumora {

class MarkerTransformData;

// Placement of a content object from the marker's transform record, on the marker and locked
// to the screen, with the touch components the record allows (pinch zoom, one-finger turn).
// Every content object carries one; enabling it makes its holder the arrow buttons' target.
class ContentTransform : public Component {
public:
    Ref<Transform> targetTransform;     // the holder the record's transform applies to
    Ref<Transform> videoPlaneTransfrom; // the video plane of video content
    Ref<Transform> arheadTransform;
    std::shared_ptr<MarkerTransformData> markerTransformData;

    // Places the video plane of alpha video content and attaches its touch components.
    void InitializeVideoPlaneTransform();
    // Places a bundle's model: it becomes a child of the holder, the holder takes the record's
    // transform, the touch components are attached and the model is activated.
    void InitializeContentTransform(GameObject& model);
    // Shows or hides the video plane (the lock hands a plain video to the full-screen panel).
    void EnableVideoPlane(bool enable);
    // The locked placement: the holder takes the record's lock transform.
    void SetupLockContentTransform();

    void SetupContentTransform(Transform& content);
    static void ResetContentTransform(Transform& content);
    void ResetTargetTransform();
    void InitializeZoom(Transform& content);
    void InitializeRotate(Transform& content);

    std::string GetTypeName() const override { return "ContentTransform"; }

protected:
    void OnEnable() override;
};

} // namespace lumora
