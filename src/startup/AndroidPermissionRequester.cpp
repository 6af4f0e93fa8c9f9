/*
 * Runs the start-up checks of the permission scene in one pass and hands over to the main scene.
 * Start clears the shared version flag that CheckVersionState reads, then either refuses the phone
 * or goes through the permission table. A refused phone is asked for no permission and does not
 * reach the main scene.
 */
#include "startup/AndroidPermissionRequester.h"

#include <utility>

#include "context/UserData.h"
#include "platform/device/Permissions.h"
#include "platform/engine/Application.h"
#include "platform/engine/Scene.h"
#include "startup/UnsupportModelsGlobal.h"

namespace lumora {
namespace {

const std::pair<const char*, const char*> kPermissions[] = {
    {"android.permission.CAMERA", "Asking for camera permission"},
    {"android.permission.RECORD_AUDIO", "Asking for microphone permission"},
    {"android.permission.READ_EXTERNAL_STORAGE", "Asking for external storage read"},
    {"android.permission.WRITE_EXTERNAL_STORAGE", "Asking for external storage write"},
};

} // namespace

void AndroidPermissionRequester::Start() {
    UserData::AppVerChecked = false;
    const std::string deviceModel = SystemInfo::deviceModel();
    if (UnsupportModelsGlobal::IsUnsupported(deviceModel)) {
        StartCoroutine(RefuseDevice(deviceModel));
        return;
    }
    for (const auto& [permission, text] : kPermissions) {
        if (!Permission::HasUserAuthorizedPermission(permission)) {
            // The requests are not awaited, so with several permissions missing each text replaces
            // the one before.
            if (permissionText) {
                permissionText->text = text;
            }
            Permission::RequestUserPermission(permission);
        }
    }
    SceneManager::LoadScene("Main");
}

// Takes the model by value: the coroutine needs its own copy, because the string in Start is gone
// before the wait ends.
Task<> AndroidPermissionRequester::RefuseDevice(std::string deviceModel) {
    if (unsupportText) {
        unsupportText->text = "Device Model " + deviceModel + " is not supported";
        unsupportText->gameObject().SetActive(true);
    }
    co_await WaitForSeconds{3};
    Application::Quit();
}

} // namespace lumora
