#include "content/LoadVideoModel.h"

#include "ui/DebugPanelManager.h"

namespace lumora {

void LoadVideoModel::OnActivate(Callback /*onActivated*/) {
    DebugPanelManager::Debug(GetTypeName() + " OnActivate()");
    // Hook: bundle loading activates the model here: stop getAssetBundle, store in `activate`
    // the activation steps bound to onActivated (hide the loading image and text, onActivated,
    // then with a media control: the video chosen by VideoContent::ChooseVideo, replaced by the
    // start video of the first MultiVideoChoiceController in listOfChildren, and
    // PlayContent(videoData)), and start LoadAssetBundleFromDevice with SpawnLoadedAssetBundle
    // as its callback into getAssetBundle. Until then the loading image stays and the
    // activation never completes.
}

} // namespace lumora
