#include "scenes/SceneBuilding.h"

namespace lumora::app {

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
    object.AddComponent<RectTransform>();
    Text& label = object.AddComponent<Text>();
    label.text = text;
    return label;
}

Button& MakeButton(const std::string& name, Transform& parent, const std::string& label) {
    GameObject& object = GameObject::Create(name, &parent);
    object.AddComponent<RectTransform>();
    object.AddComponent<Image>();
    Button& button = object.AddComponent<Button>();
    MakeText("Label", object.transform(), label);
    return button;
}

} // namespace lumora::app
