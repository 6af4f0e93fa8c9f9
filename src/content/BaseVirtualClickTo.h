#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ar/Trackable.h"
#include "platform/engine/Animator.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Rendering.h"
#include "platform/engine/UI.h"

namespace lumora {

class ChangeAnimatorFloat;
class MarkerVideoData;
class MarkerVideoSetData;
class VideoPlayerControl;

// The actions a virtual button runs, placed in the content's model with the id of the button
// they answer (`buttonID`). They come with the bundle and go with the model.
class SubToChangeAnim : public Component {
public:
    std::int32_t buttonID = 0;
    Ref<Animator> targetAnimator;
    std::string animationName;
    Ref<ChangeAnimatorFloat> changeAnimatorFloat;
    std::int32_t animID = 0;
    void TriggerAnimation();
    std::string GetTypeName() const override { return "SubToChangeAnim"; }
};

class SubToDisableObj : public Component {
public:
    std::int32_t buttonID = 0;
    std::vector<Ref<GameObject>> disableObjs;
    void DisableAllTargetObjs();
    std::string GetTypeName() const override { return "SubToDisableObj"; }
};

class SubToEnableObj : public Component {
public:
    std::int32_t buttonID = 0;
    std::vector<Ref<GameObject>> enableObjs;
    void EnableAllTargetObjs();
    std::string GetTypeName() const override { return "SubToEnableObj"; }
};

class SubToPlayVideo : public Component {
public:
    std::int32_t buttonID = 0;
    std::string videoPlaylistName;
    std::int32_t videoID = 0;
    Ref<VideoPlayerControl> videoPlayerControl;
    std::shared_ptr<MarkerVideoData> videoData; // the last video played
    void PlayVideo();
    std::int32_t DebugVidID() const { return videoID; }
    std::string GetTypeName() const override { return "SubToPlayVideo"; }
};

class SubToRandomVideo : public Component {
public:
    std::int32_t buttonID = 0;
    std::string videoPlaylistName;
    Ref<VideoPlayerControl> videoPlayerControl;
    std::shared_ptr<MarkerVideoData> videoData;             // the last video drawn
    std::shared_ptr<MarkerVideoSetData> markerVideoSetData; // kept, not read
    void RandomVideo();
    std::string GetTypeName() const override { return "SubToRandomVideo"; }
};

class SubToWeb : public Component {
public:
    std::int32_t buttonID = 0;
    std::string url;
    // Opens the page, then ends the application.
    void OpenURL();
    std::string GetTypeName() const override { return "SubToWeb"; }
};

// Base of the virtual click-tos on an image target's object, one per printed button. Each
// draws its button as a plane on the marker, shows the pressed look while the button is
// covered, and at every content activation binds the action of its own kind in the content
// whose buttonID is its own; a press runs that action. The link points into the current
// content and reads as none once the content is gone, so presses then only change the look.
class BaseVirtualClickTo : public Component {
public:
    Ref<VirtualButton> targetVirtualButton; // else the one on this object
    std::int32_t buttonID = 0;
    bool debug = false; // not read
    bool isInitialized = false;
    std::shared_ptr<Material> m_VirtualButtonDefault; // else the settings asset's
    std::shared_ptr<Material> m_VirtualButtonPressed;
    Ref<Text> buttonText; // the first label on the button's object or below it
    std::vector<Ref<GameObject>> listOfChildren;

    // Once per content activation, with the objects under the content's anchor.
    virtual void Initialize(const std::vector<Ref<GameObject>>* childObjs);
    virtual void OnClick();
    virtual void OnReleased();
    virtual void HandleVirtualButtonPressed(VirtualButton& vb);
    virtual void HandleVirtualButtonReleased(VirtualButton& vb);
    // The marker was lost: back to the default look.
    void ForceRelease() { OnReleased(); }

    // The kind's action link is set (for tests and traces).
    virtual bool HasAction() const = 0;
    // The button's plane, or null before the first initialisation.
    MeshRenderer* ButtonRenderer() const;

    std::string GetTypeName() const override { return "BaseVirtualClickTo"; }

protected:
    void Start() override;

    // Walks listOfChildren: the first object's first component of kind T whose buttonID is
    // ours; null when none matches.
    template <class T> T* FindAction() const {
        for (const auto& child : listOfChildren) {
            if (!child) {
                continue;
            }
            if (T* action = child->GetComponent<T>(); action && action->buttonID == buttonID) {
                return action;
            }
        }
        return nullptr;
    }
    // Records a press that ran an action in the viewer's trace (`virtual_action`).
    void TraceAction(const std::string& action, const std::string& target) const;
    // A press found no action of this kind: logged, nothing runs.
    void LogMissingAction() const;
    std::string ButtonName() const;

private:
    void CreateVBMesh(VirtualButton& vb);
    void SetMaterial(const std::shared_ptr<Material>& material);
};

class VirtualClickToChangeAnim : public BaseVirtualClickTo {
public:
    Ref<SubToChangeAnim> subToChangeAnim;
    void Initialize(const std::vector<Ref<GameObject>>* childObjs) override;
    void OnClick() override;
    bool HasAction() const override { return static_cast<bool>(subToChangeAnim); }
    std::string GetTypeName() const override { return "VirtualClickToChangeAnim"; }
};

class VirtualClickToDisableObj : public BaseVirtualClickTo {
public:
    Ref<SubToDisableObj> subToDisableObj;
    void Initialize(const std::vector<Ref<GameObject>>* childObjs) override;
    void OnClick() override;
    bool HasAction() const override { return static_cast<bool>(subToDisableObj); }
    std::string GetTypeName() const override { return "VirtualClickToDisableObj"; }
};

class VirtualClickToEnableObj : public BaseVirtualClickTo {
public:
    Ref<SubToEnableObj> subToEnableObj;
    void Initialize(const std::vector<Ref<GameObject>>* childObjs) override;
    void OnClick() override;
    bool HasAction() const override { return static_cast<bool>(subToEnableObj); }
    std::string GetTypeName() const override { return "VirtualClickToEnableObj"; }
};

class VirtualClickToPlayVideo : public BaseVirtualClickTo {
public:
    Ref<SubToPlayVideo> subToPlayVideo;
    void Initialize(const std::vector<Ref<GameObject>>* childObjs) override;
    void OnClick() override;
    bool HasAction() const override { return static_cast<bool>(subToPlayVideo); }
    std::string GetTypeName() const override { return "VirtualClickToPlayVideo"; }
};

class VirtualClickToRandomVideo : public BaseVirtualClickTo {
public:
    Ref<SubToRandomVideo> subToRandomVideo;
    void Initialize(const std::vector<Ref<GameObject>>* childObjs) override;
    void OnClick() override;
    bool HasAction() const override { return static_cast<bool>(subToRandomVideo); }
    std::string GetTypeName() const override { return "VirtualClickToRandomVideo"; }
};

class VirtualClickToWeb : public BaseVirtualClickTo {
public:
    Ref<SubToWeb> subToWeb;
    void Initialize(const std::vector<Ref<GameObject>>* childObjs) override;
    void OnClick() override;
    bool HasAction() const override { return static_cast<bool>(subToWeb); }
    std::string GetTypeName() const override { return "VirtualClickToWeb"; }
};

// What the image target's handler offers the content on it: the virtual click-tos of its
// object, gathered before its first frame.
class IVirtualClickToHost {
public:
    virtual ~IVirtualClickToHost() = default;
    virtual const std::vector<Ref<BaseVirtualClickTo>>& GetVirtualClickTos() const = 0;
};

// The virtual click-to of a kind named as a marker record's button type names it
// ("click_to_play_video" and so on), added to `object`; null for an unknown name.
BaseVirtualClickTo* AddVirtualClickTo(GameObject& object, const std::string& kind);

// A stand-alone handler of every virtual button on its object and below: presses and releases
// switch all their looks together and reach the receivers on this object and below, the
// release after a delay.
class IVirtualButtonReceiver {
public:
    virtual ~IVirtualButtonReceiver() = default;
    virtual void HandleVirtualButtonPressed() = 0;
    virtual void HandleVirtualButtonReleased() = 0;
};

class VirtualButtonEventHandler : public Component {
public:
    std::shared_ptr<Material> m_VirtualButtonDefault;
    std::shared_ptr<Material> m_VirtualButtonPressed;
    float m_ButtonReleaseTimeDelay = 0.0f;
    std::vector<Ref<VirtualButton>> virtualButtonBehaviours;
    std::string GetTypeName() const override { return "VirtualButtonEventHandler"; }

protected:
    void Awake() override;

private:
    void OnButtonPressed(VirtualButton& vb);
    void OnButtonReleased(VirtualButton& vb);
    void SetLooks(const std::shared_ptr<Material>& material);
    void Broadcast(bool pressed);
};

// A receiver that switches its animator to a random one of two animations on a press.
class Cube : public Component, public IVirtualButtonReceiver {
public:
    Ref<Animator> animator;
    void HandleVirtualButtonPressed() override;
    void HandleVirtualButtonReleased() override;
    std::string GetTypeName() const override { return "Cube"; }
};

} // namespace lumora
