#include "content/LoadVideoAlpha.h"

#include "content/ContentMediaControl.h"
#include "content/ContentTransform.h"
#include "content/LoadingCanvas.h"
#include "content/MultiVideoChoiceController.h"
#include "content/VideoContent.h"
#include "content/VideoPlayerControl.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void LoadVideoAlpha::OnInit(Callback callback) {
    BaseLoadedAsset::OnInit(std::move(callback));
    mainVideoPlayer =
        VideoContent::ConfigurePlayers(contentMediaControl.TryGet(), GetTypeName() + " OnInit()");
}

void LoadVideoAlpha::GetVideoData() {
    const auto marker = Record();
    videoData = marker ? VideoContent::ChooseVideo(*marker) : nullptr;
}

void LoadVideoAlpha::OnActivate(Callback onActivated) {
    if (contentTransform) {
        contentTransform->InitializeVideoPlaneTransform();
    }
    DebugPanelManager::Debug(GetTypeName() + " OnActivate()");
    GetVideoData();
    if (ContentMediaControl* media = contentMediaControl.TryGet()) {
        if (auto* multiChoice = media->GetComponent<MultiVideoChoiceController>()) {
            videoData = multiChoice->GetTargetBaseVideo();
            if (!videoData) {
                DebugPanelManager::Error("got multiChoiceCtrl but videoData return null",
                                         &gameObject());
                GetVideoData();
            }
        }
    }
    // The content shows at once; the players need no loading display.
    if (onActivated) {
        onActivated();
    }
    if (loadingCanvas) {
        loadingCanvas->EnableLoadingImage(false);
        loadingCanvas->EnableLoadingText(false);
    }
    if (ContentMediaControl* media = contentMediaControl.TryGet()) {
        media->PlayContent(videoData, GetTypeName() + " OnActivate()", &gameObject());
    }
}

} // namespace lumora
