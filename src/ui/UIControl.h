#pragma once

#include <string>
#include <vector>

#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"

namespace lumora {

// The scene's shared screen switches: loading display, full-screen video panel, screenshot and
// record buttons, and the objects kept out of screenshots and recordings. The scene controller
// initialises it; from then on everyone uses the scene-wide slots, without an instance. The
// slots belong to the scene that initialised last and may refer to a scene already left.
class UIControl : public Component {
public:
    Ref<GameObject> loadingCanvas;
    Ref<GameObject> videoPanel;
    std::vector<Ref<GameObject>> hideObjOnCapturing;
    std::vector<Ref<GameObject>> hideObjOnRecording;
    Ref<Button> screenShotButton;
    Ref<Button> recordButton;

    static inline ClassValue<Ref<GameObject>> _LoadingCanvas{};
    static inline ClassValue<Ref<GameObject>> _VideoPanel{};
    static inline ClassValue<Ref<Button>> _ScreenShotButton{};
    static inline ClassValue<Ref<Button>> _RecordButton{};
    static inline ClassValue<std::vector<Ref<GameObject>>> _hideObjOnCapturing{};
    static inline ClassValue<std::vector<bool>> _hideObjOnCapturingBool{};
    static inline ClassValue<std::vector<Ref<GameObject>>> _hideObjOnRecording{};
    static inline ClassValue<std::vector<bool>> _hideObjOnRecordingBool{};

    void Initialize();

    static void EnableLoadingCanvas(bool enable, const std::string& location);
    static void EnableVideoPanel(bool enable, const std::string& location);
    static void EnableScreenshotButton(bool enable, const std::string& location);
    static void EnableRecordButton(bool enable, const std::string& location);
    // false hides the list and remembers each entry's state; true restores the remembered state.
    static void EnableHideOnCapturing(bool enable);
    static void EnableHideOnRecording(bool enable);

    // The two hide lists with their remembered states.
    struct HideLists {
        std::vector<Ref<GameObject>> capturing;
        std::vector<bool> capturingBool;
        std::vector<Ref<GameObject>> recording;
        std::vector<bool> recordingBool;
    };
    // Empties the hide lists and hands back what they held; PutHideLists sets them again, each
    // entry remembered as it is then. A screen that hides itself whole while capturing takes
    // them for its time on screen, since entries under a hidden parent would be remembered
    // hidden and stay hidden.
    static HideLists TakeHideLists();
    static void PutHideLists(HideLists lists);
};

} // namespace lumora
