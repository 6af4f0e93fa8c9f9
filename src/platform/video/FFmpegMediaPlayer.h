#pragma once

#include <memory>

#include "platform/video/MediaPlayer.h"

namespace lumora {

class MediaDecoder;
struct MediaInfo;

// The real player: a decoding thread (FFmpeg) fills small bounded queues of pictures (their
// YCbCr planes as decoded, or RGBA for other formats) and converted sound; the main thread
// shows each picture when the engine's clock reaches its time, hands the sound to the
// AudioOutput at the same pace, and raises the events.
class FFmpegMediaPlayer : public MediaPlayer {
public:
    FFmpegMediaPlayer();
    ~FFmpegMediaPlayer() override;

    // Decoder threads; 0 lets the decoder choose from the machine's cores. Read on open.
    int decoderThreads = 0;
    // Decoded pictures held ahead of the clock. Read on open.
    int pictureQueueFrames = 4;
    // Playback that has had no new picture for this long past the last one's end holds its
    // clock and reports a stall until pictures arrive again.
    double stallAfterSeconds = 0.25;

    void Play() override;
    void Pause() override;
    void Stop() override;
    void Seek(double seconds) override;
    void SetLoop(bool value) override;

    bool HasMediaInfo() const override { return hasInfo_; }
    bool IsPlaying() const override { return playing_; }
    bool IsPaused() const override { return hasInfo_ && !playing_ && !finished_; }
    bool IsSeeking() const override { return seeking_; }
    bool IsBuffering() const override { return buffering_; }
    bool IsStalled() const override { return stalled_; }
    bool IsFinished() const override { return finished_; }
    double GetCurrentTime() const override;
    double GetDuration() const override;
    std::vector<TimeRange> SeekableRanges() const override;
    int videoWidth() const override;
    int videoHeight() const override;
    double videoFrameRate() const override;
    bool hasVideo() const override;
    bool hasAudio() const override;
    MediaHints hints() const override;

    bool WaitForDecoder(double lookAheadSeconds, double timeoutSeconds) override;

protected:
    bool DoOpen(const MediaSource& source, bool autoPlay) override;
    void DoClose() override;
    void UpdatePlayback(double dt) override;

private:
    void ResetState();
    void HandleMessages();
    void PresentDue();
    void ReleaseSound(double until);
    void CheckEnd();
    void CheckStall();
    // A jump the user did not ask for (stop, replay after the end): no seek events.
    void Rewind();
    double EndTime() const;

    std::unique_ptr<MediaDecoder> decoder_;
    std::unique_ptr<MediaInfo> info_;
    bool hasInfo_ = false;
    bool failed_ = false;
    bool playing_ = false;
    bool playWhenReady_ = false;
    bool finished_ = false;
    bool seeking_ = false;
    bool seekCompleted_ = false;
    bool stalled_ = false;
    bool buffering_ = false;
    bool firstFrameShown_ = false;
    bool shownSinceJump_ = false; // a picture of the current serial is in the texture
    double time_ = 0.0;           // media time of the current loop
    int loopIndex_ = 0;
    std::uint64_t serial_ = 0;
    double seekTarget_ = 0.0;
    double soundCursor_ = 0.0; // media time up to which sound was handed on
    double shownEnd_ = 0.0;    // end time of the picture in the texture
};

} // namespace lumora
