#pragma once

#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"

namespace lumora {

// Plays a short entrance whenever its object is shown: the rectangle slides from `offset`
// (reference units) to where it was laid out while the group fades from transparent to opaque.
class SlideInPanel : public Component {
public:
    Ref<RectTransform> rect; // the rectangle that slides; none keeps it in place
    Ref<CanvasGroup> group;  // the group that fades; none keeps the opacity
    Vector2 offset{0.0f, -200.0f};
    float duration = 0.22f; // seconds

    bool IsPlaying() const { return playing_; }

protected:
    void Awake() override;
    void OnEnable() override;
    void OnDisable() override;
    void Update() override;

private:
    void Apply(float t);

    Vector2 rest_{0.0f};
    float elapsed_ = 0.0f;
    bool playing_ = false;
};

} // namespace lumora
