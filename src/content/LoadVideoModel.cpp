/*
 * Starts the bundle load on activation and, once the model is shown, chooses a video and plays it
 * through the content's media control. The choice waits for the model because a
 * MultiVideoChoiceController on one of its objects can override the marker's ordinary choice.
 * Without a media control the model is shown and no video is started here.
 */
#include "content/LoadVideoModel.h"

#include "content/ContentMediaControl.h"
#include "content/LoadingCanvas.h"
#include "content/MultiVideoChoiceController.h"
#include "content/VideoContent.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void LoadVideoModel::OnActivate(Callback onActivated) {
    DebugPanelManager::Debug(GetTypeName() + " OnActivate()");
    StartLoading([self = Ref<LoadVideoModel>(this), onActivated = std::move(onActivated)] {
        // The content may be removed while the bundle loads; then even the caller's callback is
        // not run.
        if (!self) {
            return;
        }
        DebugPanelManager::Debug(self->GetTypeName() + " model shown");
        if (self->loadingCanvas) {
            self->loadingCanvas->EnableLoadingImage(false);
            self->loadingCanvas->EnableLoadingText(false);
        }
        // Lists every object under the content's anchor in listOfChildren, among other things.
        if (onActivated) {
            onActivated();
        }
        if (!self->contentMediaControl) {
            return;
        }
        const auto marker = self->Record();
        self->videoData = marker ? VideoContent::ChooseVideo(*marker) : nullptr;
        // The first object with a controller decides and ends the search: with controllers on the
        // second and third child, the third is not asked. With none, the choice made above stands.
        for (const Ref<GameObject>& child : self->listOfChildren) {
            const GameObject* object = child.TryGet();
            const auto* multi =
                object ? object->GetComponent<MultiVideoChoiceController>() : nullptr;
            if (!multi) {
                continue;
            }
            DebugPanelManager::Debug("Found multiControlObj");
            self->videoData = multi->GetTargetBaseVideo();
            if (!self->videoData) {
                DebugPanelManager::Error("got multiChoiceCtrl but videoData return null",
                                         &self->gameObject());
                // The controller's null has overwritten the ordinary choice, so it is made again
                // here.
                self->videoData = marker ? VideoContent::ChooseVideo(*marker) : nullptr;
            }
            break;
        }
        self->contentMediaControl->PlayContent(self->videoData, self->GetTypeName() + " activate",
                                               &self->gameObject());
    });
}

void LoadVideoModel::SpawnLoadedAssetBundle(std::shared_ptr<AssetLoadRequest> request) {
    DebugPanelManager::Debug(GetTypeName() + " SpawnLoadedAssetBundle()");
    BundleLoadedAsset::SpawnLoadedAssetBundle(std::move(request));
}

} // namespace lumora
