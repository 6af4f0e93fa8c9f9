/*
 * Connects the settings controls to the shared user settings and traces the changes. The three
 * switches push their values through static setters when toggled, whereas the slider is polled in
 * Update and compared with the stored ratio. Without a settings object the setters and Update do
 * nothing, and the controls get neither values nor switch listeners.
 */
#include "states/SettingState.h"

#include <cmath>

#include "context/UserData.h"
#include "platform/engine/Trace.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"

namespace lumora {
namespace {

// Gives a borrowed pointer, null when there are no settings. Callers fetch it anew and test it
// each time instead of keeping it, as ownership stays with UserData.
AppSettings* Settings() {
    return UserData::UserSettings.get().get();
}

void Changed(const char* setting, TraceValue value) {
    Trace::Emit("setting_changed", {{"setting", std::string(setting)}, {"value", value}});
}

} // namespace

void SettingState::SetUserCacheContent(bool enable) {
    if (auto* settings = Settings()) {
        settings->CacheContent = enable;
        Changed("CacheContent", enable);
    }
}

void SettingState::SetUserCacheVideo(bool enable) {
    if (auto* settings = Settings()) {
        settings->CacheVideoContent = enable;
        Changed("CacheVideoContent", enable);
    }
}

void SettingState::SetUserRecMic(bool enable) {
    if (auto* settings = Settings()) {
        settings->RecordMic = enable;
        Changed("RecordMic", enable);
    }
}

void SettingState::OnInitializeState(Ref<IState> parentState) {
    BaseSubState::OnInitializeState(std::move(parentState));
    mainState = MainSceneStateManager::GetStateByType<MainState>();
    if (exitButton) {
        exitButton->onClick.AddListener([self = Ref<SettingState>(this)] {
            if (self) {
                self->EndState(self->GetTypeName() + " ExitButton");
            }
        });
    }
    AppSettings* settings = Settings();
    if (!settings) {
        // The exit button is wired by now, so the screen can still be closed without settings.
        return;
    }
    // The controls take the stored values before they get their listeners, so setting them up
    // writes nothing back.
    if (modelToggle) {
        modelToggle->setIsOn(settings->CacheContent);
    }
    if (videoToggle) {
        videoToggle->setIsOn(settings->CacheVideoContent);
    }
    if (micToggle) {
        micToggle->setIsOn(settings->RecordMic);
    }
    if (modelToggle) {
        // The setters are static, so these listeners hold nothing of this object and need no test
        // that it still exists, unlike the exit button's.
        modelToggle->onValueChanged.AddListener(SetUserCacheContent);
    }
    if (videoToggle) {
        videoToggle->onValueChanged.AddListener(SetUserCacheVideo);
    }
    if (micToggle) {
        micToggle->onValueChanged.AddListener(SetUserRecMic);
    }
    if (downscale) {
        downscale->setValue(settings->DownscaleRatio);
    }
}

void SettingState::Update() {
    // Follows the slider while it is on screen, not only when the screen closes.
    AppSettings* settings = Settings();
    // A slider that is off screen is ignored, so its position cannot overwrite the stored ratio.
    if (!settings || !downscale || !downscale->gameObject().activeInHierarchy()) {
        return;
    }
    // Exact comparison of floats works because the stored ratio becomes a copy of the slider's
    // value: after one write they are equal, and a slider at rest causes no further writes or
    // trace events.
    if (settings->DownscaleRatio != downscale->value()) {
        settings->DownscaleRatio = downscale->value();
        // Only the traced value is rounded, to three decimals; the setting keeps the slider's full
        // value. A float 0.7 widens to about 0.69999999, becomes 700 after scaling and rounding,
        // and is traced as 0.7.
        Changed("DownscaleRatio",
                std::round(static_cast<double>(settings->DownscaleRatio) * 1000.0) / 1000.0);
    }
}

void SettingState::OnStartState(const std::string& location) {
    BaseSubState::OnStartState(location);
    if (previewVideoCanvas) {
        previewVideoCanvas->SetActive(false);
    }
}

void SettingState::OnEndState(const std::string& location) {
    BaseSubState::OnEndState(location);
    if (previewVideoCanvas) {
        previewVideoCanvas->SetActive(true);
    }
}

} // namespace lumora
