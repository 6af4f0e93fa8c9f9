#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "AudioFixture.h"
#include "platform/engine/Time.h"
#include "platform/video/AudioOutput.h"
#include "platform/video/FFmpegMediaPlayer.h"
#include "support/media/TestMedia.h"

namespace lumora::test {
namespace {

// A minute of pictures that show their frame number and sound that marks every half second
// with a burst whose pitch names it: what the WAV of the mix holds is compared with the
// pictures the player put up, frame by frame.
class AvSyncTest : public AudioTest {
protected:
    static constexpr int kFps = 16; // a minute of frame numbers fits the pictures' ten bits

    struct Shown {
        double time;
        int frame;
    };

    void Step() {
        RunAudio(1);
        shown.push_back({Time::timeAsDouble(), ReadFrameNumber(*player->texture())});
    }
    // Plays until the player's clock reaches `media` seconds.
    void PlayUntil(double media) {
        for (int i = 0; i < 60 * 120 && player->GetCurrentTime() < media; ++i) {
            Step();
        }
        ASSERT_GE(player->GetCurrentTime(), media);
    }
    void StepFor(double seconds) {
        for (int i = 0; i < static_cast<int>(seconds / kFrame + 0.5); ++i) {
            Step();
        }
    }
    void SeekTo(double media) {
        player->Seek(media);
        for (int i = 0; i < 600 && (player->IsSeeking() || !player->IsPlaying()); ++i) {
            Step();
        }
    }
    // When picture `frame` first went up within half a second of `near`.
    std::optional<double> FirstShown(int frame, double near) const {
        for (const Shown& s : shown) {
            if (s.frame == frame && std::abs(s.time - near) < 0.5) {
                return s.time;
            }
        }
        return std::nullopt;
    }
    // The picture up at engine time t.
    int ShownAt(double t) const {
        int frame = -1;
        for (const Shown& s : shown) {
            if (s.time > t) {
                break;
            }
            frame = s.frame;
        }
        return frame;
    }

    FFmpegMediaPlayer* player = nullptr;
    std::vector<Shown> shown;
};

TEST_F(AvSyncTest, PictureAndSoundStayWithin40msOverAMinuteWithSeeksPausesAndLoops) {
    TestClipSpec spec;
    spec.picture = TestPicture::FrameNumber;
    spec.width = 80;
    spec.height = 32;
    spec.fps = kFps;
    spec.frames = 60 * kFps;
    spec.keyframeInterval = 2 * kFps;
    spec.audioRate = 44100;
    spec.audioChannels = 1;
    spec.sound = TestSound::TimeMarks;
    const std::string path = (dir.path() / "minute.mp4").string();
    WriteTestClip(path, spec);

    player = &GameObject::Create("Video").AddComponent<FFmpegMediaPlayer>();
    auto& output = player->gameObject().AddComponent<AudioOutput>();
    output.ChangeMediaPlayer(player);
    player->SetLoop(true);
    ASSERT_TRUE(player->OpenMedia(path, true));
    // Seeks and pauses land between the marks, so no mark is cut in two.
    PlayUntil(8.25);
    SeekTo(20.3);
    PlayUntil(28.25);
    player->Pause();
    StepFor(1.5);
    player->Play();
    PlayUntil(34.3);
    SeekTo(52.2);
    PlayUntil(59.9);
    StepFor(4.2); // over the loop point and on from the start
    ASSERT_LT(player->GetCurrentTime(), 10.0) << "the clip looped";

    const auto mix = Mix();
    const auto marks = FindTimeMarks(mix, 2, kRate);
    // Marks played: 0 to 8, 20.5 to 28, 28.5 to 34, 52.5 to 59.5, then 0 to 4.
    EXPECT_GE(marks.size(), 17u + 16u + 12u + 15u + 9u - 2u);
    double worst = 0.0;
    int compared = 0;
    for (const TimeMark& mark : marks) {
        const double heardAt = mark.at; // the mix starts with the engine's clock
        const int up = ShownAt(heardAt);
        ASSERT_GE(up, 0) << "no picture up when the mark at " << heardAt << " s was heard";
        // The mark this is, going by the picture: it must carry the same pitch.
        const int perLoop = static_cast<int>(60.0 / kMarkInterval);
        const int index = static_cast<int>(std::lround(up / (kMarkInterval * kFps))) % perLoop;
        ASSERT_EQ(mark.code, index % 4) << "the mark heard at " << heardAt << " s is not the one "
                                        << "of picture " << up;
        const int markFrame = static_cast<int>(std::lround(index * kMarkInterval * kFps));
        const auto seenAt = FirstShown(markFrame, heardAt);
        ASSERT_TRUE(seenAt) << "picture " << markFrame << " never went up near " << heardAt;
        const double offset = *seenAt - heardAt;
        EXPECT_LE(std::abs(offset), 0.040)
            << "picture " << markFrame << " at " << *seenAt << " s, its sound at " << heardAt;
        worst = std::max(worst, std::abs(offset));
        ++compared;
    }
    EXPECT_GT(compared, 60);
    RecordProperty("worst_offset_ms", std::to_string(worst * 1000.0));
}

} // namespace
} // namespace lumora::test
