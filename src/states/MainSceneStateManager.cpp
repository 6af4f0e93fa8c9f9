/*
 * Registers the scene's states, links them to one another and starts the first one. Other classes
 * find a state by its type through the shared registry, or end the running one through
 * CurrentState.
 */
#include "states/MainSceneStateManager.h"

#include "states/CheckVersionState.h"
#include "states/MainState.h"
#include "states/ViewContentState.h"

namespace lumora {

void MainSceneStateManager::Initialize() {
    Instance = Ref<MainSceneStateManager>(this);
    iCheckVer = checkVersionState;
    iMainState = mainState;
    iViewContent = viewContentState;
    // All three are registered before any is initialised, because the main state's sub-states look
    // it up in the registry during their own initialisation.
    stateDict->Add(typeid(CheckVersionState), iCheckVer);
    stateDict->Add(typeid(MainState), iMainState);
    stateDict->Add(typeid(ViewContentState), iViewContent);
    if (iCheckVer) {
        // The arguments are the next and the previous state: the version check leads to the main
        // state, and the content view comes after it.
        iCheckVer->InitializeState(iMainState, {});
    }
    if (iMainState) {
        iMainState->InitializeState({}, {});
    }
    if (iViewContent) {
        iViewContent->InitializeState({}, iMainState);
    }
    StartFirstState();
}

void MainSceneStateManager::StartFirstState() {
    if (iCheckVer) {
        iCheckVer->StartState("");
    }
}

bool MainSceneStateManager::EndSceneState(const std::string& location) {
    // The reference may outlast its state, so it is checked before use.
    if (auto state = CurrentState.get()) {
        state->EndState(location);
        return true;
    }
    return false;
}

Ref<IState> MainSceneStateManager::GetStateByType(std::type_index type) {
    return stateDict->Get(type);
}

void MainSceneStateManager::OnDestroy() {
    stateDict->Clear();
}

void MainSceneStateManager::EnableQRButton(bool enable) {
    if (mainState) {
        mainState->EnableQRButton(enable);
    }
}

} // namespace lumora
