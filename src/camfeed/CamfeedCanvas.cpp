/*
 * Lays out the camera picture for portrait or landscape and shows or hides its panel and message,
 * skipping any part that is not set.
 */
#include "camfeed/CamfeedCanvas.h"

#include "camfeed/RectTransformExtensions.h"
#include "context/LanguageTable.h"
#include "platform/engine/Trace.h"

namespace lumora {

void CamfeedCanvas::Layout(const Vector3& rotation, float ratio) {
    if (!camFeedRawImage) {
        return;
    }
    if (auto* rect = camFeedRawImage->GetComponent<RectTransform>()) {
        RectTransformExtensions::SetAnchor(*rect, AnchorPresets::VertStretchCenter);
    }
    camFeedRawImage->transform().setLocalEulerAngles(rotation);
    if (camFeedImageFitter) {
        // Holds only until real frames arrive: the controller's per-frame correction then
        // overwrites both this ratio and the rotation above with values taken from the camera.
        camFeedImageFitter->aspectRatio = ratio;
    }
}

void CamfeedCanvas::SetToPortrait() {
    Layout(portraitRotation, portriatRatio);
}

void CamfeedCanvas::SetToLandscape() {
    Layout(landscapeRotation, landscapeRatio);
}

void CamfeedCanvas::EnablePanel(bool enable) {
    if (camFeedPanel) {
        camFeedPanel->SetActive(enable);
    }
    Trace::Emit("camfeed_panel", {{"shown", enable}});
}

void CamfeedCanvas::ShowMessage(const std::string& text) {
    if (!messageText) {
        return;
    }
    messageText->text = LanguageTable::Translate(text);
    // Visibility follows the text passed in, not its translation.
    messageText->gameObject().SetActive(!text.empty());
    if (messageBox) {
        messageBox->SetActive(!text.empty());
    }
}

} // namespace lumora
