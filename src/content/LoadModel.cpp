/*
 * Takes down the loading display in the callback given to StartLoading, then starts the content's
 * media with no video of its own and reports the activation as done.
 */
#include "content/LoadModel.h"

#include "content/ContentMediaControl.h"
#include "content/LoadingCanvas.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void LoadModel::OnActivate(Callback onActivated) {
    DebugPanelManager::Debug(GetTypeName() + " OnActivate()");
    StartLoading([self = Ref<LoadModel>(this), onActivated = std::move(onActivated)] {
        // The content can be gone when the load ends; the callback then returns early and
        // onActivated isn't called.
        if (!self) {
            return;
        }
        if (self->loadingCanvas) {
            self->loadingCanvas->EnableLoadingImage(false);
            self->loadingCanvas->EnableLoadingText(false);
        }
        if (self->contentMediaControl) {
            self->contentMediaControl->PlayContent(nullptr, self->GetTypeName() + " activate",
                                                   &self->gameObject());
        }
        DebugPanelManager::Debug(self->GetTypeName() + " model shown");
        if (onActivated) {
            onActivated();
        }
    });
}

} // namespace lumora
