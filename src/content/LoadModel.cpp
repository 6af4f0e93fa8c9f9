#include "content/LoadModel.h"

#include "content/ContentMediaControl.h"
#include "content/LoadingCanvas.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void LoadModel::OnActivate(Callback onActivated) {
    DebugPanelManager::Debug(GetTypeName() + " OnActivate()");
    StartLoading([this, onActivated = std::move(onActivated)] {
        if (loadingCanvas) {
            loadingCanvas->EnableLoadingImage(false);
            loadingCanvas->EnableLoadingText(false);
        }
        if (contentMediaControl) {
            contentMediaControl->PlayContent(nullptr, GetTypeName() + " activate", &gameObject());
        }
        DebugPanelManager::Debug(GetTypeName() + " model shown");
        if (onActivated) {
            onActivated();
        }
    });
}

} // namespace lumora
