#pragma once

#include <memory>

#include "platform/engine/Component.h"

namespace lumora {

// The tracker's cloud image-recognition service, as far as the scene switches it.
class ICloudRecognitionService {
public:
    virtual ~ICloudRecognitionService() = default;
    virtual void SetScanning(bool scanning) = 0;
    virtual bool IsScanning() const = 0;
};

// Scene component of the cloud recognition service. Its scanning switch is the one the app
// turns on and off; the attached service follows the switch, and a service attached later
// takes the switch's current position.
class CloudRecognitionBehaviour : public Component {
public:
    bool IsScanning() const { return scanning_; }
    void SetScanning(bool scanning);

    void AttachService(std::shared_ptr<ICloudRecognitionService> service);
    const std::shared_ptr<ICloudRecognitionService>& service() const { return service_; }

private:
    bool scanning_ = false;
    std::shared_ptr<ICloudRecognitionService> service_;
};

} // namespace lumora
