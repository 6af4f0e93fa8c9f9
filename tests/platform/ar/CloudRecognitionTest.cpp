/*
 * Checks that a cloud recognizer's scanning switch drives both an attached service and an
 * indicator object, and that targets are made from a template and found by name. A recording
 * service logs the calls it receives, so a test can check their order as well as the final state.
 * Removing a target is checked in two steps, first in the recognizer and then, after a frame has
 * run, in the tracker manager.
 */
#include <memory>
#include <vector>

#include "EngineFixture.h"
#include "platform/ar/CloudRecognition.h"
#include "platform/ar/TrackerManager.h"
#include "platform/engine/Scene.h"

namespace lumora::test {
namespace {

// Stands in for the tracker's cloud service, which this machine does not have.
class RecordingService : public ICloudRecognitionService {
public:
    // Logs the call even when the position is unchanged, so a repeated call would show in the
    // list.
    void SetScanning(bool scanning) override {
        scanning_ = scanning;
        calls.push_back(scanning);
    }
    bool IsScanning() const override { return scanning_; }
    std::vector<bool> calls;

private:
    bool scanning_ = false;
};

TEST_F(EngineTest, CloudServiceFollowsTheScanningSwitch) {
    auto& cloud = GameObject::Create("Cloud").AddComponent<CloudRecognizer>();
    EXPECT_FALSE(cloud.IsScanning());
    cloud.SetScanning(true);
    auto service = std::make_shared<RecordingService>();
    cloud.AttachService(service);
    EXPECT_TRUE(service->IsScanning()) << "a service attached later takes the switch's position";
    cloud.SetScanning(false);
    EXPECT_FALSE(cloud.IsScanning());
    // The true comes from attaching the service and the false from the switch, with no repeats of
    // either.
    EXPECT_EQ(service->calls, (std::vector<bool>{true, false}));
}

TEST_F(EngineTest, IndicatorFollowsTheSwitchAndTargetsAreMadeOncePerName) {
    GameObject& indicator = GameObject::Create("ScanningIndicator");
    CloudRecognizer* cloud = nullptr;
    {
        BuildScope scope;
        cloud = &GameObject::Create("Cloud").AddComponent<CloudRecognizer>();
        cloud->scanningIndicator = indicator;
        // The factory sets neither the trackable's name nor its width, so the values checked after
        // EnableTarget come from that call's arguments.
        cloud->cloudTargetTemplate = Template{"CloudTarget", [](Transform* parent) -> GameObject& {
                                                  GameObject& root =
                                                      GameObject::Create("CloudTarget", parent);
                                                  root.AddComponent<TrackedImage>();
                                                  return root;
                                              }};
    }
    EXPECT_FALSE(indicator.activeSelf()) << "hidden while not scanning";
    cloud->SetScanning(true);
    EXPECT_TRUE(indicator.activeSelf());
    cloud->SetScanning(false);
    EXPECT_FALSE(indicator.activeSelf());

    TrackedTarget* made = cloud->EnableTarget("billboard", 0.4f);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->TrackableName, "billboard");
    EXPECT_FLOAT_EQ(dynamic_cast<TrackedImage*>(made)->width, 0.4f);
    EXPECT_EQ(cloud->EnableTarget("billboard", 0.4f), made);
    EXPECT_EQ(TrackerManager::Instance().Find("billboard"), made) << "the tracker knows it";
    cloud->DisableTarget("billboard");
    // The recognizer forgets the name at once, while the tracker manager is asked only after a
    // frame has run.
    EXPECT_FALSE(cloud->FindTarget("billboard"));
    RunFrames(1);
    EXPECT_FALSE(TrackerManager::Instance().Find("billboard"));
}

} // namespace
} // namespace lumora::test
