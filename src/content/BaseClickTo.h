#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Animator.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Physics.h"
#include "platform/engine/UI.h"

namespace lumora {

class ContentMediaControl;
class MarkerVideoData;
class MarkerVideoSetData;
class VideoPlayerControl;

// Base of the tap actions placed on parts of a model: a tap on the part's collider (a press
// that began over it and was released over it) becomes a call of OnClick. The actions come
// with the content's bundle and go with its model.
class BaseClickTo : public Component, public IColliderTapHandler {
public:
    Ref<Collider> collider;                // the part's own; looked up until there is one
    Ref<ContentMediaControl> mediaControl; // the stop-all actions find it on first use

    // The base only leaves a trace line; ChangeAnimButton and the stop-all actions run it
    // before their own effect, the others replace it.
    virtual void OnClick();

    void OnMouseUpAsButton() override;
    std::string GetTypeName() const override { return "BaseClickTo"; }

protected:
    void Start() override;
    void OnEnable() override;
    void Update() override;

    // Records what the action did in the viewer's trace (`click_action`).
    void TraceAction(const std::string& target) const;
    // The nearest active media registry on this part or above it, kept for later taps; an
    // error line when there is none.
    ContentMediaControl* FindMediaControl();

private:
    void FindCollider();
};

class ClickToDisableObj : public BaseClickTo {
public:
    std::vector<Ref<GameObject>> disableObj;
    void OnClick() override;
    void DisableAllTargetObjs();
    std::string GetTypeName() const override { return "ClickToDisableObj"; }
};

class ClickToEnableObj : public BaseClickTo {
public:
    std::vector<Ref<GameObject>> enableObjs;
    void OnClick() override;
    // Activates every listed object (named as the design names it).
    void DisableAllTargetObjs();
    std::string GetTypeName() const override { return "ClickToEnableObj"; }
};

class ClickToPlayVideo : public BaseClickTo {
public:
    std::string videoSetName;
    std::int32_t videoID = 0;
    Ref<VideoPlayerControl> videoPlayerControl;
    std::shared_ptr<MarkerVideoData> videoData; // the last video played
    void OnClick() override;
    std::string GetTypeName() const override { return "ClickToPlayVideo"; }
};

class ClickToRandomVideo : public BaseClickTo {
public:
    std::string videoSetName;
    Ref<VideoPlayerControl> videoPlayerControl;
    std::shared_ptr<MarkerVideoData> videoData;             // the last video drawn
    std::shared_ptr<MarkerVideoSetData> markerVideoSetData; // kept, not read
    void OnClick() override;
    std::string GetTypeName() const override { return "ClickToRandomVideo"; }
};

class ClickToStopAllAnimation : public BaseClickTo {
public:
    void OnClick() override;
    std::string GetTypeName() const override { return "ClickToStopAllAnimation"; }
};

class ClickToStopAllAudio : public BaseClickTo {
public:
    void OnClick() override;
    std::string GetTypeName() const override { return "ClickToStopAllAudio"; }
};

class ClickToStopAllVideo : public BaseClickTo {
public:
    void OnClick() override;
    std::string GetTypeName() const override { return "ClickToStopAllVideo"; }
};

class ClickToWeb : public BaseClickTo {
public:
    std::string url;
    void OnClick() override;
    void OpenURL();
    std::string GetTypeName() const override { return "ClickToWeb"; }
};

// Switches an animation through the animator's float parameter "AnimID".
class ChangeAnimatorFloat : public Component {
public:
    Ref<Animator> animator;
    void ChangeAnimTo(int id);
    std::string GetTypeName() const override { return "ChangeAnimatorFloat"; }
};

class ChangeAnimButton : public BaseClickTo {
public:
    Ref<ChangeAnimatorFloat> changeAnimatorFloat;
    std::int32_t animID = 0;
    void OnClick() override;
    std::string GetTypeName() const override { return "ChangeAnimButton"; }
};

// On a UI element: a click on it hides its target if that is shown.
class TouchToDisable : public Component, public IPointerClickHandler {
public:
    Ref<GameObject> targetGameobj;
    void OnPointerClick(const PointerEventData& eventData) override;
    std::string GetTypeName() const override { return "TouchToDisable"; }
};

// Shows its target whenever this object is enabled.
class TargetEnable : public Component {
public:
    Ref<GameObject> target;
    std::string GetTypeName() const override { return "TargetEnable"; }

protected:
    void OnEnable() override;
};

// Plays the video `videoID` of the current marker's set `setName` on `control`: shared by the
// tap and virtual-button actions. Returns the video looked up (none when the set has no such
// video, which the control logs); nothing happens without a marker or such a set (then
// `found` is false).
std::shared_ptr<MarkerVideoData> PlayMarkerVideo(const std::string& setName, std::int32_t videoID,
                                                 const Ref<VideoPlayerControl>& control,
                                                 const std::string& location, bool& found);
// Draws a video of the current marker's set `setName` by weight and plays it on `control`.
std::shared_ptr<MarkerVideoData> PlayRandomMarkerVideo(const std::string& setName,
                                                       const Ref<VideoPlayerControl>& control,
                                                       const std::string& location, bool& found);
// The names of the objects, joined by commas, for trace lines.
std::string ObjectNames(const std::vector<Ref<GameObject>>& objects);

} // namespace lumora
