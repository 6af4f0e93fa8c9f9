/*
 * Finds components by testing the owned list with dynamic_cast, and widens the same test to
 * children or parents by walking the Transform links. A component already asked to be destroyed
 * stays in the list but is passed over by these searches. New components are built first and then
 * handed to Attach. Component's own search templates end here too: they forward to the object that
 * holds the component, and their bodies need GameObject to be a complete type.
 */
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Transform.h"

namespace lumora {

class Scene;

// A node of the scene: a name, an active flag, one Transform and the components it owns.
// Created with GameObject::Create; owned by the runtime until destroyed.
class GameObject : public Object {
public:
    static GameObject& Create(std::string name, Transform* parent = nullptr);
    ~GameObject() override;

    Transform& transform() const { return *transform_; }
    Scene* scene() const { return scene_; }

    bool activeSelf() const { return activeSelf_; }
    bool activeInHierarchy() const;
    void SetActive(bool value);

    std::string tag = "Untagged";
    int layer = 0;

    template <class T, class... Args> T& AddComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T>, "components derive from Component");
        auto component = std::make_unique<T>(std::forward<Args>(args)...);
        // Taken before the pointer is moved away. Moving a unique_ptr does not move the component,
        // so the reference holds for as long as the component lives.
        T& ref = *component;
        Attach(std::move(component));
        return ref;
    }

    // Returns the first match in list order, or null. T may also be a base class or an interface,
    // since dynamic_cast tests the real type.
    template <class T> T* GetComponent() const {
        for (const auto& component : components_) {
            if (component->destroyRequested_) {
                continue;
            }
            if (auto* typed = dynamic_cast<T*>(component.get())) {
                return typed;
            }
        }
        return nullptr;
    }

    template <class T> std::vector<T*> GetComponents() const {
        std::vector<T*> out;
        for (const auto& component : components_) {
            if (auto* typed = dynamic_cast<T*>(component.get());
                typed && !component->destroyRequested_) {
                out.push_back(typed);
            }
        }
        return out;
    }

    // Searches depth first: an object's own components, then each child's whole branch before the
    // next sibling. With children A and B, and A1 under A, the order is this object, A, A1, B.
    template <class T> T* GetComponentInChildren(bool includeInactive = false) const {
        // An inactive object ends the search of its whole branch, not just of itself.
        if (!includeInactive && !activeInHierarchy()) {
            return nullptr;
        }
        if (auto* own = GetComponent<T>()) {
            return own;
        }
        for (Transform* child : transform_->children()) {
            if (auto* found = child->gameObject().GetComponentInChildren<T>(includeInactive)) {
                return found;
            }
        }
        return nullptr;
    }

    template <class T> std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
        std::vector<T*> out;
        CollectInChildren<T>(out, includeInactive);
        return out;
    }

    // Starts with this object and climbs until a Transform has no parent. Inactive objects are
    // searched as well.
    template <class T> T* GetComponentInParent() const {
        for (const GameObject* object = this; object;
             object = object->transform_->parent() ? &object->transform_->parent()->gameObject()
                                                   : nullptr) {
            if (auto* found = object->GetComponent<T>()) {
                return found;
            }
        }
        return nullptr;
    }

    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }
    bool isDestroyRequested() const { return destroyRequested_; }

private:
    friend class Runtime;
    friend class Component;
    friend class Object;
    friend class Transform;

    explicit GameObject(std::string name);
    void Attach(std::unique_ptr<Component> component);

    // One vector is passed down through the recursion, so matches are appended in the order
    // GetComponentInChildren would meet them.
    template <class T> void CollectInChildren(std::vector<T*>& out, bool includeInactive) const {
        if (!includeInactive && !activeInHierarchy()) {
            return;
        }
        for (T* typed : GetComponents<T>()) {
            out.push_back(typed);
        }
        for (Transform* child : transform_->children()) {
            child->gameObject().CollectInChildren<T>(out, includeInactive);
        }
    }

    std::vector<std::unique_ptr<Component>> components_;
    // Dereferenced without a null check by transform() and the child and parent searches, so it
    // must be set before any of them runs.
    Transform* transform_ = nullptr;
    Scene* scene_ = nullptr;
    bool activeSelf_ = true;
    bool destroyRequested_ = false;
    // Its place in the runtime's list of objects, so that leaving it takes one step.
    std::size_t runtimeSlot_ = static_cast<std::size_t>(-1);
};

// gameObject_ must already be set, so a component cannot search from its constructor, which
// AddComponent runs before Attach.
template <class T> T* Component::GetComponent() const {
    return gameObject_->GetComponent<T>();
}
template <class T> T* Component::GetComponentInChildren(bool includeInactive) const {
    return gameObject_->GetComponentInChildren<T>(includeInactive);
}
template <class T> std::vector<T*> Component::GetComponentsInChildren(bool includeInactive) const {
    return gameObject_->GetComponentsInChildren<T>(includeInactive);
}
template <class T> T* Component::GetComponentInParent() const {
    return gameObject_->GetComponentInParent<T>();
}

} // namespace lumora
