#include <memory>
#include <vector>

#include "EngineFixture.h"
#include "platform/ar/CloudRecognition.h"

namespace lumora::test {
namespace {

// Stands in for the tracker's cloud service, which this machine does not have.
class RecordingService : public ICloudRecognitionService {
public:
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
    auto& cloud = GameObject::Create("Cloud").AddComponent<CloudRecognitionBehaviour>();
    EXPECT_FALSE(cloud.IsScanning());
    cloud.SetScanning(true);
    auto service = std::make_shared<RecordingService>();
    cloud.AttachService(service);
    EXPECT_TRUE(service->IsScanning()) << "a service attached later takes the switch's position";
    cloud.SetScanning(false);
    EXPECT_FALSE(cloud.IsScanning());
    EXPECT_EQ(service->calls, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace lumora::test
