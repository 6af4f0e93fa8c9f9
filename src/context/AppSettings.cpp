/*
 * Overlays the settings' preset values with stored preferences and writes them back under the same
 * keys. A missing key leaves its field alone, but one save writes every key, so from then on the
 * stored values win over the presets.
 */
#include "context/AppSettings.h"

#include "platform/engine/PlayerPrefs.h"

namespace lumora {
namespace {

// Flags are stored as integers: 0 reads as false and any other number as true, so a stored 0
// overrides a field preset to true.
void ReadBool(const char* key, bool& field) {
    if (PlayerPrefs::HasKey(key)) {
        field = PlayerPrefs::GetInt(key) != 0;
    }
}

void ReadFloat(const char* key, float& field) {
    if (PlayerPrefs::HasKey(key)) {
        field = PlayerPrefs::GetFloat(key, field);
    }
}

} // namespace

void AppSettings::GetAppSettingFromDevice() {
    ReadBool(kCacheContentKey, CacheContent);
    ReadBool(kCacheVideoKey, CacheVideoContent);
    ReadBool(kRecordMicKey, RecordMic);
    ReadFloat(kDownscaleKey, DownscaleRatio);
    ReadFloat(kZoomSpeedKey, ZoomSpeed);
    ReadFloat(kMoveSpeedKey, MoveSpeed);
    ReadFloat(kDragXKey, SpeedOneFingerDragX);
    ReadFloat(kDragYKey, SpeedOneFingerDragY);
    if (PlayerPrefs::HasKey(kLanguageKey)) {
        // The type needs its namespace here because the member of the same name hides it. The
        // stored number is the enumerator's value, so renumbering the enum would change what
        // existing preferences mean.
        LanguageSetting = static_cast<lumora::LanguageSetting>(
            PlayerPrefs::GetInt(kLanguageKey, static_cast<int>(LanguageSetting)));
    }
}

void AppSettings::SaveAppSettingOnDevice() const {
    PlayerPrefs::SetInt(kCacheContentKey, CacheContent ? 1 : 0);
    PlayerPrefs::SetInt(kCacheVideoKey, CacheVideoContent ? 1 : 0);
    PlayerPrefs::SetInt(kRecordMicKey, RecordMic ? 1 : 0);
    PlayerPrefs::SetFloat(kDownscaleKey, DownscaleRatio);
    PlayerPrefs::SetFloat(kZoomSpeedKey, ZoomSpeed);
    PlayerPrefs::SetFloat(kMoveSpeedKey, MoveSpeed);
    PlayerPrefs::SetFloat(kDragXKey, SpeedOneFingerDragX);
    PlayerPrefs::SetFloat(kDragYKey, SpeedOneFingerDragY);
    PlayerPrefs::SetInt(kLanguageKey, static_cast<int>(LanguageSetting));
    // Focus loss and pause are the last sure moments on a phone: put the values on disk now.
    PlayerPrefs::Save();
}

} // namespace lumora
