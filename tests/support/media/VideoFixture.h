#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "platform/engine/Event.h"
#include "platform/engine/Runtime.h"
#include "platform/video/MediaPlayer.h"

namespace lumora::test {

// Engine fixture for code that plays real media on the virtual clock. Before each frame it
// lets every player's decoder prepare what that frame will show, so the pictures and sound a
// test sees depend only on the engine's time, never on how fast the machine decodes.
class VideoTest : public EngineTest {
protected:
    static constexpr double kFrame = 1.0 / 60.0;
    static constexpr double kDecoderTimeout = 30.0; // wall seconds; only a hang gets near it

    void WaitForDecoders(double lookAhead) {
        for (MediaPlayer* player : FindComponentsOfType<MediaPlayer>(true)) {
            ASSERT_TRUE(player->WaitForDecoder(lookAhead, kDecoderTimeout))
                << "decoder of " << player->gameObject().name() << " made no progress";
        }
    }

    void RunPlayback(int frames, double dt = kFrame) {
        for (int i = 0; i < frames; ++i) {
            WaitForDecoders(dt);
            RunFrames(1, dt);
        }
    }

    void RunPlaybackFor(double seconds, double dt = kFrame) {
        RunPlayback(static_cast<int>(seconds / dt + 0.5), dt);
    }

    // Runs frames until `done` holds (checked after each frame); false if it never did.
    template <class Pred>
    bool RunPlaybackUntil(Pred done, int maxFrames = 600, double dt = kFrame) {
        for (int i = 0; i < maxFrames; ++i) {
            WaitForDecoders(dt);
            RunFrames(1, dt);
            if (done()) {
                return true;
            }
        }
        return false;
    }
};

// Records a player's events in order, while it exists.
struct EventLog {
    struct Entry {
        VideoEvent event;
        VideoErrorCode code;
    };
    std::vector<Entry> entries;
    std::vector<ScopedConnection> connections;

    void Attach(MediaPlayer& player) {
        connections.emplace_back(
            player.events().AddListener([this](MediaPlayer&, VideoEvent e, VideoErrorCode c) {
                entries.push_back({e, c});
            }));
    }
    int Count(VideoEvent e) const {
        int n = 0;
        for (const Entry& entry : entries) {
            n += entry.event == e ? 1 : 0;
        }
        return n;
    }
    std::vector<VideoEvent> Events() const {
        std::vector<VideoEvent> out;
        for (const Entry& entry : entries) {
            out.push_back(entry.event);
        }
        return out;
    }
    void Clear() { entries.clear(); }
};

} // namespace lumora::test
