// The first scene: it makes the surviving user context and loads the main scene.
#include "Settings.h"
#include "context/UserData.h"
#include "scenes/ImageTargets.h"
#include "scenes/SceneBuilding.h"
#include "scenes/Scenes.h"
#include "startup/AndroidPermissionRequester.h"
#include "tracking/MarkerDataProcessor.h"
#include "tracking/PermissionSceneControl.h"

namespace lumora::app {

// Builds each object before the component that refers to it, so the fields at the end of each step
// are set from objects that already exist. Both texts start empty and are filled at run time
// through the requester that gets them.
void BuildPermissionScene() {
    EnsureDeepLinkControl();
    GameObject& canvas = MakeCanvas("PermissionCanvas");
    Text& unsupportText = MakeText("UnsupportText", canvas.transform(), "");
    unsupportText.gameObject().SetActive(false);
    Text& permissionText = MakeText("PermissionText", canvas.transform(), "");

    // Passing nullptr makes this a second root canvas. Its order of 50 against the default 0 of
    // PermissionCanvas puts the loading text in front once it is shown.
    GameObject& loadingCanvas = MakeCanvas("LoadingCanvas", nullptr, 50);
    MakeText("LoadingText", loadingCanvas.transform(), "Loading...");
    loadingCanvas.SetActive(false);

    GameObject& userDataObject = GameObject::Create("UserData");
    userDataObject.AddComponent<UserData>().userSettings = AppSettingsAsset();

    // The processor is made before the control because the control takes a reference to it, as it
    // does to the UIControl on its own object.
    auto& processor = MakeMarkerDataProcessor();
    GameObject& controlObject = GameObject::Create("SceneControl");
    auto& uiControl = controlObject.AddComponent<UIControl>();
    uiControl.loadingCanvas = loadingCanvas;
    auto& control = controlObject.AddComponent<PermissionSceneControl>();
    control.uiControl = uiControl;
    control.markerDataProcessor = processor;

    GameObject& requesterObject = GameObject::Create("PermissionRequester");
    auto& requester = requesterObject.AddComponent<AndroidPermissionRequester>();
    requester.unsupportText = unsupportText;
    requester.permissionText = permissionText;
}

} // namespace lumora::app
