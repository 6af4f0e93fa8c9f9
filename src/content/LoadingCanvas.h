#pragma once

#include <string>

#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"

namespace lumora {

// The loading display every content object carries: a background, an icon and a text label.
// Downloads and bundle loads write their progress into the label; a video player control
// shows and hides the object two levels above the label while its video buffers or seeks.
class LoadingCanvas : public Component {
public:
    Ref<Image> loadingBG;
    Ref<Image> loadingIcon;
    Ref<Text> loadingText;

    // Icon first, then background.
    void EnableLoadingImage(bool enable);
    void EnableLoadingText(bool enable);
    // A hidden label is shown before the text is written, so progress is never written unseen.
    void SetLoadingTextMsg(const std::string& msg);
    const Ref<Text>& GetLoadingText() const { return loadingText; }

    std::string GetTypeName() const override { return "LoadingCanvas"; }
};

} // namespace lumora
