/*
 * Tests the marker and the key in the same frame, so C released without a current marker is
 * dropped, not remembered.
 */
#include "camfeed/CamfeedTester.h"

#include "context/UserData.h"
#include "platform/engine/Input.h"
#include "tracking/CamfeedSceneControl.h"

namespace lumora {

void CamfeedTester::Update() {
    if (UserData::CurrentMarkerData() && Input::GetKeyUp(KeyCode::C)) {
        CamfeedSceneControl::LoadCamfeedScene();
    }
}

} // namespace lumora
