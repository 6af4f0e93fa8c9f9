#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/engine/Event.h"

namespace lumora {

class GameObject;
class Transform;

// A loaded scene. Objects belong to one scene; the runtime keeps a second, hidden scene for
// objects marked DontDestroyOnLoad.
class Scene {
public:
    explicit Scene(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    int buildIndex = -1;

private:
    std::string name_;
};

using SceneBuilder = std::function<void()>;

// What an editor would call a prefab: a named function that builds a fresh object tree with
// its components wired. Instantiate runs it and wakes the new objects once they are built.
struct Template {
    std::string name;
    std::function<GameObject&(Transform* parent)> build;
    explicit operator bool() const { return static_cast<bool>(build); }
};

GameObject& Instantiate(const Template& source, Transform* parent = nullptr);

// Scene loading by name. Builders are registered once per run (app/ registers the app's).
class SceneManager {
public:
    static void RegisterScene(const std::string& name, SceneBuilder builder);
    static bool HasScene(const std::string& name);
    // Takes effect at the start of the next frame.
    static void LoadScene(const std::string& name);
    static const Scene& GetActiveScene();
    static Event<const Scene&>& sceneLoaded();
};

// Keeps the object's root alive across scene loads.
void DontDestroyOnLoad(GameObject& object);

} // namespace lumora
