/*
 * Copies one scene object's references into static slots and switches the objects behind them on
 * and off. Initialize has to run first, as the static methods look only at the slots. Each hide
 * list has a parallel list of flags, matched by index: hiding fills the flags, restoring reads
 * them. TakeHideLists empties both pairs, so hide and restore calls do nothing until PutHideLists
 * or another Initialize fills them again.
 */
#include "ui/UIControl.h"

#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

// Switches the button's whole object, so it disappears instead of only refusing presses; an unset
// button is passed over.
void SetButtonActive(const Ref<Button>& button, bool enable) {
    if (button) {
        button->gameObject().SetActive(enable);
    }
}

// Hides every live entry after recording, in a first pass, whether it was active in the
// hierarchy; an entry hidden only by its parent is thus remembered as hidden.
void HideAndRemember(const std::vector<Ref<GameObject>>& list, std::vector<bool>& remembered,
                     const std::string& errorPrefix) {
    if (list.empty()) {
        return;
    }
    // Old flags are dropped here, so a hide must not be repeated before a restore: the second
    // would find the entries hidden, record false for them, and the restore would leave them off.
    remembered.assign(list.size(), false);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i]) {
            remembered[i] = list[i]->activeInHierarchy();
        } else {
            DebugPanelManager::Error(errorPrefix + std::to_string(i));
        }
    }
    // Needs its own pass: if entry 0 is the parent of entry 1, hiding 0 while still recording
    // would make 1 count as inactive.
    for (const auto& object : list) {
        if (object) {
            object->SetActive(false);
        }
    }
}

void Restore(const std::vector<Ref<GameObject>>& list, const std::vector<bool>& remembered,
             const std::string& errorPrefix) {
    if (list.empty()) {
        return;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i]) {
            // An entry without a flag is switched off, and so is one whose flag is still false
            // from Initialize, so a restore has to follow a hide.
            list[i]->SetActive(i < remembered.size() && remembered[i]);
        } else {
            DebugPanelManager::Error(errorPrefix + std::to_string(i));
        }
    }
}

} // namespace

void UIControl::Initialize() {
    DebugPanelManager::Debug(GetTypeName() + " Initialize called", Color::white(), &gameObject());
    _VideoPanel = videoPanel;
    _ScreenShotButton = screenShotButton;
    _RecordButton = recordButton;
    _LoadingCanvas = loadingCanvas;
    _hideObjOnCapturing = hideObjOnCapturing;
    _hideObjOnRecording = hideObjOnRecording;
    _hideObjOnCapturingBool = std::vector<bool>(hideObjOnCapturing.size(), false);
    _hideObjOnRecordingBool = std::vector<bool>(hideObjOnRecording.size(), false);
}

void UIControl::EnableLoadingCanvas(bool enable, const std::string& location) {
    if (!enable) {
        DebugPanelManager::Debug("UIControl DisableLoadingCanvas from : " + location, Color::red());
    }
    // A scene is configured with a loading display; a missing one is reported instead of
    // failing the caller's remaining steps.
    if (!_LoadingCanvas.get()) {
        DebugPanelManager::Error("UIControl has no loading canvas, called from : " + location);
        return;
    }
    _LoadingCanvas.get()->SetActive(enable);
}

void UIControl::EnableVideoPanel(bool enable, const std::string& /*location*/) {
    if (_VideoPanel.get()) {
        _VideoPanel.get()->SetActive(enable);
    }
}

void UIControl::EnableScreenshotButton(bool enable, const std::string& /*location*/) {
    SetButtonActive(_ScreenShotButton, enable);
}

void UIControl::EnableRecordButton(bool enable, const std::string& /*location*/) {
    SetButtonActive(_RecordButton, enable);
}

void UIControl::EnableHideOnCapturing(bool enable) {
    if (enable) {
        Restore(_hideObjOnCapturing, _hideObjOnCapturingBool,
                "on enable hideObjOnCapture at index ");
    } else {
        HideAndRemember(_hideObjOnCapturing, _hideObjOnCapturingBool,
                        "on disable hideObjOnCapture at index ");
    }
}

void UIControl::EnableHideOnRecording(bool enable) {
    if (enable) {
        Restore(_hideObjOnRecording, _hideObjOnRecordingBool,
                "on enable _hideObjOnRecording at index ");
    } else {
        HideAndRemember(_hideObjOnRecording, _hideObjOnRecordingBool,
                        "on disable _hideObjOnRecording at index ");
    }
}

UIControl::HideLists UIControl::TakeHideLists() {
    HideLists out{std::move(_hideObjOnCapturing.get()), std::move(_hideObjOnCapturingBool.get()),
                  std::move(_hideObjOnRecording.get()), std::move(_hideObjOnRecordingBool.get())};
    // Empty lists are what make HideAndRemember and Restore return early while the caller holds
    // the entries.
    _hideObjOnCapturing.get().clear();
    _hideObjOnCapturingBool.get().clear();
    _hideObjOnRecording.get().clear();
    _hideObjOnRecordingBool.get().clear();
    return out;
}

// Taking the lists by value lets them be moved into the slots, replacing whatever those hold by
// now.
void UIControl::PutHideLists(HideLists lists) {
    // What they would restore now is what they are now: no hide of these lists is pending
    // (they were aside), while a capture begun meanwhile may still restore the lists.
    auto refresh = [](const std::vector<Ref<GameObject>>& list, std::vector<bool>& remembered) {
        remembered.assign(list.size(), false);
        for (std::size_t i = 0; i < list.size(); ++i) {
            // activeSelf ignores parents, unlike the activeInHierarchy used when hiding: an entry
            // switched on under a hidden screen is remembered as true and can come back with that
            // screen. An entry whose object is gone gets false.
            remembered[i] = list[i] && list[i]->activeSelf();
        }
    };
    refresh(lists.capturing, lists.capturingBool);
    refresh(lists.recording, lists.recordingBool);
    _hideObjOnCapturing.get() = std::move(lists.capturing);
    _hideObjOnCapturingBool.get() = std::move(lists.capturingBool);
    _hideObjOnRecording.get() = std::move(lists.recording);
    _hideObjOnRecordingBool.get() = std::move(lists.recordingBool);
}

} // namespace lumora
