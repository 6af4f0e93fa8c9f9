/*
 * Turns taps on model parts into effects: hiding or showing objects, playing videos, stopping
 * media, opening a web page or switching an animation. BaseClickTo passes a tap to the virtual
 * OnClick only once the part has a collider; the subclasses act there and record the result with
 * TraceAction. Video actions go through free functions that look up the set in the current
 * marker's data and hand the video to the player control. The stop-all actions use a media control
 * found by walking up the hierarchy. TouchToDisable and TargetEnable stand apart, reacting to
 * pointer clicks and to being enabled.
 */
#include "content/BaseClickTo.h"

#include "content/ContentMediaControl.h"
#include "content/VideoPlayerControl.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "data/VideoRandomizer.h"
#include "platform/engine/Application.h"
#include "platform/engine/Trace.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

// Gives the first set whose name matches exactly, or null without a marker or a match. The pointer
// leads into the marker's own list, so it must not be kept past a change of that list.
MarkerVideoSetData* FindSet(const std::string& setName) {
    const auto& marker = UserData::CurrentMarkerData();
    if (!marker) {
        return nullptr;
    }
    for (MarkerVideoSetData& set : marker->MarkerVideoSetDataList) {
        if (set.Name == setName) {
            return &set;
        }
    }
    return nullptr;
}

void Play(const std::shared_ptr<MarkerVideoData>& video, const Ref<VideoPlayerControl>& control,
          const std::string& location) {
    // Only a missing control is handled here; a null video is passed on for the control to report.
    if (!control) {
        DebugPanelManager::Error(location + " has no video player control");
        return;
    }
    control->PlayVideoViaURL(video, location, Ref<Text>{});
}

} // namespace

std::shared_ptr<MarkerVideoData> PlayMarkerVideo(const std::string& setName, std::int32_t videoID,
                                                 const Ref<VideoPlayerControl>& control,
                                                 const std::string& location, bool& found) {
    MarkerVideoSetData* set = FindSet(setName);
    // Tells whether the set exists, not whether a video plays: an id absent from the set gives
    // found = true and a null return.
    found = set != nullptr;
    if (!set) {
        return nullptr;
    }
    std::shared_ptr<MarkerVideoData> video;
    // Null entries are skipped, and the first of several equal ids wins.
    for (const auto& candidate : set->VideoDatas) {
        if (candidate && candidate->ID == videoID) {
            video = candidate;
            break;
        }
    }
    Play(video, control, location);
    return video;
}

std::shared_ptr<MarkerVideoData> PlayRandomMarkerVideo(const std::string& setName,
                                                       const Ref<VideoPlayerControl>& control,
                                                       const std::string& location, bool& found) {
    MarkerVideoSetData* set = FindSet(setName);
    found = set != nullptr;
    if (!set) {
        return nullptr;
    }
    std::shared_ptr<MarkerVideoData> video =
        VideoRandomizer::GetOneRandomizedVideoURL(set->GetVideoURLPairs());
    // A draw that gave no video is logged as id 0.
    DebugPanelManager::Debug("got random video id : " + std::to_string(video ? video->ID : 0));
    Play(video, control, location);
    return video;
}

// Null entries leave no gap: door, null, lamp gives "door,lamp". An empty list gives an empty
// string.
std::string ObjectNames(const std::vector<Ref<GameObject>>& objects) {
    std::string names;
    for (const auto& object : objects) {
        if (object) {
            names += (names.empty() ? "" : ",") + object->name();
        }
    }
    return names;
}

void BaseClickTo::Start() {
    FindCollider();
}

void BaseClickTo::OnEnable() {
    FindCollider();
}

void BaseClickTo::Update() {
    // A part whose collider is added after the action (a model still being assembled) becomes
    // tappable as soon as it has one.
    if (!collider) {
        FindCollider();
    }
}

// Keeps a collider that is already set, so the repeated calls from Start, OnEnable, Update and the
// tap cost one test once it is there.
void BaseClickTo::FindCollider() {
    if (!collider) {
        if (auto* own = GetComponent<Collider>()) {
            collider = own;
        }
    }
}

void BaseClickTo::OnMouseUpAsButton() {
    // Looks once more because a tap may come before the next Update; with no collider the tap is
    // ignored.
    FindCollider();
    if (collider) {
        OnClick();
    }
}

void BaseClickTo::OnClick() {
    if (DebugPanelManager::Instance.get()) {
        DebugPanelManager::Debug("OnClickto " + gameObject().name());
    }
}

void BaseClickTo::TraceAction(const std::string& target) const {
    Trace::Emit("click_action",
                {{"kind", GetTypeName()}, {"part", gameObject().name()}, {"target", target}});
}

ContentMediaControl* BaseClickTo::FindMediaControl() {
    // Walks from this part up to the root. The first active object with an enabled control wins,
    // so a nearer control hides one further up. The walk is repeated only when the kept reference
    // is empty.
    if (!mediaControl) {
        for (Transform* node = &transform(); node; node = node->parent()) {
            GameObject& object = node->gameObject();
            if (!object.activeInHierarchy()) {
                continue;
            }
            if (auto* found = object.GetComponent<ContentMediaControl>();
                found && found->enabled()) {
                mediaControl = found;
                break;
            }
        }
    }
    if (!mediaControl) {
        DebugPanelManager::Error(GetTypeName() + " OnClick() there's no content media control",
                                 &gameObject());
        return nullptr;
    }
    return mediaControl.TryGet();
}

void ClickToDisableObj::OnClick() {
    DisableAllTargetObjs();
    // Names every object still referenced, whether or not it was already inactive.
    TraceAction(ObjectNames(disableObj));
}

void ClickToDisableObj::DisableAllTargetObjs() {
    for (const auto& object : disableObj) {
        if (object) {
            object->SetActive(false);
        }
    }
}

void ClickToEnableObj::OnClick() {
    DisableAllTargetObjs();
    TraceAction(ObjectNames(enableObjs));
}

void ClickToEnableObj::DisableAllTargetObjs() {
    for (const auto& object : enableObjs) {
        if (object) {
            object->SetActive(true);
        }
    }
}

void ClickToPlayVideo::OnClick() {
    if (!UserData::CurrentMarkerData()) {
        return;
    }
    bool found = false;
    auto video = PlayMarkerVideo(videoSetName, videoID, videoPlayerControl,
                                 GetTypeName() + " OnClick()", found);
    // Without the set, the previous videoData stays and no trace is left.
    if (!found) {
        return;
    }
    videoData = video;
    TraceAction(videoSetName + "/" + std::to_string(videoID));
}

void ClickToRandomVideo::OnClick() {
    if (!UserData::CurrentMarkerData()) {
        return;
    }
    bool found = false;
    auto video = PlayRandomMarkerVideo(videoSetName, videoPlayerControl,
                                       GetTypeName() + " OnClick()", found);
    if (!found) {
        return;
    }
    videoData = video;
    // A drawn id 4 from the set "intro" is traced as "intro/4"; without a video the target ends at
    // the slash.
    TraceAction(videoSetName + "/" + (video ? std::to_string(video->ID) : std::string()));
}

void ClickToStopAllAnimation::OnClick() {
    BaseClickTo::OnClick();
    // FindMediaControl has already logged the error when it returns null, so nothing more is
    // reported here. The audio and video actions work the same way.
    if (ContentMediaControl* media = FindMediaControl()) {
        media->StopPlayingAnims();
        TraceAction("animators");
    }
}

void ClickToStopAllAudio::OnClick() {
    BaseClickTo::OnClick();
    if (ContentMediaControl* media = FindMediaControl()) {
        media->StopPlayingAudio();
        TraceAction("audio");
    }
}

void ClickToStopAllVideo::OnClick() {
    BaseClickTo::OnClick();
    if (ContentMediaControl* media = FindMediaControl()) {
        media->StopPlayingVids();
        TraceAction("videos");
    }
}

void ClickToWeb::OnClick() {
    OpenURL();
}

void ClickToWeb::OpenURL() {
    // Traced first, so the record exists before control passes to the page.
    TraceAction(url);
    Application::OpenURL(url);
}

void ChangeAnimatorFloat::ChangeAnimTo(int id) {
    if (animator) {
        // The parameter is a float, so id 2 is set as 2.0.
        animator->SetFloat("AnimID", static_cast<float>(id));
    }
}

void ChangeAnimButton::OnClick() {
    BaseClickTo::OnClick();
    if (changeAnimatorFloat) {
        changeAnimatorFloat->ChangeAnimTo(animID);
    }
    TraceAction(std::to_string(animID));
}

void TouchToDisable::OnPointerClick(const PointerEventData&) {
    if (targetGameobj && targetGameobj->activeInHierarchy()) {
        targetGameobj->SetActive(false);
    }
}

void TargetEnable::OnEnable() {
    // Tests the state in the hierarchy, so a target under an inactive ancestor counts as hidden
    // too.
    if (target && !target->activeInHierarchy()) {
        target->SetActive(true);
    }
}

} // namespace lumora
