#pragma once

#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"

namespace lumora {

// The camera picture's display canvas: the full-height raw image the webcam controller draws
// the camera on, the fitter that keeps its width to height, and the panel that holds it.
class CamfeedCanvas : public Component {
public:
    Ref<RawImage> camFeedRawImage;
    Ref<AspectRatioFitter> camFeedImageFitter;
    Ref<GameObject> camFeedPanel;
    float portriatRatio = 9.0f / 16.0f;
    float old_portriatRatio = 9.0f / 16.0f;
    float landscapeRatio = 16.0f / 9.0f;
    float old_landscapeRatio = 16.0f / 9.0f;
    Vector3 portraitRotation{0.0f};
    Vector3 landscapeRotation{0.0f};
    // Where the controller tells the user that the camera could not be shown (may be absent),
    // and the box behind it that keeps it readable over any picture (shown and hidden with it).
    Ref<Text> messageText;
    Ref<GameObject> messageBox;

    void SetToPortrait();
    void SetToLandscape();
    void EnablePanel(bool enable);
    // An empty text hides the message.
    void ShowMessage(const std::string& text);

    std::string GetTypeName() const override { return "CamfeedCanvas"; }

private:
    void Layout(const Vector3& rotation, float ratio);
};

} // namespace lumora
