#pragma once

#include <string>
#include <typeindex>

#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"
#include "states/IState.h"
#include "states/StateRegistry.h"
#include "tracking/ISceneStates.h"

namespace lumora {

class CheckVersionState;
class MainState;
class ViewContentState;

// State manager of the main scene: registers its three states, hides them and starts the
// version check. The registry lives for the whole process and is emptied when the manager goes
// with its scene, so the next load of the scene registers its states afresh.
class MainSceneStateManager : public Component, public ISceneStates {
public:
    static inline ClassValue<Ref<MainSceneStateManager>> Instance{};
    static inline ClassValue<StateRegistry<IState>> stateDict{};
    // The main-scene state that started last; ending a state does not clear it.
    static inline ClassValue<Ref<IState>> CurrentState{};

    Ref<CheckVersionState> checkVersionState;
    Ref<MainState> mainState;
    Ref<ViewContentState> viewContentState;
    Ref<IState> iCheckVer;
    Ref<IState> iMainState;
    Ref<IState> iViewContent;

    // Called once by the main scene controller while it is being created.
    void Initialize();
    void StartFirstState();

    void InitializeStates() override { Initialize(); }
    // Ends the state that started last, if it is still there.
    bool EndSceneState(const std::string& location) override;
    void EnableQRButton(bool enable) override;

    // The state registered for that class, or none (also once the manager is gone).
    static Ref<IState> GetStateByType(std::type_index type);
    template <class T> static Ref<T> GetStateByType() {
        return GetStateByType(std::type_index(typeid(T))).template As<T>();
    }

protected:
    void OnDestroy() override;
};

} // namespace lumora
