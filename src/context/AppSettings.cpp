/*
 * Copies the user's settings between the fields of AppSettings and the device's stored
 * preferences. Loading and saving use the same keys and value types, so a new stored setting needs
 * a line in both methods.
 */
#include "context/AppSettings.h"

#include "platform/engine/Preferences.h"

namespace lumora {
namespace {

// Booleans are stored as integers: 0 reads as false and any other number as true. The field is
// written only if the key exists.
void ReadBool(const char* key, bool& field) {
    if (Preferences::HasKey(key)) {
        field = Preferences::GetInt(key) != 0;
    }
}

void ReadFloat(const char* key, float& field) {
    if (Preferences::HasKey(key)) {
        field = Preferences::GetFloat(key, field);
    }
}

} // namespace

// Call this after the defaults are assigned, since they would otherwise overwrite the stored
// values.
void AppSettings::GetAppSettingFromDevice() {
    ReadBool(kCacheContentKey, CacheContent);
    ReadBool(kCacheVideoKey, CacheVideoContent);
    ReadBool(kRecordMicKey, RecordMic);
    ReadFloat(kDownscaleKey, DownscaleRatio);
    ReadFloat(kZoomSpeedKey, ZoomSpeed);
    ReadFloat(kMoveSpeedKey, MoveSpeed);
    ReadFloat(kDragXKey, SpeedOneFingerDragX);
    ReadFloat(kDragYKey, SpeedOneFingerDragY);
    if (Preferences::HasKey(kLanguageKey)) {
        LanguageSetting = static_cast<lumora::LanguageSetting>(
            Preferences::GetInt(kLanguageKey, static_cast<int>(LanguageSetting)));
    }
}

void AppSettings::SaveAppSettingOnDevice() const {
    Preferences::SetInt(kCacheContentKey, CacheContent ? 1 : 0);
    Preferences::SetInt(kCacheVideoKey, CacheVideoContent ? 1 : 0);
    Preferences::SetInt(kRecordMicKey, RecordMic ? 1 : 0);
    Preferences::SetFloat(kDownscaleKey, DownscaleRatio);
    Preferences::SetFloat(kZoomSpeedKey, ZoomSpeed);
    Preferences::SetFloat(kMoveSpeedKey, MoveSpeed);
    Preferences::SetFloat(kDragXKey, SpeedOneFingerDragX);
    Preferences::SetFloat(kDragYKey, SpeedOneFingerDragY);
    // The enum's number is what is stored, 0 for Thai and 1 for English, so renumbering
    // LanguageSetting would change the language of existing installs.
    Preferences::SetInt(kLanguageKey, static_cast<int>(LanguageSetting));
    // Focus loss and pause are the last sure moments on a phone: put the values on disk now.
    Preferences::Save();
}

} // namespace lumora
