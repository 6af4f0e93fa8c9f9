/*
 * Turns the covering of a printed button into an action in the content shown on its marker. Start
 * binds a click-to to its button's events; each activation calls Initialize, which draws the
 * button's plane once, copies the content's object list and lets the subclass find the action with
 * its id. A press passes the in-view check in HandleVirtualButtonPressed and reaches the
 * subclass's OnClick, which changes the look, runs the action and traces it.
 * VirtualButtonEventHandler works apart from this, forwarding the events of the buttons below it
 * to receivers.
 */
#include "content/BaseVirtualClickTo.h"

#include <functional>
#include <map>

#include "content/BaseClickTo.h"
#include "context/AppSettings.h"
#include "context/UserData.h"
#include "data/MarkerVideoSetData.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Random.h"
#include "platform/engine/Trace.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

// Set "intro" with video 7 gives "intro/7"; without a video the part after the slash stays empty,
// "intro/".
std::string VideoTarget(const std::string& set, const std::shared_ptr<MarkerVideoData>& video) {
    return set + "/" + (video ? std::to_string(video->ID) : std::string());
}

} // namespace

// The three routes are independent, and an action may use several at once: a named trigger, the
// helper component, and the float set directly on the animator.
void SubToChangeAnim::TriggerAnimation() {
    if (targetAnimator && !animationName.empty()) {
        targetAnimator->SetTrigger(animationName);
    }
    if (changeAnimatorFloat) {
        changeAnimatorFloat->ChangeAnimTo(animID);
    }
    // Here 0 means no animation chosen: animID 2 sets the parameter to 2.0, while 0 leaves it
    // untouched. The helper above receives the id even when it is 0.
    if (animID != 0 && targetAnimator) {
        targetAnimator->SetFloat("AnimID", static_cast<float>(animID));
    }
}

void SubToDisableObj::DisableAllTargetObjs() {
    for (const auto& object : disableObjs) {
        // A listed object may have been destroyed since the list was made; such entries are
        // skipped.
        if (object) {
            object->SetActive(false);
        }
    }
}

void SubToEnableObj::EnableAllTargetObjs() {
    for (const auto& object : enableObjs) {
        if (object) {
            object->SetActive(true);
        }
    }
}

void SubToPlayVideo::PlayVideo() {
    if (!UserData::CurrentMarkerData()) {
        return;
    }
    bool found = false;
    auto video = PlayMarkerVideo(videoPlaylistName, videoID, videoPlayerControl,
                                 GetTypeName() + " PlayVideo()", found);
    // Once the set is found, the result replaces videoData even when it is null because the set
    // has no such video. Without a set the earlier video stays.
    if (found) {
        videoData = video;
    }
}

void SubToRandomVideo::RandomVideo() {
    if (!UserData::CurrentMarkerData()) {
        return;
    }
    bool found = false;
    auto video = PlayRandomMarkerVideo(videoPlaylistName, videoPlayerControl,
                                       GetTypeName() + " RandomVideo()", found);
    // The draw is stored before returning because VirtualClickToRandomVideo::OnClick reads
    // videoData for its trace right after this call.
    if (found) {
        videoData = video;
    }
}

void SubToWeb::OpenURL() {
    Application::OpenURL(url);
    Application::Quit();
}

void BaseVirtualClickTo::Start() {
    auto settings = UserData::UserSettings.get();
    // A material assigned to this component wins; the settings only fill a gap.
    if (!m_VirtualButtonDefault && settings) {
        m_VirtualButtonDefault = settings->m_VirtualButtonDefault;
    }
    if (!m_VirtualButtonPressed && settings) {
        m_VirtualButtonPressed = settings->m_VirtualButtonPressed;
    }
    if (!targetVirtualButton) {
        if (auto* own = GetComponent<VirtualButton>()) {
            targetVirtualButton = own;
        }
    }
    if (!targetVirtualButton) {
        DebugPanelManager::Error(GetTypeName() + " has no virtual button", &gameObject());
        // Without a button no events are bound, and Initialize makes no plane either, as it tests
        // the same reference.
        return;
    }
    // Bound to this component: the button's events stop reaching it once it is destroyed.
    targetVirtualButton->OnButtonPressed.AddListener(
        *this, [this](VirtualButton& vb) { HandleVirtualButtonPressed(vb); });
    targetVirtualButton->OnButtonReleased.AddListener(
        *this, [this](VirtualButton& vb) { HandleVirtualButtonReleased(vb); });
    if (Text* label = targetVirtualButton->gameObject().GetComponentInChildren<Text>(true)) {
        buttonText = label;
        // A button named "play" with id 3 is labelled "play_3".
        label->text = targetVirtualButton->VirtualButtonName + "_" + std::to_string(buttonID);
    }
}

std::string BaseVirtualClickTo::ButtonName() const {
    return targetVirtualButton ? targetVirtualButton->VirtualButtonName : std::string();
}

// Null until Initialize has made the plane, which turns earlier calls of SetMaterial into no-ops.
MeshRenderer* BaseVirtualClickTo::ButtonRenderer() const {
    if (!isInitialized || !targetVirtualButton) {
        return nullptr;
    }
    return targetVirtualButton->GetComponent<MeshRenderer>();
}

void BaseVirtualClickTo::Initialize(const std::vector<Ref<GameObject>>* childObjs) {
    // The flag is set only when there is a button, so a click-to that has none yet gets its plane
    // at a later activation. Once set, further activations reuse the plane.
    if (!isInitialized && targetVirtualButton) {
        isInitialized = true;
        CreateVBMesh(*targetVirtualButton);
    }
    // Also resets a button still showing the pressed look from the previous content.
    SetMaterial(m_VirtualButtonDefault);
    // The live entries are copied, so the caller's list need not outlive this call. A null pointer
    // keeps the former list, whereas an empty list clears it.
    if (childObjs) {
        listOfChildren.clear();
        for (const auto& child : *childObjs) {
            if (child) {
                listOfChildren.push_back(child);
            }
        }
    }
}

// A unit square in the button object's XZ plane; the button's transform gives it its size and
// place on the printed picture.
void BaseVirtualClickTo::CreateVBMesh(VirtualButton& vb) {
    GameObject& object = vb.gameObject();
    auto* filter = object.GetComponent<MeshFilter>();
    if (!filter) {
        filter = &object.AddComponent<MeshFilter>();
    }
    auto mesh = std::make_shared<Mesh>();
    mesh->name = "VBPlane";
    mesh->vertices = {
        {-0.5f, 0.0f, -0.5f}, {-0.5f, 0.0f, 0.5f}, {0.5f, 0.0f, -0.5f}, {0.5f, 0.0f, 0.5f}};
    // u grows along z and v along x: the corner at x -0.5, z 0.5 gets (1, 0).
    mesh->uv = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}};
    // Both triangles are wound so that their cross products point to +Y. For 0, 1, 2 the edges are
    // (0, 0, 1) and (1, 0, 0), whose cross product is (0, 1, 0). Reversing the index order would
    // turn the normals down.
    mesh->triangles = {0, 1, 2, 2, 1, 3};
    // The normals must start at zero because the loop below adds each triangle's normal to its
    // three corners.
    mesh->normals.assign(mesh->vertices.size(), Vector3(0.0f));
    for (std::size_t t = 0; t + 2 < mesh->triangles.size(); t += 3) {
        const auto a = static_cast<std::size_t>(mesh->triangles[t]);
        const auto b = static_cast<std::size_t>(mesh->triangles[t + 1]);
        const auto c = static_cast<std::size_t>(mesh->triangles[t + 2]);
        const Vector3 n = glm::cross(mesh->vertices[b] - mesh->vertices[a],
                                     mesh->vertices[c] - mesh->vertices[a]);
        mesh->normals[a] += n;
        mesh->normals[b] += n;
        mesh->normals[c] += n;
    }
    for (Vector3& n : mesh->normals) {
        // Corners 1 and 2 belong to both triangles and hold (0, 2, 0) by now; this brings them
        // back to length one. Each corner is used by at least one triangle, so no zero vector is
        // normalised.
        n = glm::normalize(n);
    }
    filter->mesh = mesh;
    // ButtonRenderer looks for this component, so without it the button could never change its
    // look.
    if (!object.GetComponent<MeshRenderer>()) {
        object.AddComponent<MeshRenderer>();
    }
}

// A null material leaves the present look as it is.
void BaseVirtualClickTo::SetMaterial(const std::shared_ptr<Material>& material) {
    if (MeshRenderer* renderer = ButtonRenderer(); renderer && material) {
        renderer->setMaterial(material);
    }
}

void BaseVirtualClickTo::HandleVirtualButtonPressed(VirtualButton& vb) {
    DebugPanelManager::Debug("OnButtonPressed: " + vb.VirtualButtonName);
    // A button can only be seen covered on a picture in view: a press reported for a target
    // that is lost (its content gone or locked to the screen) runs nothing.
    if (const auto* target = vb.GetComponentInParent<TrackedTarget>();
        target && !IsFoundStatus(target->CurrentStatus())) {
        // Leaving before OnClick means the look does not change either. A button with no tracked
        // target above it skips this check and runs its action.
        Debug::LogWarning(GetTypeName() + " " + vb.VirtualButtonName +
                          ": pressed while its target is not in view; nothing runs");
        return;
    }
    OnClick();
}

// Unlike a press, a release is not checked against the target's status, so a button can return to
// its default look after the marker is lost.
void BaseVirtualClickTo::HandleVirtualButtonReleased(VirtualButton& vb) {
    DebugPanelManager::Debug("OnButtonReleased: " + vb.VirtualButtonName);
    OnReleased();
}

// Overrides call this first, so the pressed look appears even when no action is bound.
void BaseVirtualClickTo::OnClick() {
    SetMaterial(m_VirtualButtonPressed);
    DebugPanelManager::Debug(GetTypeName() + " OnClick() " + ButtonName() + "_" +
                             std::to_string(buttonID));
}

void BaseVirtualClickTo::OnReleased() {
    SetMaterial(m_VirtualButtonDefault);
}

void BaseVirtualClickTo::TraceAction(const std::string& action, const std::string& target) const {
    Trace::Emit("virtual_action", {{"kind", action},
                                   {"button", ButtonName()},
                                   {"button_id", static_cast<std::int64_t>(buttonID)},
                                   {"target", target}});
}

void BaseVirtualClickTo::LogMissingAction() const {
    Debug::LogWarning(GetTypeName() + " " + ButtonName() + ": no action with button id " +
                      std::to_string(buttonID) + " in the content; the press does nothing");
}

void VirtualClickToChangeAnim::Initialize(const std::vector<Ref<GameObject>>* childObjs) {
    // The base call must come first: it fills the listOfChildren that FindAction searches. A
    // search without a result leaves the earlier link as it was.
    BaseVirtualClickTo::Initialize(childObjs);
    if (auto* action = FindAction<SubToChangeAnim>()) {
        subToChangeAnim = action;
    }
}

void VirtualClickToChangeAnim::OnClick() {
    BaseVirtualClickTo::OnClick();
    // Tested at each press, because the content holding the action may have gone since the link
    // was made.
    if (!subToChangeAnim) {
        LogMissingAction();
        return;
    }
    subToChangeAnim->TriggerAnimation();
    // The trace carries animID even when the action works by trigger name alone, in which case it
    // shows the default 0.
    TraceAction(subToChangeAnim->GetTypeName(), std::to_string(subToChangeAnim->animID));
}

void VirtualClickToDisableObj::Initialize(const std::vector<Ref<GameObject>>* childObjs) {
    BaseVirtualClickTo::Initialize(childObjs);
    // Kind and id must both match: an enabling action with id 2 is not picked up by a disabling
    // button with id 2.
    if (auto* action = FindAction<SubToDisableObj>()) {
        subToDisableObj = action;
    }
}

void VirtualClickToDisableObj::OnClick() {
    BaseVirtualClickTo::OnClick();
    if (!subToDisableObj) {
        LogMissingAction();
        return;
    }
    subToDisableObj->DisableAllTargetObjs();
    TraceAction(subToDisableObj->GetTypeName(), ObjectNames(subToDisableObj->disableObjs));
}

void VirtualClickToEnableObj::Initialize(const std::vector<Ref<GameObject>>* childObjs) {
    BaseVirtualClickTo::Initialize(childObjs);
    if (auto* action = FindAction<SubToEnableObj>()) {
        subToEnableObj = action;
    }
}

void VirtualClickToEnableObj::OnClick() {
    BaseVirtualClickTo::OnClick();
    if (!subToEnableObj) {
        LogMissingAction();
        return;
    }
    subToEnableObj->EnableAllTargetObjs();
    TraceAction(subToEnableObj->GetTypeName(), ObjectNames(subToEnableObj->enableObjs));
}

void VirtualClickToPlayVideo::Initialize(const std::vector<Ref<GameObject>>* childObjs) {
    BaseVirtualClickTo::Initialize(childObjs);
    if (auto* action = FindAction<SubToPlayVideo>()) {
        subToPlayVideo = action;
    }
}

void VirtualClickToPlayVideo::OnClick() {
    BaseVirtualClickTo::OnClick();
    if (!subToPlayVideo) {
        LogMissingAction();
        return;
    }
    subToPlayVideo->PlayVideo();
    // Names the video the action asks for, whether or not PlayVideo found it.
    TraceAction(subToPlayVideo->GetTypeName(), subToPlayVideo->videoPlaylistName + "/" +
                                                   std::to_string(subToPlayVideo->DebugVidID()));
}

void VirtualClickToRandomVideo::Initialize(const std::vector<Ref<GameObject>>* childObjs) {
    BaseVirtualClickTo::Initialize(childObjs);
    if (auto* action = FindAction<SubToRandomVideo>()) {
        subToRandomVideo = action;
    }
}

void VirtualClickToRandomVideo::OnClick() {
    BaseVirtualClickTo::OnClick();
    if (!subToRandomVideo) {
        LogMissingAction();
        return;
    }
    subToRandomVideo->RandomVideo();
    // Must follow RandomVideo, since the video to name is known only after the draw.
    TraceAction(subToRandomVideo->GetTypeName(),
                VideoTarget(subToRandomVideo->videoPlaylistName, subToRandomVideo->videoData));
}

void VirtualClickToWeb::Initialize(const std::vector<Ref<GameObject>>* childObjs) {
    BaseVirtualClickTo::Initialize(childObjs);
    if (auto* action = FindAction<SubToWeb>()) {
        subToWeb = action;
    }
}

void VirtualClickToWeb::OnClick() {
    BaseVirtualClickTo::OnClick();
    if (!subToWeb) {
        LogMissingAction();
        return;
    }
    // The page opens a second later, and only if the content is still there then.
    DelayedCall(1.0, [this] {
        // The link is tested again because the content may have been destroyed during the delay.
        if (subToWeb) {
            // Traced before OpenURL, which ends by quitting the application.
            TraceAction(subToWeb->GetTypeName(), subToWeb->url);
            subToWeb->OpenURL();
        }
    });
}

// The table is built on the first call and then reused. Names must match exactly, case included;
// an unknown one leaves the object without a new component.
BaseVirtualClickTo* AddVirtualClickTo(GameObject& object, const std::string& kind) {
    static const std::map<std::string, std::function<BaseVirtualClickTo*(GameObject&)>> kinds = {
        {"click_to_change_animation",
         [](GameObject& o) { return &o.AddComponent<VirtualClickToChangeAnim>(); }},
        {"click_to_disable",
         [](GameObject& o) { return &o.AddComponent<VirtualClickToDisableObj>(); }},
        {"click_to_enable",
         [](GameObject& o) { return &o.AddComponent<VirtualClickToEnableObj>(); }},
        {"click_to_play_video",
         [](GameObject& o) { return &o.AddComponent<VirtualClickToPlayVideo>(); }},
        {"click_to_random_video",
         [](GameObject& o) { return &o.AddComponent<VirtualClickToRandomVideo>(); }},
        {"click_to_web", [](GameObject& o) { return &o.AddComponent<VirtualClickToWeb>(); }},
    };
    const auto it = kinds.find(kind);
    return it == kinds.end() ? nullptr : it->second(object);
}

void VirtualButtonEventHandler::Awake() {
    virtualButtonBehaviours.clear();
    // The buttons are gathered once, here; one added below this object later is not heard.
    for (VirtualButton* vb : gameObject().GetComponentsInChildren<VirtualButton>(true)) {
        virtualButtonBehaviours.emplace_back(vb);
        vb->OnButtonPressed.AddListener(*this, [this](VirtualButton& b) { OnButtonPressed(b); });
        vb->OnButtonReleased.AddListener(*this, [this](VirtualButton& b) { OnButtonReleased(b); });
    }
}

void VirtualButtonEventHandler::SetLooks(const std::shared_ptr<Material>& material) {
    if (!material) {
        return;
    }
    for (const auto& vb : virtualButtonBehaviours) {
        if (vb) {
            // Buttons without a renderer are passed over but still send their events.
            if (auto* renderer = vb->GetComponent<MeshRenderer>()) {
                renderer->setMaterial(material);
            }
        }
    }
}

void VirtualButtonEventHandler::Broadcast(bool pressed) {
    // Receivers are looked up at each broadcast, so one added after Awake is reached too.
    for (IVirtualButtonReceiver* receiver :
         gameObject().GetComponentsInChildren<IVirtualButtonReceiver>()) {
        if (pressed) {
            receiver->HandleVirtualButtonPressed();
        } else {
            receiver->HandleVirtualButtonReleased();
        }
    }
}

void VirtualButtonEventHandler::OnButtonPressed(VirtualButton& vb) {
    Debug::Log("OnButtonPressed: " + vb.VirtualButtonName);
    SetLooks(m_VirtualButtonPressed);
    Broadcast(true);
}

void VirtualButtonEventHandler::OnButtonReleased(VirtualButton& vb) {
    Debug::Log("OnButtonReleased: " + vb.VirtualButtonName);
    SetLooks(m_VirtualButtonDefault);
    // The look reverts at once but the receivers wait. With a delay of 0.5, a release at 10.0
    // reaches them at 10.5, after a new press made at 10.2.
    DelayedCall(m_ButtonReleaseTimeDelay, [this] { Broadcast(false); });
}

void Cube::HandleVirtualButtonPressed() {
    if (animator) {
        // The integer range leaves out its upper end, so the parameter becomes 1 or 2.
        animator->SetFloat("AnimID", static_cast<float>(Random::Range(1, 3)));
    }
}

// The animator is left alone, so the animation chosen by the press stays selected after the
// release.
void Cube::HandleVirtualButtonReleased() {
    DebugPanelManager::Debug(GetTypeName() + " HandleVirtualButtonReleased");
}

} // namespace lumora
