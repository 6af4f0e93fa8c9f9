#include "platform/ar/CloudRecognition.h"

#include "platform/engine/Trace.h"

namespace lumora {

void CloudRecognitionBehaviour::SetScanning(bool scanning) {
    if (scanning != scanning_) {
        Trace::Emit("cloud_scanning", {{"on", scanning}});
    }
    scanning_ = scanning;
    if (service_) {
        service_->SetScanning(scanning);
    }
}

void CloudRecognitionBehaviour::AttachService(std::shared_ptr<ICloudRecognitionService> service) {
    service_ = std::move(service);
    if (service_) {
        service_->SetScanning(scanning_);
    }
}

} // namespace lumora
