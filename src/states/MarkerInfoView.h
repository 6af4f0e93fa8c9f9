#pragma once

#include <memory>
#include <optional>
#include <string>

#include "context/LanguageSetting.h"
#include "platform/engine/UI.h"

namespace lumora {

class MarkerData;

// The marker screen's contents: the current marker's name, content type, recognition road and
// thumbnail, or a note that no marker has been seen yet. Follows the current marker and the
// language while it is on screen; a thumbnail still downloading is looked for again.
class MarkerInfoView : public Component {
public:
    Ref<GameObject> infoGroup;  // shown when there is a current marker
    Ref<GameObject> emptyGroup; // shown when there is none
    Ref<Text> nameText;
    Ref<Text> typeText;
    Ref<Text> modeText;
    Ref<RawImage> thumbnail;
    Ref<AspectRatioFitter> thumbnailFitter;

    // The content type as the screen names it, in the user's language.
    static std::string TypeName(const std::string& markerType);

protected:
    void OnEnable() override;
    void LateUpdate() override;

private:
    void Refresh();
    void TryLoadThumbnail();

    std::shared_ptr<MarkerData> shown_;
    std::optional<LanguageSetting> language_;
    bool thumbnailLoaded_ = false;
    int framesToRetry_ = 0;
    int attempts_ = 0;
};

} // namespace lumora
