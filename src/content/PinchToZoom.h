#pragma once

#include <string>

#include "platform/engine/GameObject.h"

namespace lumora {

// Two-finger zoom of a content object: the local scale follows the change of the fingers'
// distance, per axis within its bounds. Added by the content transform where the record allows.
class PinchToZoom : public Component {
public:
    Ref<Transform> targetTransform;
    float zoomSpeed = 0.01f; // scale per pixel of distance change
    Vector3 scaleMin{1.0f};
    Vector3 scaleMax{2.0f};
    bool initialized = false;

    // All-zero bounds mean the defaults: 1 to 2 on every axis.
    void InitializeZoom(Transform& content, Vector3 min, Vector3 max, float speed);

    std::string GetTypeName() const override { return "PinchToZoom"; }

protected:
    void Update() override;

private:
    bool pinching_ = false;
};

} // namespace lumora
