#include "content/LoadModel.h"

#include "ui/DebugPanelManager.h"

namespace lumora {

void LoadModel::OnActivate(Callback /*onActivated*/) {
    DebugPanelManager::Debug(GetTypeName() + " OnActivate()");
    // Hook: bundle loading activates the model here: stop getAssetBundle, store in `activate`
    // the activation steps bound to onActivated (hide the loading image and text, PlayContent
    // with no video when there is a media control, then onActivated), and start
    // LoadAssetBundleFromDevice with SpawnLoadedAssetBundle as its callback into
    // getAssetBundle. Until then the loading image stays and the activation never completes.
}

} // namespace lumora
