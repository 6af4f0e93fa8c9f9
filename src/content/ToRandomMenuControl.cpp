#include "content/ToRandomMenuControl.h"

#include "content/VideoPlayerControl.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Input.h"
#include "platform/engine/Physics.h"
#include "platform/engine/Trace.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

std::shared_ptr<MarkerVideoData> FirstVideo(const MarkerData& marker) {
    if (marker.MarkerVideoSetDataList.empty() ||
        marker.MarkerVideoSetDataList.front().VideoDatas.empty()) {
        return nullptr;
    }
    return marker.MarkerVideoSetDataList.front().VideoDatas.front();
}

std::shared_ptr<MarkerVideoData> NamedVideo(const MarkerData& marker, const std::string& setName,
                                            std::int32_t id) {
    for (const MarkerVideoSetData& set : marker.MarkerVideoSetDataList) {
        if (set.Name != setName) {
            continue;
        }
        for (const auto& video : set.VideoDatas) {
            if (video && video->ID == id) {
                return video;
            }
        }
        return nullptr;
    }
    return nullptr;
}

} // namespace

void ToRandomMenuControl::Start() {
    const auto& marker = UserData::CurrentMarkerData();
    if (!marker) {
        return;
    }
    videoData =
        StartVideoSetName.empty() ? nullptr : NamedVideo(*marker, StartVideoSetName, StartvideoID);
    if (!videoData) {
        videoData = FirstVideo(*marker);
    }
    if (VideoPlayerControl* control = videoPlayerControl.TryGet()) {
        control->PlayVideoViaURL(videoData, GetTypeName() + " Start", Ref<Text>{});
    } else {
        DebugPanelManager::Error(GetTypeName() + " Start has no video player", &gameObject());
    }
}

bool ToRandomMenuControl::HitsThis(Vector2 screenPoint) const {
    Camera* camera = Camera::main();
    if (!camera) {
        return false;
    }
    RaycastHit hit;
    return Physics::Raycast(camera->ScreenPointToRay(Vector3(screenPoint, 0.0f)), hit) &&
           hit.collider && &hit.collider->gameObject() == &gameObject();
}

void ToRandomMenuControl::Update() {
    if (Input::touchCount() == 0) {
        return;
    }
    const Touch touch = Input::GetTouch(0);
    if (touch.phase == TouchPhase::Began) {
        pressedOnThis_ = HitsThis(touch.position);
    } else if (touch.phase == TouchPhase::Ended || touch.phase == TouchPhase::Canceled) {
        const bool tapped =
            pressedOnThis_ && touch.phase == TouchPhase::Ended && HitsThis(touch.position);
        pressedOnThis_ = false;
        if (tapped) {
            OnTapped();
        }
    }
}

void ToRandomMenuControl::OnTapped() {
    if (randomMenu) {
        randomMenu->SetActive(true);
    }
    if (baseMenu) {
        baseMenu->SetActive(false);
    }
    Trace::Emit("random_menu_shown", {{"object", gameObject().name()}});
}

} // namespace lumora
