/*
 * Carries out creation, teardown, activation and component attachment for scene nodes. SetActive
 * and Attach update the object first and notify the current Runtime last, so it sees the new
 * state.
 */
#include "platform/engine/GameObject.h"

#include "platform/engine/Runtime.h"

namespace lumora {

GameObject& GameObject::Create(std::string name, Transform* parent) {
    return Runtime::Current().CreateGameObject(std::move(name), parent);
}

GameObject::GameObject(std::string name) {
    name_ = std::move(name);
}

GameObject::~GameObject() {
    // Object and components are all marked before the member vector deletes the first component.
    MarkDestroyed();
    for (auto& component : components_) {
        component->MarkDestroyed();
    }
}

bool GameObject::activeInHierarchy() const {
    if (!activeSelf_) {
        return false;
    }
    const Transform* parent = transform_ ? transform_->parent() : nullptr;
    return parent ? parent->gameObject().activeInHierarchy() : true;
}

void GameObject::SetActive(bool value) {
    if (activeSelf_ == value || !isAlive()) {
        return;
    }
    // Read before the flag changes; afterwards the old effective state could not be computed.
    const bool was = activeInHierarchy();
    activeSelf_ = value;
    Runtime::Current().OnActiveChanged(*this, was);
}

void GameObject::Attach(std::unique_ptr<Component> component) {
    Component& ref = *component;
    ref.gameObject_ = this;
    components_.push_back(std::move(component));
    // The first Transform attached stays the object's transform.
    if (!transform_) {
        transform_ = dynamic_cast<Transform*>(&ref);
    }
    Runtime::Current().OnComponentAdded(ref);
}

} // namespace lumora
