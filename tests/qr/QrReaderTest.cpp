#include <memory>

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "platform/ar/CameraDevice.h"
#include "platform/ar/TrackerManager.h"
#include "qr/AndroidCustomQRReader.h"
#include "states/QRState.h"

namespace lumora::test {
namespace {

// An AR camera that counts the frames it is asked for; its picture holds no code.
class CountingCamera : public ITrackerDriver, public IARCameraFrames {
public:
    void Update(TrackerManager&) override {}
    bool SetFrameFormat(PixelFormat format, bool enabled) override {
        registered = enabled && format == PixelFormat::RGB24;
        return format == PixelFormat::RGB24;
    }
    bool GetCameraImage(PixelFormat, CameraFrame& frame) override {
        ++taken;
        frame.pixels = cv::Mat(48, 64, CV_8UC3, cv::Scalar(128, 128, 128));
        return true;
    }
    int taken = 0;
    bool registered = false;
};

class QrReaderTest : public EngineTest {
protected:
    QrReaderTest() {
        TrackerManager::Instance().SetDriver(camera);
        reader = &GameObject::Create("Reader").AddComponent<AndroidCustomQRReader>();
    }
    ~QrReaderTest() override { TrackerManager::Instance().SetDriver(nullptr); }

    std::shared_ptr<CountingCamera> camera = std::make_shared<CountingCamera>();
    AndroidCustomQRReader* reader = nullptr;
};

TEST_F(QrReaderTest, AttemptsOncePerIntervalOnlyWhileReadingAndNoDialogIsOpen) {
    EXPECT_TRUE(camera->registered) << "the frame format is asked for on creation";
    RunFor(3.0);
    EXPECT_EQ(camera->taken, 0) << "the QR screen is closed";

    QRState::SetReadingQRCode(true);
    RunFor(3.5);
    EXPECT_EQ(camera->taken, 3);

    // The link dialog pauses reading and time does not gather meanwhile.
    QRState::SetIsShowingQRMsg(true);
    RunFor(5.0);
    EXPECT_EQ(camera->taken, 3);
    QRState::SetIsShowingQRMsg(false);
    RunFor(0.4);
    EXPECT_EQ(camera->taken, 3);
    RunFor(0.7);
    EXPECT_EQ(camera->taken, 4);

    // Paused, the reader gives the format up; resumed, it asks again.
    runtime->NotifyPause(true);
    EXPECT_FALSE(camera->registered);
    runtime->NotifyPause(false);
    EXPECT_TRUE(camera->registered);
}

} // namespace
} // namespace lumora::test
