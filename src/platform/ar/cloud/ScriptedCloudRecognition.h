#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ar/CloudRecognition.h"
#include "platform/ar/vision/TrackingStatus.h"

namespace lumora {

class ScriptedTracker;

// The cloud service of tests and scripted runs, beside the scripted tracker: what it is told a
// cloud target does is what the camera would show. A target coming into view is recognised
// while scanning is on (until then it waits): its object is made from the scene's template and
// its status goes to the scripted tracker, as every later status of a target with an object
// does. A target leaving the view before it was recognised is forgotten.
class ScriptedCloudRecognition : public ICloudRecognitionService {
public:
    static constexpr float kWidthMetres = 0.2f;

    explicit ScriptedCloudRecognition(std::shared_ptr<ScriptedTracker> tracker);

    void SetStatus(const std::string& name, TrackingStatus status);
    void SetScanning(bool scanning) override { scanning_ = scanning; }
    bool IsScanning() const override { return scanning_; }
    void Update(CloudRecognizer& scene) override;

private:
    std::shared_ptr<ScriptedTracker> tracker_;
    std::vector<std::pair<std::string, TrackingStatus>> pending_;
    bool scanning_ = false;
};

} // namespace lumora
