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
    StartLoading([this, onActivated = std::move(onActivated)] {
        DebugPanelManager::Debug(GetTypeName() + " model shown");
        if (loadingCanvas) {
            loadingCanvas->EnableLoadingImage(false);
            loadingCanvas->EnableLoadingText(false);
        }
        // Lists every object under the content's anchor in listOfChildren, among other things.
        if (onActivated) {
            onActivated();
        }
        if (!contentMediaControl) {
            return;
        }
        const auto marker = UserData::CurrentMarkerData();
        videoData = marker ? VideoContent::ChooseVideo(*marker) : nullptr;
        for (const Ref<GameObject>& child : listOfChildren) {
            const GameObject* object = child.TryGet();
            const auto* multi =
                object ? object->GetComponent<MultiVideoChoiceController>() : nullptr;
            if (!multi) {
                continue;
            }
            DebugPanelManager::Debug("Found multiControlObj");
            videoData = multi->GetTargetBaseVideo();
            if (!videoData) {
                DebugPanelManager::Error("got multiChoiceCtrl but videoData return null",
                                         &gameObject());
                videoData = marker ? VideoContent::ChooseVideo(*marker) : nullptr;
            }
            break;
        }
        contentMediaControl->PlayContent(videoData, GetTypeName() + " activate", &gameObject());
    });
}

void LoadVideoModel::SpawnLoadedAssetBundle(std::shared_ptr<AssetLoadRequest> request) {
    DebugPanelManager::Debug(GetTypeName() + " SpawnLoadedAssetBundle()");
    BundleLoadedAsset::SpawnLoadedAssetBundle(std::move(request));
}

} // namespace lumora
