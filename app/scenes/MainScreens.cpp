// The main scene's screens: laid out as a phone app's home screen over the camera view.
#include "scenes/MainScreens.h"

#include <vector>

#include "platform/engine/LayoutGroup.h"
#include "scenes/ScreenKit.h"
#include "states/HistoryItem.h"
#include "states/LanguageSwitch.h"
#include "states/MarkerInfoView.h"
#include "states/ScanStatusText.h"
#include "states/VersionText.h"
#include "ui/PageFlipper.h"
#include "ui/RaiseOnShow.h"
#include "ui/SlideInPanel.h"
#include "ui/SliderValueText.h"

namespace lumora::app {
namespace {

using namespace kit;

// A local name for the kit's top bar height. BuildTopBar splits this height by fractions, so the
// title and status lines follow when it changes, while their fixed margins of 4 and 8 units do
// not.
constexpr float kTopBar = kTopBarHeight;
// Shared by the main panel, the recording bar, the bottom inset of the menu screens and the button
// bars of the previews. Changing it moves all of them together, but the arrow panel has its own
// fixed offset of 176 and has to be changed by hand.
constexpr float kMainBar = 150.0f;
// Room left at the top of a screen for the strip that the kit's Header draws. Header does not
// receive this number, so the two have to agree or the content slides under the header or leaves a
// gap.
constexpr float kHeader = 88.0f;
constexpr float kColumn = 680.0f; // content column of the menu screens

// A menu screen: the area above the main panel, with its own background and header.
GameObject& Screen(const std::string& name, Transform& screens, Color background) {
    // The header is not added here: each caller calls Header itself, because it needs the title
    // and, for most screens, the exit button that comes back.
    GameObject& panel = Node(name, screens);
    // A fully transparent colour means no background graphic at all, not an invisible one. An
    // invisible fill would still take touches, which is just what the history list uses one for;
    // the QR screen passes alpha 0 to stay open to the camera view.
    if (background.a > 0.0f) {
        Fill(panel, background);
    }
    // The menu screens are siblings that cover the same area, so the order among them decides
    // which one is seen when several are active.
    panel.AddComponent<RaiseOnShow>();
    return panel;
}

// A box of the content column, `top` below the header and `height` tall.
GameObject& Row(const std::string& name, Transform& screen, float top, float height) {
    GameObject& row = GameObject::Create(name, &screen);
    // Anchored to the top centre, so y runs downwards as a negative number. A row with top 16
    // lands at -(88 + 16) = -104. Callers keep their own running offset, as nothing here stops two
    // rows from overlapping.
    Pin(row, {0.5f, 1.0f}, {kColumn, height}, {0.0f, -(kHeader + top)});
    return row;
}

// Builds two lines in one strip. The upper line holds the title and the version, the lower one the
// scan status. The version and status labels start blank and are handed to VersionText and
// ScanStatusText, which hold them as the labels to fill.
void BuildTopBar(MainScreens& out, Transform& canvas) {
    GameObject& bar = GameObject::Create("TopBar", &canvas);
    TopStrip(bar, kTopBar);
    Fill(bar, palette::bar);
    out.topBar = &bar;
    Text& title = PlainLabel("AppTitle", bar.transform(), "Lumora", 34, TextAnchor::MiddleLeft,
                             palette::text, FontStyle::Bold);
    // The insets run left, bottom, right, top. The title's box starts 45% up the bar, and the
    // status line below ends at that same height because its top inset is 55%, so the two lines
    // meet without overlapping.
    Inset(title.gameObject(), 28.0f, kTopBar * 0.45f, 200.0f, 4.0f);
    Text& version =
        PlainLabel("VersionText", bar.transform(), "", 19, TextAnchor::MiddleRight, palette::quiet);
    // This box and the title's can share the middle of the bar on a narrow canvas. The texts stay
    // apart because one is aligned left and the other right, which holds only while both are
    // short.
    Inset(version.gameObject(), 300.0f, kTopBar * 0.45f, 28.0f, 4.0f);
    version.gameObject().AddComponent<VersionText>().versionText = version;
    Text& status =
        PlainLabel("StatusLine", bar.transform(), "", 21, TextAnchor::MiddleLeft, palette::quiet);
    Inset(status.gameObject(), 28.0f, 8.0f, 28.0f, kTopBar * 0.55f);
    status.gameObject().AddComponent<ScanStatusText>().label = status;
}

void BuildMainPanel(MainScreens& out, Transform& canvas) {
    GameObject& bar = GameObject::Create("MainPanel", &canvas);
    BottomStrip(bar, kMainBar);
    Fill(bar, palette::bar);
    out.mainPanel = &bar;
    // Five slots across the bar; the QR exit and the stop button share a slot with the button
    // they stand in for.
    auto slot = [&bar](Button& button, int index) {
        // The anchor is a fraction of the parent's width: index 0 gives 0.1, index 2 gives 0.5 and
        // index 4 gives 0.9. Because it depends only on the parent, the same helper also works for
        // the stop button on its separate bar. The size the button was created with is read back
        // and kept, so 76 and 92 unit buttons can sit side by side.
        Pin(button.gameObject(), {(static_cast<float>(index) + 0.5f) / 5.0f, 0.5f},
            button.GetComponent<RectTransform>()->sizeDelta);
        return &button;
    };
    out.optionPanelButton =
        slot(IconButton("OptionPanelButton", bar.transform(), Icon::Menu, {"Menu", "เมนู"}), 0);
    out.qrButton =
        slot(IconButton("QRButton", bar.transform(), Icon::QR, {"QR code", "คิวอาร์โค้ด"}), 1);
    out.qrExitButton =
        slot(IconButton("QRExitButton", bar.transform(), Icon::Close, {"Stop scan", "ปิดสแกน"},
                        76.0f, palette::text, palette::accent),
             1);
    // Starts hidden, as it lies exactly on the QR button in slot 1.
    out.qrExitButton->gameObject().SetActive(false);
    out.captureButton =
        slot(IconButton("CaptureButton", bar.transform(), Icon::Camera, {"Capture", "ถ่ายภาพ"},
                        92.0f, Color{0.1f, 0.1f, 0.12f, 1.0f}, Color{0.97f, 0.97f, 0.98f, 1.0f}),
             2);
    out.recordButton = slot(IconButton("RecordButton", bar.transform(), Icon::Record,
                                       {"Record", "อัดวิดีโอ"}, 76.0f, palette::record),
                            3);
    // The stop button draws on a canvas of its own over the main one, in the record button's
    // slot of a bar like this one: a recording started from the content view, whose screen
    // hides while it records, is stopped from it too.
    GameObject& recording = ScaledCanvas("RecordingCanvas", 1);
    GameObject& recordingBar = GameObject::Create("RecordingBar", &recording.transform());
    // Must have the same height as the main panel. Together with the same slot index 3, that puts
    // the stop button right where the record button is, though the two live on different canvases.
    BottomStrip(recordingBar, kMainBar);
    out.stopRecordButton = slot(IconButton("StopRecordButton", recordingBar.transform(), Icon::Stop,
                                           {"Stop", "หยุด"}, 76.0f, palette::text, palette::record),
                                3);
    // The recording's time counter, on a red label over the stop button.
    GameObject& timer =
        GameObject::Create("RecordingTimerLabel", &out.stopRecordButton->gameObject().transform());
    Pin(timer, {0.5f, 1.0f}, {112.0f, 36.0f}, {0.0f, 44.0f});
    auto& timerBackground = timer.AddComponent<Image>();
    timerBackground.sprite = RoundedBoxSprite(112.0f, 36.0f, 18.0f);
    timerBackground.color = palette::record;
    // The label is decoration and should not take touches itself.
    timerBackground.raycastTarget = false;
    out.recordingTimer = &PlainLabel("RecordingTimer", timer.transform(), "00:00", 20,
                                     TextAnchor::MiddleCenter, palette::text, FontStyle::Bold);
    // Hides the button and not its canvas. The timer label is a child of the button, so it appears
    // and disappears with it and needs no switching of its own.
    out.stopRecordButton->gameObject().SetActive(false);
    out.rotateButton =
        slot(IconButton("RotateButton", bar.transform(), Icon::Rotate, {"Rotate", "หมุนจอ"}), 4);
    // Shown in the rotate button's place while content is locked to the screen.
    out.clearLockButton =
        slot(IconButton("ClearLockButton", bar.transform(), Icon::Close, {"Release", "ปลดล็อก"},
                        76.0f, palette::text, palette::accent),
             4);
    // Starts hidden for the same reason as the QR exit: it occupies slot 4 together with the
    // rotate button.
    out.clearLockButton->gameObject().SetActive(false);
}

// Copies the parts of a shared arrow panel into the result. The panel comes back inactive, so the
// arrows stay out of sight until something activates it.
void BuildMainArrows(MainScreens& out, Transform& canvas) {
    const ArrowPanel arrows = BuildArrowPanel("", canvas);
    out.arrowPanel = arrows.panel;
    out.upButton = arrows.up;
    out.downButton = arrows.down;
    out.leftButton = arrows.left;
    out.rightButton = arrows.right;
}

void BuildQRScreen(MainScreens& out, Transform& screens) {
    // The camera view stays visible: only the header and the frame are drawn.
    GameObject& panel = Screen("QRPanel", screens, Color{0, 0, 0, 0});
    out.qrPanel = &panel;
    // The header's return value is dropped here, unlike on the other menu screens. The button for
    // leaving this screen is qrExitButton, which BuildMainPanel puts in the main bar.
    Header(panel.transform(), {"Scan a QR code", "สแกนคิวอาร์โค้ด"}, "");
    GameObject& frame =
        IconImage("Viewfinder", panel.transform(), Icon::Viewfinder, palette::accent).gameObject();
    Pin(frame, {0.5f, 0.5f}, {320.0f, 320.0f}, {0.0f, 0.0f});
    GameObject& hintBox = GameObject::Create("QRHint", &panel.transform());
    // The viewfinder is 320 units high and centred, so it ends 160 below the centre. The hint is
    // centred at -200 and 52 high, so it begins at -174 and leaves a gap of 14 under the frame.
    Pin(hintBox, {0.5f, 0.5f}, {600.0f, 52.0f}, {0.0f, -200.0f});
    Fill(hintBox, palette::bar).raycastTarget = false;
    Label("Text", hintBox.transform(), {"Hold the code inside the frame", "วางโค้ดให้อยู่ในกรอบ"}, 24,
          TextAnchor::MiddleCenter);
}

// The content of one help page. In Words the English text comes first and the Thai text second,
// and swapping them would still compile.
struct HowToPage {
    Icon icon;
    Words heading;
    Words body;
};

// Turns the table of pages into page objects, then adds one navigation strip for all of them. To
// add or remove a page, edit the table only: the page names, the flipper's list and the row of
// dots all follow its size.
void BuildHowToUseScreen(MainScreens& out, Transform& screens) {
    GameObject& panel = Screen("HowToUsePanel", screens, palette::screen);
    out.howToUsePanel = &panel;
    out.howToUseExitButton =
        Header(panel.transform(), {"How to use", "วิธีใช้งาน"}, "HowToUseExitButton");
    const std::vector<HowToPage> pages = {
        {Icon::Marker,
         {"Point at a marker", "ส่องไปที่มาร์กเกอร์"},
         {"Point your camera at a printed Lumora marker and hold it steady. Its video or 3D "
          "model appears on the picture.",
          "ส่องกล้องไปที่มาร์กเกอร์ Lumora ที่พิมพ์ไว้ แล้วถือให้นิ่ง "
          "วิดีโอหรือโมเดลสามมิติจะปรากฏบนภาพ"}},
        {Icon::Pinch,
         {"Move the content", "ปรับเนื้อหา"},
         {"Pinch with two fingers to zoom and drag with one finger to turn it. Tap a part of a "
          "model to open its link or play its video.",
          "ใช้สองนิ้วถ่างหรือหุบเพื่อซูม ลากนิ้วเดียวเพื่อหมุน "
          "แตะส่วนของโมเดลเพื่อเปิดลิงก์หรือเล่นวิดีโอ"}},
        {Icon::Lock,
         {"Keep it on screen", "ค้างไว้บนหน้าจอ"},
         {"Some content stays on the screen when the marker leaves the view. The arrow buttons "
          "move it, and the history opens it again later.",
          "เนื้อหาบางรายการจะค้างอยู่บนหน้าจอเมื่อมาร์กเกอร์ออกจากกล้อง "
          "ใช้ปุ่มลูกศรเลื่อนได้ และเปิดดูอีกครั้งได้จากประวัติ"}},
        {Icon::Camera,
         {"Capture and share", "ถ่ายภาพและแชร์"},
         {"Take a screenshot or record a video with sound, then save it to your gallery or "
          "share it.",
          "ถ่ายภาพหน้าจอหรืออัดวิดีโอพร้อมเสียง แล้วบันทึกลงแกลเลอรีหรือแชร์ให้เพื่อน"}},
        {Icon::QR,
         {"QR codes", "คิวอาร์โค้ด"},
         {"Scan a Lumora QR code to open its content at once, without the printed marker.",
          "สแกนคิวอาร์โค้ดของ Lumora เพื่อเปิดเนื้อหาได้ทันทีโดยไม่ต้องใช้มาร์กเกอร์"}},
        {Icon::Mouse,
         {"On a computer", "บนคอมพิวเตอร์"},
         {"The mouse is your finger: click to tap, drag to turn, and use the wheel or Ctrl-drag "
          "to pinch. Escape goes back.",
          "เมาส์ใช้แทนนิ้ว คลิกเพื่อแตะ ลากเพื่อหมุน "
          "ใช้ล้อเมาส์หรือกด Ctrl ค้างแล้วลากเพื่อซูม กด Escape เพื่อย้อนกลับ"}},
    };
    GameObject& book = Node("HowToUsePages", panel.transform());
    Inset(book, 0.0f, 0.0f, 0.0f, kHeader);
    // The flipper is filled in piece by piece below: pages first, then the two buttons, then the
    // dots. It gets pages and dots as separate lists in the same order, so entry i of one belongs
    // to entry i of the other.
    auto& flipper = book.AddComponent<PageFlipper>();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        GameObject& page = Node("HowToUsePage" + std::to_string(i + 1), book.transform());
        // The 100 units left free at the bottom are the height of the navigation strip, which is a
        // sibling of the pages and stays in place while they change.
        Inset(page, 0.0f, 100.0f, 0.0f, 0.0f);
        // The picture, heading and text sit together in the middle of the page.
        GameObject& content = GameObject::Create("Content", &page.transform());
        // The box is as tall as what it holds. The picture takes 0 to 120 from the top, the
        // heading 136 to 188 and the body 198 to 348, so 350 is just enough and the group can be
        // centred as one. Longer body text needs a taller box here as well.
        Pin(content, {0.5f, 0.5f}, {kColumn, 350.0f}, {0.0f, 10.0f});
        GameObject& art =
            IconImage("Picture", content.transform(), pages[i].icon, palette::accent).gameObject();
        Pin(art, {0.5f, 1.0f}, {120.0f, 120.0f});
        Text& heading = Label("Heading", content.transform(), pages[i].heading, 30,
                              TextAnchor::MiddleCenter, palette::text, FontStyle::Bold);
        Pin(heading.gameObject(), {0.5f, 1.0f}, {kColumn - 40.0f, 52.0f}, {0.0f, -136.0f});
        Text& body = Label("Body", content.transform(), pages[i].body, 24, TextAnchor::UpperCenter,
                           palette::quiet);
        Pin(body.gameObject(), {0.5f, 1.0f}, {kColumn - 60.0f, 150.0f}, {0.0f, -198.0f});
        body.lineSpacing = 1.15f;
        flipper.pages.push_back(page);
    }
    GameObject& nav = GameObject::Create("Navigation", &book.transform());
    BottomStrip(nav, 100.0f);
    Button& previous =
        TextButton("HowToUsePreviousButton", nav.transform(), {"Back", "ย้อนกลับ"}, {170.0f, 60.0f});
    Pin(previous.gameObject(), {0.0f, 0.5f}, {170.0f, 60.0f}, {28.0f, 0.0f});
    Button& next = TextButton("HowToUseNextButton", nav.transform(), {"Next", "ถัดไป"},
                              {170.0f, 60.0f}, palette::accent);
    Pin(next.gameObject(), {1.0f, 0.5f}, {170.0f, 60.0f}, {-28.0f, 0.0f});
    flipper.previousButton = previous;
    flipper.nextButton = next;
    const float spacing = 26.0f;
    // Centres the row of dots on the strip. With six pages the first dot is at -26 * 5 * 0.5 = -65
    // and the last at -65 + 26 * 5 = 65. The page count is converted to float before the
    // subtraction, so the arithmetic is signed.
    const float first = -spacing * (static_cast<float>(pages.size()) - 1.0f) * 0.5f;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        Image& dot =
            IconImage("Dot" + std::to_string(i + 1), nav.transform(), Icon::Disc, Color::white());
        Pin(dot.gameObject(), {0.5f, 0.5f}, {14.0f, 14.0f},
            {first + spacing * static_cast<float>(i), 0.0f});
        flipper.dots.push_back(dot);
    }
}

// Builds two groups over the same area, one for a known marker and one for when there is none, and
// hands both to MarkerInfoView. Neither is hidden here, so the choice between them is left to code
// outside this function.
void BuildMarkerScreen(MainScreens& out, Transform& screens) {
    GameObject& panel = Screen("MarkerPanel", screens, palette::screen);
    out.markerPanel = &panel;
    out.markerExitButton = Header(panel.transform(), {"Marker", "มาร์กเกอร์"}, "MarkerExitButton");
    auto& view = panel.AddComponent<MarkerInfoView>();

    GameObject& info = Node("MarkerInfo", panel.transform());
    Inset(info, 0.0f, 0.0f, 0.0f, kHeader);
    GameObject& frame = GameObject::Create("ThumbnailFrame", &info.transform());
    Pin(frame, {0.5f, 1.0f}, {440.0f, 250.0f}, {0.0f, -24.0f});
    Fill(frame, palette::card).raycastTarget = false;
    GameObject& picture = Node("Thumbnail", frame.transform());
    auto& thumbnail = picture.AddComponent<RawImage>();
    thumbnail.raycastTarget = false;
    auto& fitter = picture.AddComponent<AspectRatioFitter>();
    // Fits the picture inside the 440 by 250 frame without stretching it: a square one becomes 250
    // by 250, a 16:9 one 440 by 247.5. The ratio itself is not set here, so it has to be given
    // along with the texture.
    fitter.aspectMode = AspectRatioFitter::AspectMode::FitInParent;
    // No texture is assigned yet, so the picture stays off and only the frame shows.
    picture.SetActive(false);
    Text& name = PlainLabel("MarkerName", info.transform(), "", 32, TextAnchor::MiddleCenter,
                            palette::text, FontStyle::Bold);
    // The lines are placed by hand under the frame, which ends at 24 + 250 = 274. The name takes
    // 290 to 342, the type 344 to 384 and the mode starts at 386, so a change to the frame's
    // height means moving all three.
    Pin(name.gameObject(), {0.5f, 1.0f}, {kColumn, 52.0f}, {0.0f, -290.0f});
    Text& type = PlainLabel("MarkerType", info.transform(), "", 24, TextAnchor::MiddleCenter,
                            palette::accent);
    Pin(type.gameObject(), {0.5f, 1.0f}, {kColumn, 40.0f}, {0.0f, -344.0f});
    Text& mode = PlainLabel("MarkerMode", info.transform(), "", 21, TextAnchor::MiddleCenter,
                            palette::quiet);
    Pin(mode.gameObject(), {0.5f, 1.0f}, {kColumn, 36.0f}, {0.0f, -386.0f});

    GameObject& empty = Node("NoMarker", panel.transform());
    Inset(empty, 0.0f, 0.0f, 0.0f, kHeader);
    GameObject& art =
        IconImage("Picture", empty.transform(), Icon::Marker, palette::quiet).gameObject();
    Pin(art, {0.5f, 1.0f}, {130.0f, 130.0f}, {0.0f, -40.0f});
    Text& heading = Label("Heading", empty.transform(), {"No marker yet", "ยังไม่มีมาร์กเกอร์"}, 30,
                          TextAnchor::MiddleCenter, palette::text, FontStyle::Bold);
    Pin(heading.gameObject(), {0.5f, 1.0f}, {kColumn, 52.0f}, {0.0f, -190.0f});
    Text& body = Label("Body", empty.transform(),
                       {"Point the camera at a printed marker; its name, type and picture "
                        "appear here.",
                        "ส่องกล้องไปที่มาร์กเกอร์ที่พิมพ์ไว้ "
                        "ชื่อ ประเภท และภาพของมาร์กเกอร์จะแสดงที่นี่"},
                       24, TextAnchor::UpperCenter, palette::quiet);
    Pin(body.gameObject(), {0.5f, 1.0f}, {kColumn - 60.0f, 120.0f}, {0.0f, -252.0f});

    // The view finds nothing by name; it works with the references set here. A label added to the
    // screen has to be assigned here too before the view can fill it.
    view.infoGroup = info;
    view.emptyGroup = empty;
    view.nameText = name;
    view.typeText = type;
    view.modeText = mode;
    view.thumbnail = thumbnail;
    view.thumbnailFitter = fitter;
}

// Builds the frame of the list only. The content node stays empty here, and the rows to put under
// it are made by HistoryItemTemplate.
void BuildHistoryScreen(MainScreens& out, Transform& screens) {
    GameObject& panel = Screen("HistoryPanel", screens, palette::screen);
    out.historyPanel = &panel;
    out.historyExitButton = Header(panel.transform(), {"History", "ประวัติ"}, "HistoryExitButton");
    GameObject& row = Row("Subtitle", panel.transform(), 16.0f, 56.0f);
    Text& subtitle =
        Label("Text", row.transform(), {"Content kept on this device", "เนื้อหาที่เก็บไว้ในเครื่องนี้"}, 22,
              TextAnchor::MiddleLeft, palette::quiet);
    Inset(subtitle.gameObject(), 0.0f, 0.0f, 220.0f, 0.0f);
    Button& deleteAll = TextButton("HistoryDeleteAllButton", row.transform(),
                                   {"Delete all", "ลบทั้งหมด"}, {200.0f, 56.0f}, palette::record, 22);
    Pin(deleteAll.gameObject(), {1.0f, 0.5f}, {200.0f, 56.0f}, {-100.0f, 0.0f});
    out.historyDeleteAllButton = &deleteAll;

    // The list of cached content under the subtitle: a scroll view clipped to its viewport,
    // whose rows stack from the top.
    GameObject& list = Node("HistoryList", panel.transform());
    // As wide as the content column with its margins, the full height under the subtitle.
    RectTransform& listRect = Inset(list, 0.0f, 0.0f, 0.0f, kHeader + 88.0f);
    // Inset has stretched the list over the full width. Putting both horizontal anchors on the
    // centre turns sizeDelta.x into a plain width, while the vertical stretch is kept. This must
    // come after Inset, and the width must be set with it, since the old value was an inset and
    // not a width.
    listRect.anchorMin.x = listRect.anchorMax.x = 0.5f;
    // 680 + 40 = 720. The stack below pads 20 on each side, which leaves exactly 680 for the rows,
    // the width the history items are built with.
    listRect.sizeDelta.x = kColumn + 40.0f;
    // An invisible surface, so that a finger between the rows still drags the list.
    Fill(list, Color{0.0f, 0.0f, 0.0f, 0.0f});
    list.AddComponent<RectMask2D>();
    GameObject& content = GameObject::Create("HistoryContent", &list.transform());
    auto& contentRect = content.AddComponent<RectTransform>();
    // Anchored along the top edge with the pivot at the top, so the content keeps its upper edge
    // in place and grows downwards. The zero sizeDelta makes it as wide as the list and gives it
    // no height of its own at this point.
    contentRect.anchorMin = {0.0f, 1.0f};
    contentRect.anchorMax = {1.0f, 1.0f};
    contentRect.pivot = {0.5f, 1.0f};
    contentRect.sizeDelta = {0.0f, 0.0f};
    auto& stack = content.AddComponent<VerticalLayoutGroup>();
    stack.paddingLeft = stack.paddingRight = 20.0f;
    stack.paddingTop = 8.0f;
    stack.paddingBottom = 24.0f;
    stack.spacing = 16.0f;
    auto& scroll = list.AddComponent<ScrollRect>();
    scroll.content = contentRect;
    // The list is its own viewport, so the drag surface, the clipping mask and the scroll view all
    // sit on one object and share one rectangle.
    scroll.viewport = *list.GetComponent<RectTransform>();
    out.historyScroll = &scroll;
    // The parent for new rows. They must go here and not under the list itself, or they would
    // neither be stacked nor scroll.
    out.historyContent = &content.transform();
}

// Stacks the rows from the top with a running offset, so the order of the calls is the order on
// screen. The three toggles start at 8, 84 and 160, the downscale row at 236 and the language row
// at 344.
void BuildSettingScreen(MainScreens& out, Transform& screens) {
    GameObject& panel = Screen("SettingPanel", screens, palette::screen);
    out.settingPanel = &panel;
    out.settingExitButton = Header(panel.transform(), {"Settings", "ตั้งค่า"}, "SettingExitButton");
    constexpr float kRow = 76.0f;
    float top = 8.0f;
    // Captures the offset by reference and advances it with each call, which is how the next row
    // knows where to start. The returned toggle has no value set here, so its state must be loaded
    // by the code that uses it.
    auto toggleRow = [&](const char* name, const char* toggleName, const Words& words) {
        GameObject& row = Row(name, panel.transform(), top, kRow);
        top += kRow;
        Text& label = Label("Label", row.transform(), words, 24);
        Inset(label.gameObject(), 8.0f, 0.0f, 120.0f, 0.0f);
        Toggle& toggle = Switch(toggleName, row.transform());
        Pin(toggle.gameObject(), {1.0f, 0.5f}, {92.0f, 50.0f}, {-8.0f, 0.0f});
        GameObject& rule = GameObject::Create("Rule", &row.transform());
        BottomStrip(rule, 1.0f);
        Fill(rule, Color{1.0f, 1.0f, 1.0f, 0.08f}).raycastTarget = false;
        return &toggle;
    };
    out.modelToggle =
        toggleRow("ModelRow", "ModelToggle", {"Keep downloaded models", "เก็บโมเดลที่ดาวน์โหลดไว้"});
    out.videoToggle =
        toggleRow("VideoRow", "VideoToggle", {"Keep downloaded videos", "เก็บวิดีโอที่ดาวน์โหลดไว้"});
    out.micToggle =
        toggleRow("MicRow", "MicToggle", {"Record microphone sound", "อัดเสียงจากไมโครโฟน"});

    GameObject& downscaleRow = Row("DownscaleRow", panel.transform(), top, 108.0f);
    top += 108.0f;
    Text& downscaleLabel = Label("Label", downscaleRow.transform(),
                                 {"Camera picture downscale", "ลดขนาดภาพจากกล้อง"}, 24);
    // The bottom 56 of the row's 108 units are kept free for the slider, so the label and the
    // value share the upper part. The value's own box starts at 400 and aligns right.
    Inset(downscaleLabel.gameObject(), 8.0f, 56.0f, 120.0f, 0.0f);
    // The range runs from 1 to 4, and no starting value is set here.
    Slider& slider = MakeSlider("DownscaleSlider", downscaleRow.transform(), 1.0f, 4.0f);
    BottomStrip(slider.gameObject(), 48.0f, 4.0f);
    Text& value = PlainLabel("Value", downscaleRow.transform(), "", 24, TextAnchor::MiddleRight,
                             palette::accent);
    Inset(value.gameObject(), 400.0f, 56.0f, 8.0f, 0.0f);
    auto& valueText = value.gameObject().AddComponent<SliderValueText>();
    valueText.slider = slider;
    valueText.label = value;
    valueText.suffix = "×";
    out.downscaleSlider = &slider;

    GameObject& languageRow = Row("LanguageRow", panel.transform(), top, 84.0f);
    Text& languageLabel = Label("Label", languageRow.transform(), {"Language", "ภาษา"}, 24);
    // The label stops 340 units before the right edge, because the two language buttons take 150 +
    // 150 there plus their gaps and margin.
    Inset(languageLabel.gameObject(), 8.0f, 0.0f, 340.0f, 0.0f);
    // Each language is named in itself.
    Button& thai =
        TextButton("LanguageThaiButton", languageRow.transform(), {"ไทย", "ไทย"}, {150.0f, 56.0f});
    Pin(thai.gameObject(), {1.0f, 0.5f}, {150.0f, 56.0f}, {-166.0f, 0.0f});
    Button& english = TextButton("LanguageEnglishButton", languageRow.transform(),
                                 {"English", "English"}, {150.0f, 56.0f});
    Pin(english.gameObject(), {1.0f, 0.5f}, {150.0f, 56.0f}, {-8.0f, 0.0f});
    auto& language = languageRow.AddComponent<LanguageSwitch>();
    language.thaiButton = thai;
    language.englishButton = english;
    language.chosenColor = palette::accent;
    language.otherColor = palette::card;
}

// The panel covers the whole canvas, main bar included, and holds a dimming backdrop with the menu
// sheet over it. The backdrop has to be created before the sheet, so that the sheet lies on top
// and takes the taps that land on it.
void BuildOptionPanel(MainScreens& out, Transform& canvas) {
    GameObject& panel = Node("OptionPanel", canvas);
    auto& group = panel.AddComponent<CanvasGroup>();
    out.optionPanel = &panel;
    // A tap beside the sheet closes it.
    GameObject& backdrop = Node("OptionBackdrop", panel.transform());
    Fill(backdrop, Color{0.0f, 0.0f, 0.0f, 0.5f});
    out.optionBackdrop = &backdrop.AddComponent<Button>();

    constexpr float kSheet = 440.0f;
    GameObject& sheet = GameObject::Create("OptionSheet", &panel.transform());
    auto& sheetRect = Pin(sheet, {0.5f, 0.0f}, {720.0f, kSheet});
    Fill(sheet, palette::header);
    Text& title = Label("Title", sheet.transform(), {"Menu", "เมนู"}, 30, TextAnchor::MiddleLeft,
                        palette::text, FontStyle::Bold);
    // Leaves a title strip 84 units high at the top of the sheet. The right inset of 100 keeps the
    // text clear of the close button, which is 60 wide and sits 20 from the edge.
    Inset(title.gameObject(), 32.0f, kSheet - 84.0f, 100.0f, 0.0f);
    Button& close = IconButton("OptionCloseButton", sheet.transform(), Icon::Close, {}, 60.0f);
    Pin(close.gameObject(), {1.0f, 1.0f}, {60.0f, 60.0f}, {-20.0f, -12.0f});
    out.optionCloseButton = &close;

    // One menu entry. The slot is the address of the field in the result that receives the
    // finished button, so the loop below can fill seven different fields. These addresses point
    // into the caller's object and are used only during this call.
    struct Item {
        const char* name;
        Icon icon;
        Words caption;
        Button** slot;
    };
    const Item items[] = {
        {"HowToUseButton", Icon::HowTo, {"How to use", "วิธีใช้"}, &out.howToUseButton},
        {"MarkerButton", Icon::Marker, {"Marker", "มาร์กเกอร์"}, &out.markerButton},
        {"HistoryButton", Icon::History, {"History", "ประวัติ"}, &out.historyButton},
        {"SettingButton", Icon::Settings, {"Settings", "ตั้งค่า"}, &out.settingButton},
        {"AboutButton", Icon::About, {"About", "เกี่ยวกับ"}, &out.aboutButton},
        {"MyLumoraButton", Icon::Home, {"Home page", "หน้าเว็บหลัก"}, &out.myLumoraButton},
        {"FacebookButton", Icon::Social, {"Social page", "เพจโซเชียล"}, &out.facebookButton},
    };
    for (std::size_t i = 0; i < std::size(items); ++i) {
        // Four entries to a row. For i = 5 the column is 1 and the row 1, which gives x = (1 -
        // 1.5) * 170 = -85 and y = -(100 + 150) = -250. That second row ends at 380 of the sheet's
        // 440 units, so a third row would need a taller sheet.
        const float column = static_cast<float>(i % 4);
        const float row = static_cast<float>(i / 4);
        Button& button = IconButton(items[i].name, sheet.transform(), items[i].icon,
                                    items[i].caption, 80.0f, palette::text, palette::card);
        Pin(button.gameObject(), {0.5f, 1.0f}, {160.0f, 130.0f},
            {(column - 1.5f) * 170.0f, -(100.0f + row * 150.0f)}, {0.5f, 1.0f});
        *items[i].slot = &button;
    }

    // The slide moves the sheet alone, but the canvas group sits on the whole panel and so covers
    // the backdrop too. The offset equals the sheet's height, so at full offset the sheet is
    // entirely below the bottom edge.
    auto& slide = panel.AddComponent<SlideInPanel>();
    slide.rect = sheetRect;
    slide.group = group;
    slide.offset = {0.0f, -kSheet};
    panel.SetActive(false);
}

// A preview panel over the whole screen: its title, the picture, and a bar of delete, save,
// share and back buttons, named "<prefix>DeleteButton" and so on.
GameObject& BuildPreviewPanel(const std::string& prefix, const Words& title, Button*& deleteOut,
                              Button*& saveOut, Button*& shareOut, Button*& backOut,
                              Transform& canvas) {
    GameObject& panel = Node("Preview" + prefix + "Panel", canvas);
    Fill(panel, Color{0.02f, 0.02f, 0.03f, 0.94f});
    Header(panel.transform(), title, "", palette::bar);
    GameObject& bar = GameObject::Create("Buttons", &panel.transform());
    BottomStrip(bar, kMainBar);
    Fill(bar, palette::bar);
    // These four arrays are read by the same index and have to stay in the same order. The output
    // buttons are all of one type, so a swapped pair, here or in a call, would compile and
    // connect, say, Delete to the Save picture.
    Button** slots[] = {&deleteOut, &saveOut, &shareOut, &backOut};
    const char* names[] = {"Delete", "Save", "Share", "Back"};
    const Icon icons[] = {Icon::Delete, Icon::Save, Icon::Share, Icon::Back};
    const Words captions[] = {
        {"Delete", "ลบ"}, {"Save", "บันทึก"}, {"Share", "แชร์"}, {"Back", "กลับ"}};
    for (int i = 0; i < 4; ++i) {
        Button& button =
            IconButton(prefix + names[i] + "Button", bar.transform(), icons[i], captions[i]);
        // Four buttons instead of the main bar's five, so the anchors fall at 0.125, 0.375, 0.625
        // and 0.875 of the width.
        Pin(button.gameObject(), {(static_cast<float>(i) + 0.5f) / 4.0f, 0.5f},
            button.GetComponent<RectTransform>()->sizeDelta);
        *slots[i] = &button;
    }
    panel.SetActive(false);
    return panel;
}

} // namespace

// Builds both previews on a canvas of their own and touches only the preview fields of the result,
// so it does not depend on the main canvas. Both panels come back inactive while the canvas itself
// stays active.
void BuildCapturePreviews(MainScreens& out) {
    GameObject& previews = ScaledCanvas("PreviewVideoCanvas", 60);
    out.previewVideoCanvas = &previews;
    GameObject& capture = BuildPreviewPanel(
        "Capture", {"Screenshot", "ภาพหน้าจอ"}, out.deleteCaptureButton, out.saveCaptureButton,
        out.shareCaptureButton, out.backCaptureButton, previews.transform());
    out.screenshotPreviewPanel = &capture;
    GameObject& picture = Node("CaptureImage", capture.transform());
    // Keeps the picture 30 units clear of the button bar below (150 + 30 = 180) and of the header
    // above (88 + 30 = 118).
    Inset(picture, 40.0f, kMainBar + 30.0f, 40.0f, kHeader + 30.0f);
    out.captureImage = &picture.AddComponent<Image>();
    // The screenshot can have another shape than this box, for example after the phone was turned,
    // so it is fitted and not stretched.
    out.captureImage->preserveAspect = true;
    out.captureImage->raycastTarget = false;

    GameObject& record = BuildPreviewPanel(
        "Record", {"Recording", "วิดีโอที่อัดไว้"}, out.deleteRecordButton, out.saveRecordButton,
        out.shareRecordButton, out.backRecordButton, previews.transform());
    out.recordPreviewPanel = &record;
    GameObject& screen = Node("PreviewRecordScreen", record.transform());
    Inset(screen, 40.0f, kMainBar + 30.0f, 40.0f, kHeader + 30.0f);
    out.recordPreviewScreen = &screen.AddComponent<RawImage>();
    out.recordPreviewScreen->raycastTarget = false;
}

// Builds a cross of four buttons that any canvas can use. The prefix goes in front of the panel's
// and the buttons' names, so that several such panels can be told apart.
ArrowPanel BuildArrowPanel(const std::string& prefix, Transform& canvas) {
    ArrowPanel out;
    GameObject& panel = GameObject::Create(prefix + "ArrowPanel", &canvas);
    // Low on the right, above the bottom bar, so the arrows keep clear of the content they move.
    Pin(panel, {1.0f, 0.0f}, {252.0f, 252.0f}, {-24.0f, 176.0f});
    out.panel = &panel;
    // Positions are measured from the panel's centre. A button is 80 wide and centred 86 away, so
    // it reaches 86 + 40 = 126, exactly half of the panel's 252. A larger button or distance needs
    // a larger panel.
    auto arrow = [&panel, &prefix](const char* name, Icon icon, Vector2 at) {
        Button& button = IconButton(prefix + name, panel.transform(), icon, {}, 80.0f,
                                    palette::text, Color{0.06f, 0.07f, 0.1f, 0.7f});
        Pin(button.gameObject(), {0.5f, 0.5f}, {80.0f, 80.0f}, at);
        return &button;
    };
    out.up = arrow("UpButton", Icon::ArrowUp, {0.0f, 86.0f});
    out.down = arrow("DownButton", Icon::ArrowDown, {0.0f, -86.0f});
    out.left = arrow("LeftButton", Icon::ArrowLeft, {-86.0f, 0.0f});
    out.right = arrow("RightButton", Icon::ArrowRight, {86.0f, 0.0f});
    panel.SetActive(false);
    return out;
}

// Creates the whole main scene and returns pointers to the parts that other code needs. The
// pointers refer to scene objects and not into the returned struct, so it can be copied freely,
// but they are only good while those objects exist.
MainScreens BuildMainScreens() {
    MainScreens out;
    GameObject& canvas = ScaledCanvas("MainCanvas");
    out.mainCanvas = &canvas;
    BuildTopBar(out, canvas.transform());
    BuildMainPanel(out, canvas.transform());
    BuildMainArrows(out, canvas.transform());

    // The menu screens fill the view above the main panel, which stays reachable; the one
    // opened last draws on top.
    GameObject& screens = Node("Screens", canvas.transform());
    // Only the bottom is inset, so an open menu screen covers the top bar and puts its own header
    // there.
    Inset(screens, 0.0f, kMainBar, 0.0f, 0.0f);
    BuildQRScreen(out, screens.transform());
    BuildMarkerScreen(out, screens.transform());
    BuildHowToUseScreen(out, screens.transform());
    BuildHistoryScreen(out, screens.transform());
    BuildSettingScreen(out, screens.transform());
    for (GameObject* panel :
         {out.qrPanel, out.howToUsePanel, out.markerPanel, out.historyPanel, out.settingPanel}) {
        // Hidden only after all five are complete. A new menu screen has to be added to this list
        // as well, or it is open when the scene starts.
        panel->SetActive(false);
    }
    BuildOptionPanel(out, canvas.transform());

    BuildCapturePreviews(out);
    return out;
}

Template HistoryItemTemplate() {
    return Template{
        "HistoryItem", [](Transform* parent) -> GameObject& {
            constexpr float kRowHeight = 150.0f;
            // The parent comes from whoever instantiates the template. The position set next is a
            // starting point, since the history list's layout group stacks its children itself.
            GameObject& row = GameObject::Create("HistoryItem", parent);
            Pin(row, {0.5f, 1.0f}, {kColumn, kRowHeight});
            auto& card = row.AddComponent<Image>();
            card.sprite = RoundedBoxSprite(kColumn, kRowHeight, 22.0f);
            card.color = palette::card;
            auto& open = row.AddComponent<Button>();
            open.targetGraphic = card;
            auto& item = row.AddComponent<HistoryItem>();
            // The handler holds its own Ref, because the local reference is gone once this
            // function returns. The check before the call covers a row whose component no longer
            // exists.
            open.onClick.AddListener(row, [item = Ref<HistoryItem>(item)] {
                if (item) {
                    item->ViewContent();
                }
            });

            GameObject& frame = GameObject::Create("ThumbnailFrame", &row.transform());
            Pin(frame, {0.0f, 0.5f}, {196.0f, 118.0f}, {16.0f, 0.0f});
            Fill(frame, palette::header).raycastTarget = false;
            // The template's own picture, kept when the folder has no thumbnail.
            Image& picture =
                IconImage("Thumbnail", frame.transform(), Icon::Marker, palette::quiet);
            Inset(picture.gameObject(), 6.0f, 6.0f, 6.0f, 6.0f);
            picture.preserveAspect = true;
            picture.raycastTarget = false;

            Text& name = PlainLabel("MarkerName", row.transform(), "", 28, TextAnchor::MiddleLeft,
                                    palette::text, FontStyle::Bold);
            // The texts start at 232, which is 20 past the thumbnail frame (16 + 196 = 212). In
            // the 150 unit row the name takes 82.5 to 138 from the bottom, the size 45 to 82.5 and
            // the date 10 to 45, so the three touch but do not overlap.
            Inset(name.gameObject(), 232.0f, kRowHeight * 0.55f, 110.0f, 12.0f);
            Text& size = PlainLabel("FileSize", row.transform(), "", 22, TextAnchor::MiddleLeft,
                                    palette::accent);
            Inset(size.gameObject(), 232.0f, kRowHeight * 0.3f, 110.0f, kRowHeight * 0.45f);
            Text& date = PlainLabel("FolderDate", row.transform(), "", 19, TextAnchor::MiddleLeft,
                                    palette::quiet);
            Inset(date.gameObject(), 232.0f, 10.0f, 110.0f, kRowHeight * 0.7f);
            for (Text* label : {&name, &size, &date}) {
                // The texts let touches through to the card behind them, so a tap on the name
                // opens the content like a tap anywhere else on the row.
                label->raycastTarget = false;
            }

            Button& remove = IconButton("HistoryDeleteButton", row.transform(), Icon::Delete, {},
                                        64.0f, palette::text, palette::record);
            Pin(remove.gameObject(), {1.0f, 0.5f}, {64.0f, 64.0f}, {-52.0f, 0.0f});
            // This button lies on the row, which is a button too. A tap here is meant to delete
            // without also opening the content, so it needs its own graphic that takes the touch.
            remove.onClick.AddListener(row, [item = Ref<HistoryItem>(item)] {
                if (item) {
                    item->Delete();
                }
            });

            // The component gets all its parts here, after they exist. The picture passed on
            // already shows the marker icon, so a row without a thumbnail needs no special case.
            item.thumbnail = picture;
            item.fileSize = size;
            item.nameText = name;
            item.dateText = date;
            item.openButton = open;
            item.deleteButton = remove;
            return row;
        }};
}

} // namespace lumora::app
