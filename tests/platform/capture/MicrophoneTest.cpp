#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/audio/AudioSink.h"
#include "platform/audio/Microphone.h"

namespace lumora::test {
namespace {

class CollectingSink : public AudioSink {
public:
    bool Write(const float* samples, std::size_t frames) override {
        std::lock_guard lock(mutex);
        received += frames;
        for (std::size_t i = 0; i < frames; ++i) {
            peak = std::max(peak, std::fabs(samples[i]));
        }
        return true;
    }
    std::mutex mutex;
    std::size_t received = 0;
    float peak = 0.0f;
};

bool WaitFor(const Microphone& microphone, std::size_t position) {
    for (int i = 0; i < 300 && microphone.Position() < position; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return microphone.Position() >= position;
}

// The default device opens where the machine has one; otherwise the reason is clear.
TEST(Microphone, TheDefaultDeviceOpensOrSaysWhyNot) {
    std::string error;
    auto microphone = Microphone::OpenDefault(48000, 1, &error);
    if (!microphone) {
        EXPECT_FALSE(error.empty());
        GTEST_SKIP() << "no capture device here: " << error;
    }
    EXPECT_TRUE(WaitFor(*microphone, 1));
    microphone->End();
}

// Where no capture device exists, the generated tone goes through the same clip and listener.
TEST(Microphone, TheLoopingClipAdvancesAndWrapsAndFeedsItsListener) {
    auto microphone = Microphone::OpenTone(8000, 1);
    auto sink = std::make_shared<CollectingSink>();
    microphone->SetListener(sink);
    ASSERT_TRUE(WaitFor(*microphone, 400));
    // One second of clip at 8000 samples a second: past 1.2 s the position has wrapped.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    microphone->End();
    const std::size_t position = microphone->Position();
    EXPECT_GT(position, 0u);
    EXPECT_LE(position, 8000u);
    std::vector<float> clip;
    microphone->CopyClip(clip);
    EXPECT_EQ(clip.size(), 8000u);
    std::lock_guard lock(sink->mutex);
    EXPECT_GT(sink->received, 8000u);
    EXPECT_NEAR(sink->peak, 0.3f, 0.01f);
}

} // namespace
} // namespace lumora::test
