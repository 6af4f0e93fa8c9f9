/*
 * Drives the main scene through named buttons, the back key and the settings controls, and checks
 * which panels show, what is traced and what is stored. The fixture has already loaded the scene,
 * so a test starts on the home screen, presses its way in and runs a frame where the effect comes
 * with the next update. Results are read from active objects, from counted trace events and from
 * the states and settings themselves. Some tests also set static members, such as
 * LockContentHandler::isLockNow, which belong to no scene object. The parameterized tests run one
 * body over several ways of leaving a screen or the camera view.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MainSceneFixture.h"
#include "PanelTrace.h"
#include "capture/CaptureManager.h"
#include "content/BaseLoadedAsset.h"
#include "context/IEventHandler.h"
#include "data/MarkerData.h"
#include "platform/ar/CloudRecognition.h"
#include "platform/engine/Application.h"
#include "platform/engine/ImageCodec.h"
#include "platform/engine/Preferences.h"
#include "states/HistoryState.h"
#include "states/HowToUseState.h"
#include "states/MarkerState.h"
#include "states/QRState.h"
#include "states/SettingState.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MainSceneControl.h"
#include "tracking/MarkerDataProcessor.h"
#include "tracking/QrContentLoader.h"
#include "ui/PageFlipper.h"

namespace lumora::test {
namespace {

// A tracking handler that only records the losses it is asked to force.
class RecordingHandler : public Component, public IEventHandler {
public:
    // One entry per forced loss, as location, message and 1 or 0 for needCurrentMarkerData, joined
    // by bars. Comparing the whole vector therefore checks the number of calls and their order as
    // well as their arguments.
    std::vector<std::string> calls;
    Ref<Transform> TargetTransform() const override { return Ref<Transform>(&transform()); }
    Ref<BaseLoadedAsset> GetBaseLoadedAsset() const override { return {}; }
    void SetBaseLoadedAsset(Ref<BaseLoadedAsset>) override {}
    void ForceLostObjectOnError(const std::string& location, const std::string& errorMsg,
                                bool needCurrentMarkerData) override {
        calls.push_back(location + "|" + errorMsg + "|" + (needCurrentMarkerData ? "1" : "0"));
    }
};

// Needs the main scene loaded: the recognizer is looked up afresh on each call and used without a
// null check.
bool Scanning() {
    return FindComponentOfType<CloudRecognizer>()->IsScanning();
}

class MainScreenTest : public MainSceneTest {};

TEST_F(MainScreenTest, OpensOnTheHomeScreenWithEveryMenuScreenClosed) {
    // Both sides are compared as IState pointers, because a base class part need not share the
    // address of the whole object.
    EXPECT_EQ(MainSceneStateManager::CurrentState.get().TryGet(), static_cast<IState*>(&Main()));
    for (const char* shown : {"TopBar", "MainPanel", "OptionPanelButton", "QRButton",
                              "CaptureButton", "RecordButton", "RotateButton"}) {
        EXPECT_TRUE(Shown(shown)) << shown;
    }
    for (const char* hidden : {"OptionPanel", "QRPanel", "HowToUsePanel", "MarkerPanel",
                               "HistoryPanel", "SettingPanel", "ArrowPanel", "QRExitButton",
                               "StopRecordButton", "PreviewCapturePanel", "PreviewRecordPanel"}) {
        EXPECT_FALSE(Shown(hidden)) << hidden;
    }
    EXPECT_EQ(runtime->exceptionCount(), 0);
}

TEST_F(MainScreenTest, OptionPanelOpensFromItsButtonAndEachCloserShutsIt) {
    // HowToUseButton has to stay last. It closes the option panel by opening another screen, and
    // the check after the loop expects that screen to be still open.
    const std::vector<std::function<void()>> closers = {
        [&] { Press("OptionCloseButton"); },
        [&] { Press("OptionBackdrop"); },
        [&] { PressBackKey(); },
        [&] { Press("HowToUseButton"); },
    };
    for (std::size_t i = 0; i < closers.size(); ++i) {
        ASSERT_TRUE(Press("OptionPanelButton"));
        RunFrames(1);
        EXPECT_TRUE(Shown("OptionSheet")) << i;
        closers[i]();
        RunFrames(1);
        EXPECT_FALSE(Shown("OptionPanel")) << i;
    }
    EXPECT_TRUE(Shown("HowToUsePanel")) << "the last closer opened its screen too";
    // One event for each of the four openings, so no closer made the panel show again.
    EXPECT_EQ(Count("option_panel", "shown", true), 4);
}

TEST_F(MainScreenTest, RotateButtonTurnsPortraitToLandscapeLeftAndAnythingElseToPortrait) {
    // A portrait size to start from, so that the turn can be seen in the width: 1080 becomes 1920
    // and then 1080 again.
    Screen::SetSize(1080, 1920);
    Screen::setOrientation(ScreenOrientation::Portrait);
    Press("RotateButton");
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::LandscapeLeft);
    EXPECT_EQ(Screen::width(), 1920);
    Press("RotateButton");
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::Portrait);
    EXPECT_EQ(Screen::width(), 1080);

    // The other landscape also goes to portrait, so the button does not simply swap between two
    // orientations.
    Screen::setOrientation(ScreenOrientation::LandscapeRight);
    Press("RotateButton");
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::Portrait);
    // Under automatic rotation the screen's shape says which way it is held.
    Screen::setOrientation(ScreenOrientation::AutoRotation);
    // The press before left the screen in portrait shape, so this one turns it to the left as it
    // would from Portrait.
    Press("RotateButton");
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::LandscapeLeft);
}

// One way out of the QR screen. The name becomes part of the test's name, so it has to be unique
// and made of letters, digits or underscores. The function gets the fixture as MainSceneTest,
// whose helpers are public for this use.
struct QRRoad {
    const char* name;
    std::function<void(MainSceneTest&, MainState&)> leave;
};

class QRScreenTest : public MainScreenTest, public ::testing::WithParamInterface<QRRoad> {};

TEST_P(QRScreenTest, HidesItsButtonAndPausesCloudScanningUntilItIsLeft) {
    // Scanning has to be on beforehand, or finding it off after the press would prove nothing.
    ASSERT_TRUE(Scanning());
    ASSERT_TRUE(Press("QRButton"));
    EXPECT_TRUE(Shown("QRPanel"));
    EXPECT_FALSE(Shown("QRButton"));
    EXPECT_TRUE(Shown("QRExitButton"));
    EXPECT_TRUE(Shown("AndroidQRReader"));
    EXPECT_TRUE(QRState::IsReadingQR);
    EXPECT_FALSE(Scanning());
    // The QR screen records itself as the current sub state, which the marker screen does not do.
    EXPECT_EQ(Main().CurrentSubState().TryGet(),
              static_cast<ISubState*>(MainState::GetSubStateByType<QRState>().TryGet()));
    // While it reads, nobody else may switch scanning on.
    MainSceneControl::Instance.get()->SetCloudTracking(true, "test");
    EXPECT_FALSE(Scanning());

    GetParam().leave(*this, Main());
    RunFrames(1);
    // Its own flags: the main state's end hides the whole canvas.
    EXPECT_FALSE(Main().qrState->subStatePanel->activeSelf());
    EXPECT_TRUE(Main().qrButton->gameObject().activeSelf());
    EXPECT_FALSE(Main().qrState->exitButton->gameObject().activeSelf());
    EXPECT_FALSE(Main().qrState->androidQRReader->activeSelf());
    EXPECT_FALSE(QRState::IsReadingQR);
    EXPECT_TRUE(Scanning());
    // Exactly one switch-off, whichever way the screen was left; ending the reader twice would
    // show up here as a second event.
    EXPECT_EQ(Count("qr_reader", "on", false), 1);
}

// The first two roads close the QR screen directly, the next two open another menu screen in its
// place, and the last ends the main state underneath it.
INSTANTIATE_TEST_SUITE_P(
    Roads, QRScreenTest,
    ::testing::Values(
        QRRoad{"ExitButton", [](MainSceneTest& t, MainState&) { t.Press("QRExitButton"); }},
        QRRoad{"BackKey", [](MainSceneTest& t, MainState&) { t.PressBackKey(); }},
        QRRoad{"SettingButton",
               [](MainSceneTest& t, MainState&) {
                   // The option panel has to be opened first, because Press finds active objects
                   // only and fails the test when there is none of that name.
                   t.Press("OptionPanelButton");
                   t.Press("SettingButton");
               }},
        QRRoad{"HistoryButton",
               [](MainSceneTest& t, MainState&) {
                   t.Press("OptionPanelButton");
                   t.Press("HistoryButton");
               }},
        QRRoad{"MainStateEnd", [](MainSceneTest&, MainState& main) { main.EndState(""); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainScreenTest, MarkerScreenStaysOpenUnderTheHistoryAndTheBackKeyClosesTopFirst) {
    Press("OptionPanelButton");
    Press("MarkerButton");
    ASSERT_TRUE(Shown("MarkerPanel"));
    EXPECT_FALSE(Main().CurrentSubState()) << "the marker screen does not record itself";
    // With no current sub state recorded, opening the history finds nothing to end, which is why
    // the marker screen remains below it.
    Press("OptionPanelButton");
    Press("HistoryButton");
    EXPECT_TRUE(Shown("HistoryPanel"));
    EXPECT_TRUE(Shown("MarkerPanel"));
    EXPECT_GT(Find("HistoryPanel")->transform().GetSiblingIndex(),
              Find("MarkerPanel")->transform().GetSiblingIndex())
        << "the history draws over the marker screen";
    EXPECT_EQ(Main().CurrentSubState().TryGet(),
              static_cast<ISubState*>(MainState::GetSubStateByType<HistoryState>().TryGet()));

    // Three presses: the first closes the history, the second the marker screen, and the third
    // finds nothing open and is traced with an empty closed field.
    PressBackKey();
    EXPECT_FALSE(Shown("HistoryPanel"));
    EXPECT_TRUE(Shown("MarkerPanel"));
    PressBackKey();
    EXPECT_FALSE(Shown("MarkerPanel"));
    PressBackKey();
    EXPECT_EQ(Count("back_key", "closed", std::string("")), 1) << "nothing left to close";
}

// One button of the option panel that leaves the camera view. The reason is the message the
// tracking handler is expected to receive, and the page is the address the browser is asked to
// open.
struct LeavingCase {
    const char* button;
    const char* reason;
    const char* page; // empty for the menu screens
};

class LeaveARViewTest : public MainScreenTest, public ::testing::WithParamInterface<LeavingCase> {};

TEST_P(LeaveARViewTest, TheTrackedContentGoesBeforeThePageOrScreenOpens) {
    const LeavingCase& c = GetParam();
    auto& handler = GameObject::Create("Handler").AddComponent<RecordingHandler>();
    UserData::SetCurrentEventHandler(Ref<IEventHandler>(&handler), "test");
    // A screen is opened beforehand so that the end of the test can tell whether the button under
    // test closed it or left it alone.
    Press("OptionPanelButton");
    Press("HowToUseButton");
    ASSERT_TRUE(Shown("HowToUsePanel"));
    Press("OptionPanelButton");
    Press(c.button);
    // For the history button this is "MainState |historyButton click|0". The handler was already
    // set when HowToUseButton was pressed, so a single entry also shows that opening that screen
    // forces no loss.
    EXPECT_EQ(handler.calls,
              (std::vector<std::string>{std::string("MainState |") + c.reason + "|0"}));
    const std::string page = c.page;
    if (!page.empty()) {
        EXPECT_EQ(openedPages, std::vector<std::string>{page});
        EXPECT_TRUE(Shown("HowToUsePanel")) << "pages leave the open screen alone";
    } else {
        EXPECT_TRUE(openedPages.empty());
        EXPECT_FALSE(Shown("HowToUsePanel")) << "a menu screen ends the current one";
    }
}

INSTANTIATE_TEST_SUITE_P(Buttons, LeaveARViewTest,
                         ::testing::Values(LeavingCase{"HistoryButton", "historyButton click", ""},
                                           LeavingCase{"SettingButton", "settingButton click", ""},
                                           LeavingCase{"AboutButton", "aboutButton click",
                                                       "https://lumora.example/about"},
                                           LeavingCase{"MyLumoraButton", "myLumoraButton click",
                                                       "https://lumora.example/"},
                                           LeavingCase{"FacebookButton", "facebookButton click",
                                                       "https://social.example/lumora"}),
                         [](const auto& info) { return std::string(info.param.button); });

TEST_F(MainScreenTest, WithoutATrackedMarkerLeavingTheViewReleasesLockedContent) {
    // Set by hand, with no event handler registered in this test, so the lock has to be released
    // without a handler being asked to force a loss.
    LockContentHandler::isLockNow = true;
    Press("OptionPanelButton");
    Press("SettingButton");
    EXPECT_FALSE(LockContentHandler::isLockNow);
    EXPECT_TRUE(Shown("SettingPanel"));
}

TEST_F(MainScreenTest, ACaptureHidesTheArrowPanelWhichStaysHiddenUnlessLockedContentNeedsIt) {
    Main().EnableArrowPanel(true);
    ASSERT_TRUE(Shown("ArrowPanel"));
    EXPECT_FALSE(Main().isHidingArrows);
    auto* capture = MainSceneControl::Instance.get()->CaptureManager().TryGet();
    ASSERT_NE(capture, nullptr);
    // Invoking the capture events directly runs their listeners without a picture being taken.
    capture->onStartCapture.Invoke();
    EXPECT_FALSE(Shown("ArrowPanel"));
    EXPECT_TRUE(Main().isHidingArrows);
    // The end of the preview is where the arrows could come back. This test locks no content, so
    // they stay hidden.
    capture->onFinishedPreview.Invoke();
    EXPECT_FALSE(Shown("ArrowPanel")) << "nothing locked asks for the arrows";
}

TEST_F(MainScreenTest, EndingTheMainStateEndsAllFiveAndHidesTheArrows) {
    // The QR and marker screens are open at the end while the other three were not started, so
    // ending has to work in both conditions. The marker screen is not the current sub state, so
    // ending that one alone would miss it.
    Press("QRButton");
    Press("OptionPanelButton");
    Press("MarkerButton");
    Main().EnableArrowPanel(true);
    // Hidden by hand, so that finding it active after the end shows that the end switched it on.
    Main().settingState->previewVideoCanvas->SetActive(false);
    Main().EndState("");
    for (const char* panel :
         {"QRPanel", "HowToUsePanel", "MarkerPanel", "HistoryPanel", "SettingPanel"}) {
        EXPECT_FALSE(Find(panel)) << panel;
    }
    // Missing panels alone prove little, since the end of the main state hides the whole canvas;
    // the sub states' own flags show that they ended.
    for (const auto& [type, sub] : MainState::subStateDict->entries()) {
        EXPECT_FALSE(sub.As<BaseSubState>()->IsStarted());
    }
    EXPECT_FALSE(Main().CurrentSubState());
    EXPECT_FALSE(Main().arrowpanel->activeSelf());
    EXPECT_TRUE(Main().isHidingArrows);
    // The never-started settings end shows the preview canvas; the QR end resumes scanning.
    EXPECT_TRUE(Main().settingState->previewVideoCanvas->activeSelf());
    EXPECT_TRUE(Scanning());
    EXPECT_TRUE(Main().qrButton->gameObject().activeSelf());
}

TEST_F(MainScreenTest, SettingsShowTheStoredValuesWriteNothingBackAndFollowTheControls) {
    // The stored values go in before the restart, which keeps the same data folder, so the new run
    // starts from them. The two caches get opposite values so that a mix-up of their toggles would
    // show.
    Preferences::SetInt("Cache_Content", 0);
    Preferences::SetInt("Cache_Video", 1);
    Preferences::SetInt("Reccord_Mic", 0);
    Preferences::SetFloat("ARHeadDownscale", 3.0f);
    Preferences::Save();
    RestartApp();
    Press("OptionPanelButton");
    Press("SettingButton");
    RunFrames(2);
    // Taken after the restart, which tears down the earlier runtime together with its states.
    auto& setting = *Main().settingState;
    EXPECT_FALSE(setting.modelToggle->isOn());
    EXPECT_TRUE(setting.videoToggle->isOn());
    EXPECT_FALSE(setting.micToggle->isOn());
    EXPECT_FLOAT_EQ(setting.downscale->value(), 3.0f);
    // Putting the stored values into the toggles and the slider must not count as a change by the
    // user. The events of the run before the restart are still in this count.
    EXPECT_EQ(Count("setting_changed"), 0) << "showing the settings changes none";
    EXPECT_FALSE(Settings().CacheContent);
    EXPECT_TRUE(Settings().CacheVideoContent);

    Press("ModelToggle");
    EXPECT_TRUE(Settings().CacheContent);
    // The ratio follows the slider while the screen is open, not only when it closes.
    ASSERT_TRUE(UIInput::Drag(*setting.downscale, 1.5f));
    RunFrames(1);
    EXPECT_FLOAT_EQ(Settings().DownscaleRatio, 1.5f);
    Press("SettingExitButton");
    // Moved while the screen is closed: the ratio keeps the 1.5 dragged in before, and that is
    // also the value stored below, not 2.5.
    setting.downscale->setValue(2.5f);
    RunFrames(1);
    EXPECT_FLOAT_EQ(Settings().DownscaleRatio, 1.5f) << "a hidden slider is not read";

    // Stored when the app loses focus.
    runtime->NotifyFocus(false);
    EXPECT_EQ(Preferences::GetInt("Cache_Content"), 1);
    EXPECT_FLOAT_EQ(Preferences::GetFloat("ARHeadDownscale"), 1.5f);
}

TEST_F(MainScreenTest, AMarkerLeftWaitingByAQrCodeOpensWhenTheMainStateStarts) {
    // The scene load has already started the main state, so it is ended first to make the start
    // run again.
    Main().EndState("");
    UserData::NeedSpawnQROnDeeplink = true;
    Main().StartState("");
    EXPECT_EQ(Count("qr_marker_requested"), 0) << "no marker waits";
    EXPECT_FALSE(Shown("LoadingCanvas"));

    Main().EndState("");
    // Now a marker waits. NeedSpawnQROnDeeplink was set once, before the first start, and is not
    // set again here.
    QrContentLoader::markerID = std::string("POSTER01");
    QrContentLoader::IsTrackingOffline = true;
    Main().StartState("");
    EXPECT_TRUE(Shown("LoadingCanvas"));
    EXPECT_EQ(Count("qr_marker_requested", "marker", std::string("POSTER01")), 1);
}

TEST_F(MainScreenTest, LabelsFollowTheLanguageSetting) {
    // Written straight to the setting, with no button pressed, so the labels have to notice the
    // change themselves within a frame.
    Settings().LanguageSetting = LanguageSetting::Thai;
    RunFrames(1);
    // Looks the label up on each call, so the same helper reads the Thai and the English text.
    // OptionPanelButton has to be active at that moment.
    auto caption = [&] {
        return Find("OptionPanelButton")
            ->transform()
            .Find("Caption")
            ->gameObject()
            .GetComponent<Text>()
            ->text;
    };
    EXPECT_EQ(caption(), "เมนู");
    Press("OptionPanelButton");
    Press("SettingButton");
    Press("LanguageEnglishButton");
    RunFrames(1);
    EXPECT_EQ(caption(), "Menu");
    EXPECT_EQ(Find("SettingPanel")
                  ->transform()
                  .Find("Header")
                  ->Find("Title")
                  ->gameObject()
                  .GetComponent<Text>()
                  ->text,
              "Settings");
    // Going into the background stores the settings as losing focus does; the language is kept as
    // the number of its enum value.
    runtime->NotifyPause(true);
    EXPECT_EQ(Preferences::GetInt("Language"), static_cast<int>(LanguageSetting::English));
}

TEST_F(MainScreenTest, MarkerScreenShowsTheCurrentMarkersNameTypeAndThumbnail) {
    Press("OptionPanelButton");
    Press("MarkerButton");
    RunFrames(1);
    EXPECT_TRUE(Shown("NoMarker"));
    EXPECT_FALSE(Shown("MarkerInfo"));

    // Twice as wide as high, so that the width of 8 and the aspect ratio of 8 / 4 = 2 can be
    // recognized below.
    Texture2D picture(8, 4, TextureFormat::RGB24);
    const auto png = ImageCodec::EncodeToPNG(picture);
    const std::string path = (dir.path() / "thumb.png").string();
    // Binary mode keeps the PNG bytes unchanged. The temporary stream closes at the end of the
    // statement, so the file is complete before the marker refers to it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    auto marker = std::make_shared<MarkerData>();
    marker->MarkerName = "Poster";
    marker->MarkerType = "3dmodel";
    marker->OfflineCode = "POSTER01";
    marker->BundleFileName = "poster";
    marker->ThumbnailPath = path;
    // The marker screen is already open here, so it has to pick up the new marker on the next
    // frame without being reopened.
    MarkerDataProcessor::SetCurrentMarkerData(marker);
    RunFrames(1);
    EXPECT_FALSE(Shown("NoMarker"));
    EXPECT_EQ(Find("MarkerName")->GetComponent<Text>()->text, "Poster");
    // The type is shown as a translated label, "3dmodel" becoming "3D model", so the language is
    // fixed before comparing. The name above is shown as it stands.
    Settings().LanguageSetting = LanguageSetting::English;
    RunFrames(1);
    EXPECT_EQ(Find("MarkerType")->GetComponent<Text>()->text, "3D model");
    auto* thumbnail = Find("Thumbnail")->GetComponent<RawImage>();
    ASSERT_TRUE(thumbnail->texture);
    EXPECT_EQ(thumbnail->texture->width(), 8);
    EXPECT_FLOAT_EQ(Find("Thumbnail")->GetComponent<AspectRatioFitter>()->aspectRatio, 2.0f);
}

TEST_F(MainScreenTest, HowToUsePagesTurnAndStartAgainAtTheFirst) {
    Press("OptionPanelButton");
    Press("HowToUseButton");
    auto* pages = Find("HowToUsePages")->GetComponent<PageFlipper>();
    EXPECT_EQ(pages->CurrentPage(), 0);
    EXPECT_FALSE(Find("HowToUsePreviousButton")->GetComponent<Button>()->IsInteractable());
    // More presses than there are pages, so the last ones find no next page; with 3 pages, two of
    // the five turn a page. Their results are ignored because a refused press returns false
    // without failing the test.
    for (std::size_t i = 0; i < pages->pages.size() + 2; ++i) {
        Press("HowToUseNextButton");
    }
    EXPECT_EQ(pages->CurrentPage(), static_cast<int>(pages->pages.size()) - 1);
    // The button has to stay active on the last page and merely refuse the press: if it were
    // hidden, Press would report a failure.
    EXPECT_FALSE(Press("HowToUseNextButton")) << "the last page has no next";
    // Object names count from 1 and CurrentPage from 0, so with 3 pages the last is HowToUsePage3
    // at index 2.
    EXPECT_TRUE(Shown("HowToUsePage" + std::to_string(pages->pages.size())));
    EXPECT_FALSE(Shown("HowToUsePage1"));
    Press("HowToUseExitButton");
    Press("OptionPanelButton");
    Press("HowToUseButton");
    EXPECT_TRUE(Shown("HowToUsePage1"));
}

} // namespace
} // namespace lumora::test
