/*
 * Splits a content object's placement over two levels: the holder in targetTransform takes the
 * numbers of the current marker's record, while a model beneath it starts at identity and takes
 * the user's pinch and turn. A video plane has no such split and carries both itself. The record
 * is read afresh from UserData for each placement; the model and video plane setups also keep it
 * in markerTransformData, which the zoom and rotate setup then reads. Enabling resets the holder,
 * so a placement has to follow it, and locking rewrites the holder alone.
 */
#include "content/ContentTransform.h"

#include "content/MoveContent.h"
#include "content/PinchToZoom.h"
#include "content/RotateAnglesWithDrag.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Rendering.h"
#include "platform/engine/Trace.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

// Null covers both no current marker and a marker without a record, so callers test one pointer.
std::shared_ptr<MarkerTransformData> CurrentTransformData() {
    const auto& marker = UserData::CurrentMarkerData();
    return marker ? marker->MarkerTransformData : nullptr;
}

void Place(Transform& target, const Vector3& scale, const Vector3& position,
           const Vector3& rotation) {
    target.setLocalScale(scale);
    target.setLocalPosition(position);
    target.setLocalEulerAngles(rotation);
}

void TracePlacement(const std::string& what, const Transform& target) {
    const Vector3 s = target.localScale();
    const Vector3 p = target.localPosition();
    Trace::Emit("content_placed", {{"what", what},
                                   {"object", target.gameObject().name()},
                                   {"scale_x", static_cast<double>(s.x)},
                                   {"scale_y", static_cast<double>(s.y)},
                                   {"position_x", static_cast<double>(p.x)},
                                   {"position_y", static_cast<double>(p.y)},
                                   {"position_z", static_cast<double>(p.z)}});
}

} // namespace

void ContentTransform::OnEnable() {
    // Each enable puts the holder back to identity, which drops the record's numbers and any arrow
    // moves until a placement runs again.
    ResetTargetTransform();
    // The scene's controller names the scene's mover when it wakes.
    MoveContent* mover = MoveContent::sceneMover.get().TryGet();
    if (!mover) {
        DebugPanelManager::Debug(GetTypeName() + " scene control instance is null!!");
        return;
    }
    // The arrows get the holder, not the model, so moving leaves the model's own zoom and turn
    // alone.
    mover->SetTargetContent(targetTransform);
}

void ContentTransform::ResetContentTransform(Transform& content) {
    Place(content, Vector3(1.0f), Vector3(0.0f), Vector3(0.0f));
}

void ContentTransform::ResetTargetTransform() {
    if (Transform* target = targetTransform.TryGet()) {
        ResetContentTransform(*target);
    }
}

// The content is reset even without a record or a holder; an existing holder then keeps what it
// had. With a record scale of 2 the holder gets 2 and the content beneath it stays at 1, so a
// pinch to 1.5 shows at 3.
void ContentTransform::SetupContentTransform(Transform& content) {
    ResetContentTransform(content);
    const auto data = CurrentTransformData();
    Transform* target = targetTransform.TryGet();
    if (!data || !target) {
        return;
    }
    Place(*target, data->Scale, data->Position, data->Rotation);
}

void ContentTransform::InitializeContentTransform(GameObject& model) {
    Transform* holder = targetTransform ? targetTransform.TryGet() : &transform();
    model.transform().SetParent(holder, false);
    SetupContentTransform(model.transform());
    // Must be set before the two calls below: both read this member and do nothing while it is
    // null.
    markerTransformData = CurrentTransformData();
    InitializeZoom(model.transform());
    InitializeRotate(model.transform());
    TracePlacement("model", *holder);
    model.SetActive(true);
}

void ContentTransform::InitializeVideoPlaneTransform() {
    ResetTargetTransform();
    markerTransformData = CurrentTransformData();
    Transform* plane = videoPlaneTransfrom.TryGet();
    if (!plane) {
        DebugPanelManager::Error(
            GetTypeName() + " InitializeVideoPlaneTransform has no video plane", &gameObject());
        return;
    }
    // Without a record the plane keeps the placement it already had, and the touch setup below
    // returns at once.
    if (markerTransformData) {
        Place(*plane, markerTransformData->Scale, markerTransformData->Position,
              markerTransformData->Rotation);
    }
    InitializeRotate(*plane);
    InitializeZoom(*plane);
    TracePlacement("video_plane", *plane);
}

void ContentTransform::EnableVideoPlane(bool enable) {
    if (Transform* plane = videoPlaneTransfrom.TryGet()) {
        plane->gameObject().SetActive(enable);
    }
}

void ContentTransform::SetupLockContentTransform() {
    // The tracking handlers may have switched the renderers off when the marker was lost.
    for (MeshRenderer* renderer : GetComponentsInChildren<MeshRenderer>()) {
        renderer->setEnabled(true);
    }
    // Comes before the record test, so a missing record leaves the holder at identity rather than
    // at its placement on the marker.
    ResetTargetTransform();
    const auto data = CurrentTransformData();
    if (!data) {
        DebugPanelManager::Debug(GetTypeName() +
                                 " SetupLockContentTransform() markerData is null!");
        return;
    }
    if (Transform* target = targetTransform.TryGet()) {
        Place(*target, data->LockScale, data->LockPos, data->LockRot);
        TracePlacement("locked", *target);
    }
}

void ContentTransform::InitializeZoom(Transform& content) {
    const auto& data = markerTransformData;
    if (!data || !data->IsZoomable || !data->ZoomMarkerData) {
        return;
    }
    // Each call adds another component, so run this once per content object. Without settings the
    // component's own default speed is handed back to it.
    auto& zoom = gameObject().AddComponent<PinchToZoom>();
    const auto settings = UserData::UserSettings.get();
    zoom.InitializeZoom(content, data->ZoomMarkerData->ZoomMin, data->ZoomMarkerData->ZoomMax,
                        settings ? settings->ZoomSpeed : zoom.zoomSpeed);
}

void ContentTransform::InitializeRotate(Transform& content) {
    const auto& data = markerTransformData;
    if (!data || !data->IsRotatable || !data->RotateMarkerData) {
        return;
    }
    auto& rotate = gameObject().AddComponent<RotateAnglesWithDrag>();
    const auto settings = UserData::UserSettings.get();
    const RotateMarkerData& limits = *data->RotateMarkerData;
    rotate.InitializeRotate(content, limits.limited, limits.RotationXLimit, limits.RotationYLimit,
                            settings ? settings->SpeedOneFingerDragX : rotate.speedOneFingerDragX,
                            settings ? settings->SpeedOneFingerDragY : rotate.speedOneFingerDragY);
}

} // namespace lumora
