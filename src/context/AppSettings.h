#pragma once

#include <cstdint>
#include <memory>

#include "context/LanguageSetting.h"
#include "platform/engine/Rendering.h"
#include "platform/engine/Scene.h"

namespace lumora {

// The user settings asset: values set by the composition root, overlaid by the stored
// preferences that exist and written back to them when the app loses focus, pauses or quits.
// The asset outlives every scene; scenes share it through a shared_ptr.
class AppSettings {
public:
    // Stored-preference keys, spelt as the stored preferences of earlier installs have them.
    static constexpr const char* kCacheContentKey = "Cache_Content";
    static constexpr const char* kCacheVideoKey = "Cache_Video";
    static constexpr const char* kRecordMicKey = "Reccord_Mic";
    static constexpr const char* kDownscaleKey = "ARHeadDownscale";
    static constexpr const char* kZoomSpeedKey = "ZoomSpeed";
    static constexpr const char* kMoveSpeedKey = "MoveSpeed";
    static constexpr const char* kDragXKey = "DragX";
    static constexpr const char* kDragYKey = "DragY";
    static constexpr const char* kLanguageKey = "Language";

    bool CacheContent = false;
    bool CacheVideoContent = false;
    bool RecordMic = false;
    std::int32_t appVersionNumber = 0;
    float DownscaleRatio = 2.0f;
    float ZoomSpeed = 0.01f;
    float MoveSpeed = 0.001f;
    float SpeedOneFingerDragX = 0.1f;
    float SpeedOneFingerDragY = 0.1f;
    lumora::LanguageSetting LanguageSetting = lumora::LanguageSetting::Thai;
    Template virtualButtonPrefab;
    std::shared_ptr<Material> m_VirtualButtonDefault;
    std::shared_ptr<Material> m_VirtualButtonPressed;

    // Replaces each stored field whose key exists; a missing key keeps the asset's value.
    void GetAppSettingFromDevice();
    // Writes all nine stored fields and flushes the stored preferences to the device.
    void SaveAppSettingOnDevice() const;
};

} // namespace lumora
