#pragma once

#include <string>
#include <vector>

#include "platform/video/MediaPlayer.h"

namespace lumora {

// A player driven by its test, for the events a real file cannot give on demand (a stall, an
// error in the middle of playback). It keeps the same clock rules as the real player: time
// advances with the engine while playing and not stalled, seeks complete on the next pump,
// and the end of the scripted duration finishes or loops. Its picture is a small solid colour.
class ScriptedMediaPlayer : public MediaPlayer {
public:
    // Script settings.
    bool refuseOpen = false;                         // OpenMedia returns false
    bool readyAfterOpen = true;                      // ReadyToPlay on the pump after OpenMedia
    VideoErrorCode openError = VideoErrorCode::None; // instead of ready: Error with this code
    double scriptedDuration = 10.0;
    int scriptedWidth = 16;
    int scriptedHeight = 16;
    bool scriptedAudio = false;

    // Queues an event for the next pump and applies what it implies: Stalled holds the clock
    // until Unstalled, Error ends playback, FinishedPlaying stops a non-looping player.
    void Emit(VideoEvent event, VideoErrorCode code = VideoErrorCode::None);

    // What the player was asked to do, for assertions.
    std::vector<std::string> openedSources;
    int playCalls = 0;
    int pauseCalls = 0;
    int stopCalls = 0;
    std::vector<double> seekCalls;

    void Play() override;
    void Pause() override;
    void Stop() override;
    void Seek(double seconds) override;

    bool HasMediaInfo() const override { return ready_; }
    bool IsPlaying() const override { return playing_; }
    bool IsPaused() const override { return ready_ && !playing_ && !finished_; }
    bool IsSeeking() const override { return seeking_; }
    bool IsBuffering() const override { return buffering_; }
    bool IsStalled() const override { return stalled_; }
    bool IsFinished() const override { return finished_; }
    double GetCurrentTime() const override { return ready_ ? time_ : 0.0; }
    double GetDuration() const override { return ready_ ? scriptedDuration : 0.0; }
    std::vector<TimeRange> SeekableRanges() const override;
    int videoWidth() const override { return ready_ ? scriptedWidth : 0; }
    int videoHeight() const override { return ready_ ? scriptedHeight : 0; }
    double videoFrameRate() const override { return ready_ ? 30.0 : 0.0; }
    bool hasVideo() const override { return ready_; }
    bool hasAudio() const override { return ready_ && scriptedAudio; }

    std::string GetTypeName() const override { return "ScriptedMediaPlayer"; }

protected:
    bool DoOpen(const MediaSource& source, bool autoPlay) override;
    void DoClose() override;
    void UpdatePlayback(double dt) override;

private:
    void ShowPicture();

    bool opening_ = false;
    bool ready_ = false;
    bool playing_ = false;
    bool playWhenReady_ = false;
    bool finished_ = false;
    bool seeking_ = false;
    bool seekDue_ = false;
    bool stalled_ = false;
    bool buffering_ = false;
    bool failed_ = false;
    bool firstFrameShown_ = false;
    double time_ = 0.0;
    double seekTarget_ = 0.0;
    std::vector<std::uint8_t> picture_;
};

} // namespace lumora
