/*
 * Gives the engine the version string, a builder for each scene, the status message resource and
 * the translator for dialog texts. Scenes go in as a name with its builder function, and
 * FirstScene returns one of those names, so RegisterApp has to run before that scene is asked for.
 */
#include "AppRegistration.h"

#include <string>

#include "Settings.h"
#include "Templates.h"
#include "content/BundleContentKinds.h"
#include "context/LanguageTable.h"
#include "platform/device/NativeDialog.h"
#include "platform/engine/Application.h"
#include "platform/engine/Resources.h"
#include "scenes/Scenes.h"
#include "ui/StatusMessage.h"

namespace lumora::app {

void RegisterApp() {
    Application::SetVersion(std::to_string(kAppVersionNumber));
    SceneManager::RegisterScene(kPermissionScene, BuildPermissionScene);
    SceneManager::RegisterScene(kMainScene, BuildMainScene);
    SceneManager::RegisterScene(kCamfeedScene, BuildCamfeedScene);
    Resources::Register(StatusMessage::kResourcePath, StatusMessageTemplate());
    RegisterBundleContentKinds();
    // Dialogs are read in the user's language; their code keeps its own texts.
    NativeDialog::SetDisplayTranslator(
        [](const std::string& text) { return LanguageTable::Translate(text); });
}

const char* FirstScene() {
    return kPermissionScene;
}

} // namespace lumora::app
