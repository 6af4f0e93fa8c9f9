#pragma once

#include <string>

#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"

namespace lumora {

class BaseLoadedAsset;
class FullScreenVideoControl;
class LoadVideo;

// Locks content to the screen and releases it, one per scene. A lost marker whose record allows
// it keeps its content on screen under the screen-fixed anchor `onLock`, where the user can go
// on watching and handling it until they release it with the clear-lock button; content
// without a tracked target (a QR code or link, the history, the camera-feed scene) is shown
// the same way. While content is locked every found target is refused.
class LockContentHandler : public Component {
public:
    static inline ClassValue<Ref<LockContentHandler>> Instance{};
    static inline ClassValue<bool> isLockNow{false};
    // Whether capture and recording show the arrow panel again; no operation sets it true.
    static inline ClassValue<bool> IsNeededArrow{false};

    Ref<FullScreenVideoControl> fullScreenVideoControl; // plays a locked plain video
    Ref<Button> clearLockButton; // shown while locked; the scene binds it to ClearLockObject
    Ref<Button> rotateButton;    // the screen-orientation button, hidden while locked
    Ref<Transform> onLock;       // the anchor fixed to the screen (a child of the AR camera)
    Ref<LoadVideo> video;        // the video handed to full screen by the last video lock

    const Ref<Button>& ClearLockButton() const { return clearLockButton; }
    const Ref<Button>& RotateButton() const { return rotateButton; }

    // Locks the scene's current content object to the screen: true when locked, false when
    // refused or impossible (a refusal also releases, removing the content).
    bool LockCurrentTransform(const Ref<BaseLoadedAsset>& CurrentLoaded,
                              const std::string& location);
    // Ends the lock and removes the current content; the current marker and the current
    // tracking handler stay.
    void ClearLockObject();

    std::string GetTypeName() const override { return "LockContentHandler"; }

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    static void EnableQRButton(bool enable);
};

} // namespace lumora
