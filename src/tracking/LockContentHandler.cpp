#include "tracking/LockContentHandler.h"

#include "ui/DebugPanelManager.h"

namespace lumora {

void LockContentHandler::Awake() {
    Instance = Ref<LockContentHandler>(this);
}

void LockContentHandler::OnDestroy() {
    if (Instance.get() == Ref<LockContentHandler>(this)) {
        Instance = Ref<LockContentHandler>{};
    }
}

bool LockContentHandler::LockCurrentTransform(const Ref<BaseLoadedAsset>& /*content*/,
                                              const std::string& location) {
    // Hook: the content lock moves the content to the screen here and sets isLockNow; until it
    // exists every lock is refused, so lost content is removed.
    DebugPanelManager::Debug(GetTypeName() + " LockCurrentTransform refused from : " + location);
    return false;
}

void LockContentHandler::ClearLockObject() {
    // Hook: the content lock releases the locked content here.
    isLockNow = false;
}

} // namespace lumora
