#pragma once

#include <memory>
#include <string>

#include "platform/engine/GameObject.h"

namespace lumora {

class MarkerTransformData;

// Placement of a content object from the marker's transform record, with the touch
// components the record allows. Every content object carries one.
class ContentTransform : public Component {
public:
    Ref<Transform> targetTransform;     // the holder the record's transform applies to
    Ref<Transform> videoPlaneTransfrom; // the video plane of video content
    Ref<Transform> arheadTransform;
    std::shared_ptr<MarkerTransformData> markerTransformData;

    // Places the video plane of alpha video content.
    void InitializeVideoPlaneTransform();
    // Places a bundle's model: it becomes a child of the holder (targetTransform, else this
    // object) and is activated.
    void InitializeContentTransform(GameObject& model);

    std::string GetTypeName() const override { return "ContentTransform"; }
};

} // namespace lumora
