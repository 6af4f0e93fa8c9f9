#include "Settings.h"

#include "platform/engine/ClassValue.h"

namespace lumora::app {
namespace {

// One asset per run, like an asset loaded with the first scene.
ClassValue<std::shared_ptr<AppSettings>> gAsset{};

} // namespace

std::shared_ptr<AppSettings> AppSettingsAsset() {
    if (!gAsset.get()) {
        auto asset = std::make_shared<AppSettings>();
        asset->CacheContent = true;
        asset->CacheVideoContent = true;
        asset->RecordMic = true;
        asset->appVersionNumber = kAppVersionNumber;
        asset->DownscaleRatio = 2.0f;
        asset->ZoomSpeed = 0.01f;
        asset->MoveSpeed = 0.001f;
        asset->SpeedOneFingerDragX = 0.1f;
        asset->SpeedOneFingerDragY = 0.1f;
        asset->LanguageSetting = LanguageSetting::Thai;
        // A printed button shows faintly where it is, and clearly while it is covered.
        auto defaultLook = std::make_shared<Material>("Unlit/Transparent");
        defaultLook->name = "VirtualButtonDefault";
        defaultLook->color = Color{1.0f, 1.0f, 1.0f, 0.25f};
        auto pressedLook = std::make_shared<Material>("Unlit/Transparent");
        pressedLook->name = "VirtualButtonPressed";
        pressedLook->color = Color{0.0f, 0.6f, 1.0f, 0.6f};
        asset->m_VirtualButtonDefault = defaultLook;
        asset->m_VirtualButtonPressed = pressedLook;
        gAsset = asset;
    }
    return gAsset.get();
}

} // namespace lumora::app
