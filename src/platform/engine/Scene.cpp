/*
 * Builds object trees from templates and forwards scene calls to the current Runtime, which holds
 * the scene state, so a Runtime must exist before any of this is used.
 */
#include "platform/engine/Scene.h"

#include "platform/engine/Runtime.h"

namespace lumora {

GameObject& Instantiate(const Template& source, Transform* parent) {
    if (!source) {
        throw std::logic_error("Instantiate of an empty template");
    }
    Runtime& runtime = Runtime::Current();
    runtime.BeginBuild();
    try {
        GameObject& made = source.build(parent);
        runtime.EndBuild();
        return made;
    } catch (...) {
        // The scope must close on failure too: objects wake only when the outermost scope closes,
        // so a depth left raised would keep later objects from waking.
        runtime.EndBuild();
        throw;
    }
}

void SceneManager::RegisterScene(const std::string& name, SceneBuilder builder) {
    Runtime::Current().RegisterScene(name, std::move(builder));
}

bool SceneManager::HasScene(const std::string& name) {
    return Runtime::Current().HasScene(name);
}

void SceneManager::LoadScene(const std::string& name) {
    Runtime::Current().LoadScene(name);
}

const Scene& SceneManager::GetActiveScene() {
    return Runtime::Current().activeScene();
}

Event<const Scene&>& SceneManager::sceneLoaded() {
    return Runtime::Current().sceneLoaded();
}

void DontDestroyOnLoad(GameObject& object) {
    Runtime::Current().MarkDontDestroyOnLoad(object);
}

} // namespace lumora
