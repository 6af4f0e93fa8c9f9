#include "startup/AndroidPermissionRequester.h"

#include "platform/engine/Scene.h"
#include "tracking/UserData.h"

namespace lumora {

void AndroidPermissionRequester::Start() {
    UserData::AppVerChecked = false;
    // Hook: a device model on the unsupported list is refused here (message, then quit) and
    // the rest of the start-up skipped.
    // Hook: the camera, microphone and storage permissions still missing are requested here,
    // each with its text in permissionText; the main scene loads without waiting for answers.
    SceneManager::LoadScene("Main");
}

} // namespace lumora
