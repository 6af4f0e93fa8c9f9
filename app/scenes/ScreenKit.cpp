/*
 * Builds the reusable pieces of the app's screens as trees of game objects: canvases, nodes,
 * labels, buttons, headers, switches and sliders. A builder creates its objects under the given
 * parent, places them, adds images and texts, then wires the control component to them and returns
 * a reference or pointer for the caller to connect or move. The four placement functions write the
 * same five rectangle values, so the last one called on an object wins; callers rely on this to
 * move a finished piece. Where a control is assembled from several graphics, the inner ones ignore
 * raycasts so that presses reach the outer object.
 */
#include "scenes/ScreenKit.h"

#include "states/ActionNoticeText.h"
#include "states/LocalizedText.h"
#include "ui/ToggleSwitchLook.h"

namespace lumora::app::kit {
namespace {

// Reuses the rectangle an object already has, such as the one Node adds, and adds one otherwise.
// The placement functions can therefore be called on a bare object or repeatedly on the same one.
RectTransform& RectOf(GameObject& object) {
    auto* rect = object.GetComponent<RectTransform>();
    return rect ? *rect : object.AddComponent<RectTransform>();
}

// Only the pressed and disabled tints are set; the other states keep the ColorBlock defaults.
ColorBlock PressTints() {
    ColorBlock colors;
    colors.pressedColor = {0.62f, 0.66f, 0.7f, 1.0f};
    colors.disabledColor = {0.6f, 0.6f, 0.6f, 0.35f};
    return colors;
}

} // namespace

GameObject& ScaledCanvas(const std::string& name, int sortingOrder) {
    GameObject& object = GameObject::Create(name);
    object.AddComponent<Canvas>().sortingOrder = sortingOrder;
    object.AddComponent<RectTransform>().Stretch();
    auto& scaler = object.AddComponent<CanvasScaler>();
    scaler.uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
    scaler.referenceResolution = {720.0f, 1280.0f};
    // Halfway between matching width and matching height, so neither side alone decides the scale.
    // A 1440x2560 screen is twice the reference both ways, and one unit becomes two pixels.
    scaler.matchWidthOrHeight = 0.5f;
    return object;
}

GameObject& Node(const std::string& name, Transform& parent) {
    GameObject& object = GameObject::Create(name, &parent);
    object.AddComponent<RectTransform>().Stretch();
    return object;
}

RectTransform& Pin(GameObject& object, Vector2 anchor, Vector2 size, Vector2 offset,
                   Vector2 pivot) {
    RectTransform& rect = RectOf(object);
    rect.anchorMin = rect.anchorMax = anchor;
    // A negative pivot.x, the default, means the pivot follows the anchor. An object anchored at
    // {1, 0.5} with offset {-20, 0} then has its right edge 20 units inside the parent's right
    // edge.
    rect.pivot = pivot.x < 0.0f ? anchor : pivot;
    rect.sizeDelta = size;
    rect.anchoredPosition = offset;
    return rect;
}

RectTransform& Inset(GameObject& object, float left, float bottom, float right, float top) {
    RectTransform& rect = RectOf(object);
    rect.anchorMin = {0.0f, 0.0f};
    rect.anchorMax = {1.0f, 1.0f};
    rect.pivot = {0.5f, 0.5f};
    // With the anchors at the parent's corners, sizeDelta is added to the parent's size, so it is
    // negative to shrink. Insets of 28 left and 100 right in a 720 wide parent give a width of 720
    // - 128 = 592 and a centre shifted by -36, which spans 28 to 620.
    rect.sizeDelta = {-(left + right), -(bottom + top)};
    rect.anchoredPosition = {(left - right) * 0.5f, (bottom - top) * 0.5f};
    return rect;
}

RectTransform& TopStrip(GameObject& object, float height, float offset) {
    RectTransform& rect = RectOf(object);
    rect.anchorMin = {0.0f, 1.0f};
    rect.anchorMax = {1.0f, 1.0f};
    rect.pivot = {0.5f, 1.0f};
    rect.sizeDelta = {0.0f, height};
    // Y grows upwards, so a positive offset has to be negated to move the strip down from the top
    // edge.
    rect.anchoredPosition = {0.0f, -offset};
    return rect;
}

RectTransform& BottomStrip(GameObject& object, float height, float offset) {
    RectTransform& rect = RectOf(object);
    rect.anchorMin = {0.0f, 0.0f};
    rect.anchorMax = {1.0f, 0.0f};
    rect.pivot = {0.5f, 0.0f};
    rect.sizeDelta = {0.0f, height};
    rect.anchoredPosition = {0.0f, offset};
    return rect;
}

// Adds a new Image on each call and leaves its raycastTarget at the default; callers that want a
// purely decorative fill turn it off on the returned image.
Image& Fill(GameObject& object, Color color) {
    auto& image = object.AddComponent<Image>();
    image.color = color;
    return image;
}

Image& IconImage(const std::string& name, Transform& parent, Icon icon, Color color) {
    GameObject& object = Node(name, parent);
    auto& image = object.AddComponent<Image>();
    image.sprite = IconSprite(icon);
    image.color = color;
    image.preserveAspect = true;
    image.raycastTarget = false;
    return image;
}

Text& PlainLabel(const std::string& name, Transform& parent, const std::string& text, int size,
                 TextAnchor alignment, Color color, FontStyle style) {
    GameObject& object = Node(name, parent);
    auto& label = object.AddComponent<Text>();
    label.text = text;
    label.fontSize = size;
    label.alignment = alignment;
    label.color = color;
    label.fontStyle = style;
    label.raycastTarget = false;
    return label;
}

// Builds on PlainLabel with the English text, then gives a LocalizedText on the same object the
// label and both wordings.
Text& Label(const std::string& name, Transform& parent, const Words& words, int size,
            TextAnchor alignment, Color color, FontStyle style) {
    Text& label = PlainLabel(name, parent, words.english, size, alignment, color, style);
    auto& localized = label.gameObject().AddComponent<LocalizedText>();
    localized.label = label;
    localized.english = words.english;
    localized.thai = words.thai;
    return label;
}

Button& IconButton(const std::string& name, Transform& parent, Icon icon, const Words& caption,
                   float disc, Color iconColor, Color discColor) {
    // The English text alone decides whether there is a caption. With the default disc of 76, a
    // captioned button is 132 wide and 116 high, and one without a caption is 76 by 76.
    const bool captioned = !caption.english.empty();
    const float width = std::max(disc, captioned ? 132.0f : disc);
    const float height = disc + (captioned ? 40.0f : 0.0f);
    GameObject& object = GameObject::Create(name, &parent);
    Pin(object, {0.5f, 0.5f}, {width, height});
    // The whole slot takes the press, the circle shows it.
    Fill(object, Color{1.0f, 1.0f, 1.0f, 0.0f});
    GameObject& circle = GameObject::Create("Disc", &object.transform());
    // Pinned to the top of the slot, which leaves the extra 40 units below the circle for the
    // caption.
    Pin(circle, {0.5f, 1.0f}, {disc, disc});
    auto& background = circle.AddComponent<Image>();
    background.sprite = IconSprite(Icon::Disc);
    background.color = discColor;
    background.raycastTarget = false;
    Image& glyph = IconImage("Icon", circle.transform(), icon, iconColor);
    // An inset of 22 percent on each side leaves the glyph 56 percent of the circle's diameter.
    Inset(glyph.gameObject(), disc * 0.22f, disc * 0.22f, disc * 0.22f, disc * 0.22f);
    auto& button = object.AddComponent<Button>();
    // The tints go to the circle because the slot's own image is fully transparent and would not
    // show them.
    button.targetGraphic = background;
    button.colors = PressTints();
    if (captioned) {
        Text& text = Label("Caption", object.transform(), caption, 19, TextAnchor::MiddleCenter,
                           palette::text);
        BottomStrip(text.gameObject(), 36.0f);
    }
    return button;
}

Button& TextButton(const std::string& name, Transform& parent, const Words& words, Vector2 size,
                   Color fill, int fontSize) {
    const float width = size.x;
    const float height = size.y;
    GameObject& object = GameObject::Create(name, &parent);
    Pin(object, {0.5f, 0.5f}, {width, height});
    auto& background = object.AddComponent<Image>();
    // A corner radius of half the height gives fully round ends. The sprite is requested for this
    // size, and placing the button again with another size does not replace it.
    background.sprite = RoundedBoxSprite(width, height, height * 0.5f);
    background.color = fill;
    auto& button = object.AddComponent<Button>();
    button.targetGraphic = background;
    button.colors = PressTints();
    Label("Label", object.transform(), words, fontSize, TextAnchor::MiddleCenter);
    return button;
}

Button* Header(Transform& screen, const Words& title, const std::string& exitName,
               Color background) {
    GameObject& bar = GameObject::Create("Header", &screen);
    TopStrip(bar, 88.0f);
    Fill(bar, background);
    Text& label = Label("Title", bar.transform(), title, 30, TextAnchor::MiddleLeft, palette::text,
                        FontStyle::Bold);
    // The right inset of 100 keeps the title clear of the close button, which takes 60 units plus
    // its 20 unit margin.
    Inset(label.gameObject(), 28.0f, 0.0f, 100.0f, 0.0f);
    if (exitName.empty()) {
        return nullptr;
    }
    Button& exit = IconButton(exitName, bar.transform(), Icon::Close, {}, 60.0f);
    // IconButton centres what it builds, so the button is pinned again to the bar's right end.
    Pin(exit.gameObject(), {1.0f, 0.5f}, {60.0f, 60.0f}, {-20.0f, 0.0f});
    return &exit;
}

GameObject& ActionNoticeLine() {
    GameObject& canvas = ScaledCanvas("ActionNoticeCanvas", 70);
    GameObject& area = Node("ActionNoticeArea", canvas.transform());
    // The component sits on the area rather than on the pill, so it stays on an active object
    // while the pill is hidden. Hiding the returned area hides the pill with it.
    auto& notice = area.AddComponent<ActionNoticeText>();
    GameObject& pill = GameObject::Create("ActionNotice", &area.transform());
    constexpr float kWidth = 660.0f;
    constexpr float kHeight = 64.0f;
    Pin(pill, {0.5f, 1.0f}, {kWidth, kHeight}, {0.0f, -24.0f});
    auto& background = pill.AddComponent<Image>();
    background.sprite = RoundedBoxSprite(kWidth, kHeight, kHeight * 0.5f);
    background.color = palette::bar;
    background.raycastTarget = false;
    Text& text = PlainLabel("Text", pill.transform(), "", 21, TextAnchor::MiddleCenter);
    Inset(text.gameObject(), 24.0f, 4.0f, 24.0f, 4.0f);
    notice.label = text;
    notice.display = pill;
    pill.SetActive(false);
    return area;
}

Toggle& Switch(const std::string& name, Transform& parent) {
    GameObject& object = GameObject::Create(name, &parent);
    // Starts at the middle of the parent's right edge; a caller can place it elsewhere afterwards.
    Pin(object, {1.0f, 0.5f}, {92.0f, 50.0f});
    auto& track = object.AddComponent<Image>();
    track.sprite = RoundedBoxSprite(92.0f, 50.0f, 25.0f);
    GameObject& knob = GameObject::Create("Knob", &object.transform());
    // The pivot follows the anchor, so the knob starts flush with the track's left end. Its
    // rectangle, not just its image, is handed to ToggleSwitchLook below.
    auto& knobRect = Pin(knob, {0.0f, 0.5f}, {40.0f, 40.0f});
    auto& knobImage = knob.AddComponent<Image>();
    knobImage.sprite = IconSprite(Icon::Disc);
    knobImage.raycastTarget = false;
    auto& toggle = object.AddComponent<Toggle>();
    toggle.colors = PressTints();
    auto& look = object.AddComponent<ToggleSwitchLook>();
    look.toggle = toggle;
    look.track = track;
    look.knob = knobRect;
    look.onColor = palette::accent;
    return toggle;
}

// Lies along the parent's bottom edge, 48 units high. The current value is not set here, so that
// is left to the caller.
Slider& MakeSlider(const std::string& name, Transform& parent, float min, float max) {
    GameObject& object = GameObject::Create(name, &parent);
    BottomStrip(object, 48.0f);
    // An invisible hit area: the whole strip takes the finger.
    Fill(object, Color{1.0f, 1.0f, 1.0f, 0.0f});
    GameObject& track = GameObject::Create("Track", &object.transform());
    auto& trackRect = Pin(track, {0.5f, 0.5f}, {0.0f, 10.0f});
    // Replaces the single anchor point from Pin with a horizontal stretch. The track ends 20 units
    // short of the strip on both sides, half the handle's width: in a 600 wide strip it runs from
    // 20 to 580, and a handle centred on its left end covers 0 to 40.
    trackRect.anchorMin = {0.0f, 0.5f};
    trackRect.anchorMax = {1.0f, 0.5f};
    trackRect.sizeDelta = {-40.0f, 10.0f};
    auto& trackImage = Fill(track, Color{0.34f, 0.36f, 0.42f, 1.0f});
    trackImage.raycastTarget = false;
    GameObject& fillArea = Node("FillArea", track.transform());
    GameObject& fill = Node("Fill", fillArea.transform());
    Fill(fill, palette::accent).raycastTarget = false;
    // The handle moves across the same width as the track.
    GameObject& handleArea = Node("HandleArea", track.transform());
    GameObject& handle = GameObject::Create("Handle", &handleArea.transform());
    // The pivot is given explicitly because the default would follow the anchor and put the
    // handle's left edge, not its centre, on the value's position.
    auto& handleRect = Pin(handle, {0.0f, 0.5f}, {40.0f, 40.0f}, {0, 0}, {0.5f, 0.5f});
    auto& handleImage = handle.AddComponent<Image>();
    handleImage.sprite = IconSprite(Icon::Disc);
    handleImage.raycastTarget = false;
    auto& slider = object.AddComponent<Slider>();
    slider.minValue = min;
    slider.maxValue = max;
    slider.fillRect = fill.GetComponent<RectTransform>();
    slider.handleRect = handleRect;
    slider.targetGraphic = handleImage;
    slider.colors = PressTints();
    return slider;
}

} // namespace lumora::app::kit
