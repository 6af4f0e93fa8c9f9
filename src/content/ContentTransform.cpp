#include "content/ContentTransform.h"

namespace lumora {

void ContentTransform::InitializeVideoPlaneTransform() {
    // Hook: the placement from the transform record goes here: ResetTargetTransform(), store
    // the current marker's MarkerTransformData in markerTransformData, set the video plane's
    // local scale, position and rotation to its Scale, Position and Rotation, then
    // InitializeRotate(video plane) and InitializeZoom(video plane).
}

} // namespace lumora
