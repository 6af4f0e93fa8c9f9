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
    if (ContentMediaControl* media = contentMediaControl.TryGet()) {
        media->PlayContent(videoData, GetTypeName() + " OnActivate()", &gameObject());
    }
    VideoPlayerControl* main = mainVideoPlayer.TryGet();
    if (!main) {
        // No player to wait for: it shows at once and plays nothing.
        ShowActivated(onActivated);
        return;
    }
    // The content counts as shown once its video shows; until then the loading image stays over
    // the print. A video that cannot play ends the activation as failed, so no empty plane is
    // left on the print.
    if (main->PlayFailed()) {
        FailActivation();
        return;
    }
    Ref<LoadVideoAlpha> self(this);
    main->onVideoLoaded = [self, onActivated = std::move(onActivated)] {
        if (self) {
            self->ShowActivated(onActivated);
        }
    };
    main->onPlayerError = [self] {
        if (self) {
            self->FailActivation();
        }
    };
}

void LoadVideoAlpha::ShowActivated(const Callback& onActivated) {
    if (onActivated) {
        onActivated();
    }
    if (loadingCanvas) {
        loadingCanvas->EnableLoadingImage(false);
        loadingCanvas->EnableLoadingText(false);
    }
}

} // namespace lumora
