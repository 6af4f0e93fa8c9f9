#pragma once

#include <string>

#include "platform/engine/GameObject.h"
#include "platform/engine/Scene.h"
#include "platform/engine/ScrollRect.h"
#include "platform/engine/UI.h"

namespace lumora::app {

// Height of the main screen's top bar, in the canvases' reference units (720x1280).
inline constexpr float kTopBarHeight = 100.0f;

// The main scene's screen pieces as the main state and its sub-states are wired to them.
struct MainScreens {
    GameObject* mainCanvas = nullptr;
    GameObject* topBar = nullptr;
    GameObject* mainPanel = nullptr;
    Button* optionPanelButton = nullptr;
    Button* rotateButton = nullptr;
    Button* clearLockButton = nullptr;
    Button* qrButton = nullptr;
    Button* qrExitButton = nullptr;
    Button* captureButton = nullptr;
    Button* recordButton = nullptr;
    Button* stopRecordButton = nullptr;
    Text* recordingTimer = nullptr; // on the stop button, while recording
    GameObject* arrowPanel = nullptr;
    Button* upButton = nullptr;
    Button* downButton = nullptr;
    Button* leftButton = nullptr;
    Button* rightButton = nullptr;

    GameObject* optionPanel = nullptr;
    Button* optionCloseButton = nullptr;
    Button* optionBackdrop = nullptr;
    Button* howToUseButton = nullptr;
    Button* markerButton = nullptr;
    Button* historyButton = nullptr;
    Button* settingButton = nullptr;
    Button* aboutButton = nullptr;
    Button* myLumoraButton = nullptr;
    Button* facebookButton = nullptr;

    GameObject* qrPanel = nullptr;
    GameObject* howToUsePanel = nullptr;
    Button* howToUseExitButton = nullptr;
    GameObject* markerPanel = nullptr;
    Button* markerExitButton = nullptr;
    GameObject* historyPanel = nullptr;
    Button* historyExitButton = nullptr;
    Button* historyDeleteAllButton = nullptr;
    ScrollRect* historyScroll = nullptr;
    Transform* historyContent = nullptr; // the rows go here
    GameObject* settingPanel = nullptr;
    Button* settingExitButton = nullptr;
    Toggle* modelToggle = nullptr;
    Toggle* videoToggle = nullptr;
    Toggle* micToggle = nullptr;
    Slider* downscaleSlider = nullptr;

    GameObject* previewVideoCanvas = nullptr;
    GameObject* screenshotPreviewPanel = nullptr;
    Image* captureImage = nullptr;
    Button* deleteCaptureButton = nullptr;
    Button* saveCaptureButton = nullptr;
    Button* shareCaptureButton = nullptr;
    Button* backCaptureButton = nullptr;
    GameObject* recordPreviewPanel = nullptr;
    RawImage* recordPreviewScreen = nullptr;
    Button* deleteRecordButton = nullptr;
    Button* saveRecordButton = nullptr;
    Button* shareRecordButton = nullptr;
    Button* backRecordButton = nullptr;
};

// The four arrow buttons that move content, on a panel at the right edge, hidden; named
// prefix + "ArrowPanel", prefix + "UpButton" and so on.
struct ArrowPanel {
    GameObject* panel = nullptr;
    Button* up = nullptr;
    Button* down = nullptr;
    Button* left = nullptr;
    Button* right = nullptr;
};
ArrowPanel BuildArrowPanel(const std::string& prefix, Transform& canvas);

// Lays out the main state's canvas: the top bar with the version and status line, the main
// panel, the arrow panel, the menu screens, the option panel; and the canvas of the screenshot
// and recording previews. Screens and panels that start hidden are left inactive.
MainScreens BuildMainScreens();
// The previews of a screenshot and a recording on a canvas of their own, over the scene's
// canvases and the loading display: the recorder and the screenshot manager show and hide them.
void BuildCapturePreviews(MainScreens& out);

// One row of the history list: the card opens the content, the bin button deletes it.
Template HistoryItemTemplate();

} // namespace lumora::app
