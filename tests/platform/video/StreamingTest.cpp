/*
 * Plays media over HTTP from a small server inside the test process, covering a good clip, a
 * missing one and a request that gets no answer. The server runs on its own thread, while the
 * player is driven by engine frames on the test's thread. Streaming adds buffering events around
 * the usual opening sequence, and closing must not depend on the server replying. A flag guarded
 * by a mutex lets the stuck request go when the server is destroyed.
 */
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/video/FFmpegMediaPlayer.h"
#include "support/media/TestMedia.h"
#include "support/media/VideoFixture.h"

namespace lumora {
namespace {

using test::EventLog;
using test::ReadFrameNumber;
using test::TestMediaLibrary;

// A file server on 127.0.0.1 for the streaming cases: the clip (with byte ranges, so the
// player can seek), a missing address, and one that never answers until the test ends.
class ClipServer {
public:
    explicit ClipServer(const std::string& clipPath) {
        std::ifstream in(clipPath, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        // The whole clip is kept in memory and filled in before the server thread starts, so the
        // handlers can read it without a lock.
        clip_ = bytes.str();
        server_.Get("/clip.mp4", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(clip_, "video/mp4");
        });
        server_.Get("/hang.mp4", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            // Waiting on the flag covers both a spurious wake-up and a release that came before
            // this request began to wait.
            cv_.wait(lock, [this] { return released_; });
            res.status = 503;
        });
        // Binding here, before the thread starts, means the port is known when the constructor
        // returns and Url can be used straight away. The system picks a free port, so parallel
        // runs do not collide.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop that came before the accept loop runs would be lost and the join would wait
        // for ever: start serving first.
        for (int i = 0; i < 5000 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The order matters: first release the waiting handler, then stop the server, then join. A
    // handler still waiting would keep the server's workers busy and the join would not return.
    ~ClipServer() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        cv_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    httplib::Server server_;
    std::string clip_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
};

class StreamingTest : public test::VideoTest {
protected:
    FFmpegMediaPlayer& MakePlayer() {
        auto& player = GameObject::Create("Stream").AddComponent<FFmpegMediaPlayer>();
        player.autoOpen = false;
        player.autoStart = false;
        log.Attach(player);
        return player;
    }

    // Must be declared before the server, whose initialiser reads the clip path from it; members
    // are initialised in order of declaration.
    const TestMediaLibrary& media = TestMediaLibrary::Get();
    ClipServer server{media.timecoded};
    EventLog log;
};

TEST_F(StreamingTest, PlaysAndSeeksAClipFromAnAddress) {
    FFmpegMediaPlayer& player = MakePlayer();
    ASSERT_TRUE(player.OpenMedia(server.Url("/clip.mp4"), false));
    EXPECT_EQ(player.source().kind, MediaSource::Kind::Url);
    // Buffering is reported from the moment of opening, before a frame has run.
    EXPECT_TRUE(player.IsBuffering());
    ASSERT_TRUE(RunPlaybackUntil([&] { return log.Count(VideoEvent::FinishedBuffering) > 0; }));
    // Buffering encloses the opening: it ends only after the first picture is shown, not when the
    // media information arrives.
    EXPECT_EQ(log.Events(),
              (std::vector<VideoEvent>{VideoEvent::StartedBuffering, VideoEvent::ReadyToPlay,
                                       VideoEvent::ResolutionChanged, VideoEvent::FirstFrameReady,
                                       VideoEvent::FinishedBuffering}));
    EXPECT_NEAR(player.GetDuration(), 2.0, 0.05);
    EXPECT_FALSE(player.SeekableRanges().empty());

    player.Play();
    RunPlaybackFor(0.5);
    EXPECT_EQ(ReadFrameNumber(*player.texture()),
              static_cast<int>(player.GetCurrentTime() * 25 + 1e-6));

    player.Seek(1.5);
    ASSERT_TRUE(RunPlaybackUntil([&] { return log.Count(VideoEvent::FinishedSeeking) > 0; }));
    // 1.5 s * 25 = 37.5, so picture 37 is due. It is read as soon as the seek has finished, before
    // the running clock reaches 38.
    EXPECT_EQ(ReadFrameNumber(*player.texture()), 37);
    EXPECT_TRUE(player.IsPlaying());
}

TEST_F(StreamingTest, MissingAddressReportsALoadError) {
    FFmpegMediaPlayer& player = MakePlayer();
    // The address is well formed, so OpenMedia accepts it; the server has no handler for the path,
    // and its 404 arrives later as an Error event.
    ASSERT_TRUE(player.OpenMedia(server.Url("/nothing-here.mp4"), true));
    ASSERT_TRUE(RunPlaybackUntil([&] { return log.Count(VideoEvent::Error) > 0; }));
    EXPECT_EQ(log.entries.back().code, VideoErrorCode::LoadFailed);
    EXPECT_EQ(log.Count(VideoEvent::ReadyToPlay), 0);
    EXPECT_FALSE(player.IsPlaying());
}

TEST_F(StreamingTest, ClosingDoesNotWaitForAServerThatNeverAnswers) {
    FFmpegMediaPlayer& player = MakePlayer();
    ASSERT_TRUE(player.OpenMedia(server.Url("/hang.mp4"), true));
    // Gives the decoder a few frames to send its request, so that closing meets a connection in
    // progress.
    RunFrames(5);
    EXPECT_FALSE(player.HasMediaInfo());
    player.CloseMedia(); // returns although the request is still open
    EXPECT_FALSE(player.HasControl());
    RunFrames(1);
    EXPECT_EQ(log.Count(VideoEvent::Closing), 1);
    // Giving up the request is part of closing and must not be reported as a failed load.
    EXPECT_EQ(log.Count(VideoEvent::Error), 0);
}

} // namespace
} // namespace lumora
