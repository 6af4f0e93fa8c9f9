/*
 * Creates plain UI objects in code and hands back a reference to the part the caller will wire up
 * next. Each Make function creates the object under its parent, gives it a RectTransform and then
 * adds the visible components. Texts and buttons find their place by counting the siblings already
 * there, so the order of the calls decides the layout. Nothing is moved again afterwards if a
 * sibling is later removed.
 */
#include "scenes/SceneBuilding.h"

#include "qr/DeepLinkControl.h"

namespace lumora::app {

// Checks the shared Instance first, so calling this from several scene builders adds no second
// receiver while one exists.
void EnsureDeepLinkControl() {
    if (!DeepLinkControl::Instance.get()) {
        GameObject::Create("DeepLinkControl").AddComponent<DeepLinkControl>();
    }
}

GameObject& MakeCanvas(const std::string& name, Transform* parent, int sortingOrder) {
    GameObject& object = GameObject::Create(name, parent);
    object.AddComponent<Canvas>().sortingOrder = sortingOrder;
    object.AddComponent<RectTransform>().Stretch();
    return object;
}

GameObject& MakePanel(const std::string& name, Transform& parent) {
    GameObject& object = GameObject::Create(name, &parent);
    object.AddComponent<RectTransform>().Stretch();
    return object;
}

Text& MakeText(const std::string& name, Transform& parent, const std::string& text) {
    GameObject& object = GameObject::Create(name, &parent);
    // A text line across the top of its parent, below any earlier lines.
    auto& rect = object.AddComponent<RectTransform>();
    int lines = 0;
    for (Transform* child : parent.children()) {
        // The new object is already among the children here, so it is skipped by address. Only
        // direct children count: a caption made by MakeButton sits one level deeper and takes no
        // line.
        if (child != &object.transform() && child->gameObject().GetComponent<Text>() &&
            !child->gameObject().GetComponent<Button>()) {
            ++lines;
        }
    }
    rect.anchorMin = {0.0f, 1.0f};
    rect.anchorMax = {1.0f, 1.0f};
    rect.pivot = {0.5f, 1.0f};
    // With the anchors stretched across the parent, the width is the parent's width minus 48,
    // which leaves 24 units on each side.
    rect.sizeDelta = {-48.0f, 56.0f};
    rect.anchoredPosition = {0.0f, -120.0f - 60.0f * static_cast<float>(lines)};
    Text& label = object.AddComponent<Text>();
    label.text = text;
    label.fontSize = 28;
    return label;
}

Button& MakeButton(const std::string& name, Transform& parent, const std::string& label) {
    // Buttons of one panel line up along its bottom, five to a row.
    int index = 0;
    // Counts before the new button is created, so the first button gets index 0.
    for (Transform* child : parent.children()) {
        if (child->gameObject().GetComponent<Button>()) {
            ++index;
        }
    }
    GameObject& object = GameObject::Create(name, &parent);
    auto& rect = object.AddComponent<RectTransform>();
    constexpr float kWidth = 128.0f;
    constexpr float kHeight = 72.0f;
    rect.anchorMin = {0.0f, 0.0f};
    rect.anchorMax = {0.0f, 0.0f};
    rect.pivot = {0.0f, 0.0f};
    rect.sizeDelta = {kWidth, kHeight};
    // The remainder picks the column and the quotient the row, with rows growing upwards. Index 6
    // gives column 1 and row 1: x = 16 + 140 = 156 and y = 32 + 84 = 116.
    rect.anchoredPosition = {16.0f + static_cast<float>(index % 5) * (kWidth + 12.0f),
                             32.0f + static_cast<float>(index / 5) * (kHeight + 12.0f)};
    object.AddComponent<Image>().color = Color{0.12f, 0.14f, 0.2f, 0.85f};
    Button& button = object.AddComponent<Button>();
    GameObject& text = GameObject::Create("Label", &object.transform());
    text.AddComponent<RectTransform>().Stretch();
    Text& caption = text.AddComponent<Text>();
    caption.text = label;
    caption.fontSize = 22;
    return button;
}

} // namespace lumora::app
