/*
 * Picks the player while the content is initialised and hands it the marker's video on activation.
 * The outcome arrives through the two callbacks given to the player: one completes the activation
 * and clears the loading display, the other fails it. Initialisation has to come first, since an
 * activation without a player fails at once.
 */
#include "content/LoadVideo.h"

#include "content/ContentMediaControl.h"
#include "content/LoadingCanvas.h"
#include "content/VideoContent.h"
#include "content/VideoPlayerControl.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void LoadVideo::OnInit(Callback callback) {
    BaseLoadedAsset::OnInit(std::move(callback));
    mainVideoPlayer =
        VideoContent::ConfigurePlayers(contentMediaControl.TryGet(), GetTypeName() + " OnInit()");
}

void LoadVideo::OnActivate(Callback onActivated) {
    DebugPanelManager::Debug(GetTypeName() + " OnActivate()");
    if (!mainVideoPlayer) {
        DebugPanelManager::Error(GetTypeName() + " OnActivate() has no video player",
                                 &gameObject());
        FailActivation();
        return;
    }
    const auto marker = Record();
    videoData = marker ? VideoContent::ChooseVideo(*marker) : nullptr;
    const Ref<Text> text = loadingCanvas ? loadingCanvas->GetLoadingText() : Ref<Text>{};
    mainVideoPlayer->PlayVideoViaURL(
        videoData, GetTypeName() + " OnActivate()", text,
        [self = Ref<LoadVideo>(this), onActivated = std::move(onActivated)] {
            // The caller's callback runs even when the content is gone. The content is tested only
            // afterwards, because that callback could itself have removed it.
            if (onActivated) {
                onActivated();
            }
            if (self && self->loadingCanvas) {
                self->loadingCanvas->EnableLoadingImage(false);
                self->loadingCanvas->EnableLoadingText(false);
            }
        },
        nullptr,
        [self = Ref<LoadVideo>(this)] {
            if (self) {
                self->FailActivation();
            }
        });
}

} // namespace lumora
