#pragma once

#include <string>

#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"

namespace lumora {

class BaseLoadedAsset;

// Locks the current content to the screen when its marker is lost. The handlers read whether
// a lock is in force; the locking itself is a later part of the road.
class LockContentHandler : public Component {
public:
    static inline ClassValue<Ref<LockContentHandler>> Instance{};
    static inline ClassValue<bool> isLockNow{false};

    // Whether the locked content wants the arrow panel back after a capture or recording.
    bool IsNeededArrow() const { return isNeededArrow_; }

    // True when the content was locked; a refusal sends the caller to removal instead.
    bool LockCurrentTransform(const Ref<BaseLoadedAsset>& content, const std::string& location);
    void ClearLockObject();

    std::string GetTypeName() const override { return "LockContentHandler"; }

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    bool isNeededArrow_ = false;
};

} // namespace lumora
