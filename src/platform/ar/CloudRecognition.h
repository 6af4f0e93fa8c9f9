#pragma once

#include <memory>
#include <string>

#include "platform/engine/ClassValue.h"
#include "platform/engine/Component.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Scene.h"

namespace lumora {

class CloudRecognizer;
class TrackedTarget;

// The tracker's cloud image-recognition service: while scanning it looks for cloud targets in
// what the camera sees, and a target it recognises becomes a tracked target object of the
// scene (CloudRecognizer::EnableTarget), which the tracker then follows.
class ICloudRecognitionService {
public:
    virtual ~ICloudRecognitionService() = default;
    virtual void SetScanning(bool scanning) = 0;
    virtual bool IsScanning() const = 0;
    // Once a frame while a scene's cloud component holds the service; the component passed is
    // alive for the call only.
    virtual void Update(CloudRecognizer& /*scene*/) {}
};

// Scene component of the cloud recognition service. Its scanning switch is the one the app
// turns on and off; the attached service follows the switch, and a service attached later
// takes the switch's current position. A scene component takes the run's service when it
// wakes. Recognised targets are made from `cloudTargetTemplate` under this object, one per
// target name, and go with the scene.
class CloudRecognizer : public Component {
public:
    // The service every scene's component takes (set by the viewer's set-up for the run).
    static inline ClassValue<std::shared_ptr<ICloudRecognitionService>> runService{};

    // What a recognised target becomes: set in the scene. Its root carries the trackable.
    Template cloudTargetTemplate;
    // Shown while scanning, hidden otherwise; may be absent.
    Ref<GameObject> scanningIndicator;

    bool IsScanning() const { return scanning_; }
    void SetScanning(bool scanning);

    void AttachService(std::shared_ptr<ICloudRecognitionService> service);
    const std::shared_ptr<ICloudRecognitionService>& service() const { return service_; }

    // Service side: the tracked target object of the cloud target `name`, made from the
    // template (with that trackable name and printed width) the first time; null without a
    // template or when the template has no trackable.
    TrackedTarget* EnableTarget(const std::string& name, float widthMetres);
    TrackedTarget* FindTarget(const std::string& name) const;
    // Removes the target object of `name`, if there is one (a target no longer kept).
    void DisableTarget(const std::string& name);

    std::string GetTypeName() const override { return "CloudRecognizer"; }

protected:
    void Awake() override;
    void Update() override;

private:
    void ShowIndicator();

    bool scanning_ = false;
    std::shared_ptr<ICloudRecognitionService> service_;
};

} // namespace lumora
