#pragma once

#include <string>

#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"
#include "states/IState.h"
#include "tracking/ISceneStates.h"

namespace lumora {

class CamfeedState;

// State manager of the camera-feed scene, whose only state is CamfeedState: initialised on
// creation, started before the first frame.
class CamfeedStateManager : public Component, public ISceneStates {
public:
    static inline ClassValue<Ref<CamfeedStateManager>> Instance{};
    static inline ClassValue<Ref<IState>> CurrentState{};

    Ref<CamfeedState> camfeedState;
    Ref<IState> iCamfeed;

    // location is not used: the first start is traced by nobody.
    void StartFirstState(const std::string& location);
    const Ref<CamfeedState>& GetCamfeedState() const { return camfeedState; }

    // The state starts on its own before the first frame.
    void InitializeStates() override {}
    // Ends the camera-feed state, whose end leaves the scene.
    bool EndSceneState(const std::string& location) override;

protected:
    void Awake() override;
    void Start() override;
};

} // namespace lumora
