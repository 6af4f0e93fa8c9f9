#include "content/ContentTransform.h"

namespace lumora {

void ContentTransform::InitializeVideoPlaneTransform() {
    // Hook: the placement from the transform record goes here: ResetTargetTransform(), store
    // the current marker's MarkerTransformData in markerTransformData, set the video plane's
    // local scale, position and rotation to its Scale, Position and Rotation, then
    // InitializeRotate(video plane) and InitializeZoom(video plane).
}

void ContentTransform::InitializeContentTransform(GameObject& model) {
    Transform* holder = targetTransform ? targetTransform.TryGet() : &transform();
    model.transform().SetParent(holder, false);
    model.transform().setLocalPosition(Vector3(0.0f));
    model.transform().setLocalRotation(Quaternion(1.0f, 0.0f, 0.0f, 0.0f));
    model.transform().setLocalScale(Vector3(1.0f));
    // Hook: the placement from the transform record goes here: ResetTargetTransform(), the
    // holder takes the marker's position, rotation and scale, then InitializeRotate(holder) and
    // InitializeZoom(holder) where the record allows them. Until then the model sits at the
    // holder's origin.
    model.SetActive(true);
}

} // namespace lumora
