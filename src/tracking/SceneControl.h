#pragma once

#include <string>

#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"
#include "ui/UIControl.h"

namespace lumora {

class MarkerDataProcessor;
class ContentSpawner;
class MoveContent;
class RecordManager;
class CaptureManager;

// The controller of the loaded scene, one per scene. Its creation sets up what the scene's
// marker road needs: the surviving user context, the marker pipeline, the content spawner and
// the UI control. It calls down only: the marker poster's network failures reach it as the
// poster's event.
class SceneControl : public Component {
public:
    static inline ClassValue<Ref<SceneControl>> Instance{};

    // The loaded scene's pipeline and spawner, or null when there is no controller or it has
    // none: the one look-up for code that reaches them from outside the controller.
    static ::lumora::MarkerDataProcessor* CurrentProcessor();
    static ::lumora::ContentSpawner* CurrentSpawner();
    // The arrow buttons forget the content they move (it was removed or released).
    static void ClearMoveTarget();

    Ref<::lumora::MarkerDataProcessor> markerDataProcessor;
    Ref<::lumora::ContentSpawner> contentSpawner;
    Ref<UIControl> uiControl;
    Ref<::lumora::MoveContent> moveContent;
    Ref<::lumora::RecordManager> recordManager;
    Ref<::lumora::CaptureManager> captureManager;

    const Ref<::lumora::MarkerDataProcessor>& MarkerDataProcessor() const {
        return markerDataProcessor;
    }
    const Ref<::lumora::ContentSpawner>& ContentSpawner() const { return contentSpawner; }
    const Ref<::lumora::MoveContent>& MoveContent() const { return moveContent; }
    const Ref<::lumora::RecordManager>& RecordManager() const { return recordManager; }
    const Ref<::lumora::CaptureManager>& CaptureManager() const { return captureManager; }

    // Stops the visible work of the marker road after a failed marker post.
    void ForceCancelAllProcess() { OnForceCancel(); }

protected:
    void Awake() override;
    void Start() override;
    virtual void OnForceCancel();
    void OnDestroy() override;
};

} // namespace lumora
