#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Event.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Rendering.h"
#include "platform/video/MediaTypes.h"

namespace lumora {

class AudioOutput;

// The video player facility: one media source at a time, its picture in a texture that
// materials and raw images show, its sound through an AudioOutput, and its events on the main
// thread. The real player decodes with FFmpeg (FFmpegMediaPlayer); a scripted one stands in
// only where a test must force an event a real file cannot give on demand.
//
// Everything here is main-thread only. Playback time follows the engine's clock: it advances
// by the frame's delta time in the Pump phase, so a virtual clock drives it exactly.
class MediaPlayer : public Component {
public:
    using EventChannel = Event<MediaPlayer&, VideoEvent, VideoErrorCode>;

    MediaPlayer();
    ~MediaPlayer() override;

    // Editor settings. With autoOpen the player opens mediaPath when it starts; with autoStart
    // playback begins once the media is ready.
    bool autoOpen = true;
    bool autoStart = true;
    std::string mediaPath;
    // Picture hints used when the file declares none of its own.
    MediaHints fallbackHints;
    // Read when media is opened.
    AudioRoute audioRoute = AudioRoute::Engine;

    EventChannel& events() { return events_; }

    // Opens a local path or an http(s) URL. Returns false when the source is refused outright
    // (empty, or another scheme); failures found while opening arrive as an Error event.
    // Any media already open is closed first.
    bool OpenMedia(const std::string& pathOrUrl, bool autoPlay);
    void CloseMedia();
    // The source last opened, as parsed; empty location when nothing is open.
    const MediaSource& source() const { return source_; }
    // True from OpenMedia until CloseMedia: the player can be driven.
    bool HasControl() const { return hasControl_; }

    virtual void Play() = 0;
    virtual void Pause() = 0;
    // Pauses and rewinds to the start.
    virtual void Stop() = 0;
    // Seconds; clamped to the media. Ignored when the media is not seekable or not ready.
    virtual void Seek(double seconds) = 0;

    virtual bool HasMediaInfo() const = 0;
    virtual bool IsPlaying() const = 0;
    virtual bool IsPaused() const = 0;
    virtual bool IsSeeking() const = 0;
    virtual bool IsBuffering() const = 0;
    virtual bool IsStalled() const = 0;
    virtual bool IsFinished() const = 0;
    // Seconds. GetDuration is infinite for a stream of unknown length, 0 without media info.
    virtual double GetCurrentTime() const = 0;
    virtual double GetDuration() const = 0;
    virtual std::vector<TimeRange> SeekableRanges() const = 0;
    virtual int videoWidth() const = 0;
    virtual int videoHeight() const = 0;
    virtual double videoFrameRate() const = 0;
    virtual bool hasVideo() const = 0;
    virtual bool hasAudio() const = 0;
    // The hints in force: what the file declares, else the fallback hints.
    virtual MediaHints hints() const { return fallbackHints; }

    bool loop() const { return loop_; }
    virtual void SetLoop(bool value) { loop_ = value; }
    float volume() const { return volume_; }
    void SetVolume(float value);
    bool muted() const { return muted_; }
    void SetMuted(bool value) { muted_ = value; }

    // The picture, rows bottom to top, one texture object for the player's whole life: the
    // decoder's YCbCr planes when it gives 8-bit planar ones (the renderer makes their colour;
    // GetPixel32 reads it), RGBA32 otherwise.
    // It is 0 x 0 until the first picture; its version moves with every new picture.
    const std::shared_ptr<Texture2D>& texture() const { return texture_; }
    // Pictures put into the texture since the media was opened.
    std::int64_t presentedFrameCount() const { return presentedFrames_; }

    VideoErrorCode lastError() const { return lastError_; }
    const std::string& lastErrorMessage() const { return lastErrorMessage_; }

    AudioOutput* audioOutput() const;

    // Blocks the calling thread (bounded by timeoutSeconds of wall time) until decoding has
    // prepared everything playback needs up to lookAheadSeconds past the current time, or can
    // prepare no more (its queues are full, the media ended or failed). Tests on the virtual
    // clock and the benchmark call it before each frame so that what is shown is exact.
    // Returns false on time-out.
    virtual bool WaitForDecoder(double lookAheadSeconds, double timeoutSeconds);

    std::string GetTypeName() const override { return "MediaPlayer"; }

protected:
    friend class AudioOutput;

    virtual bool DoOpen(const MediaSource& source, bool autoPlay) = 0;
    virtual void DoClose() = 0;
    // Once per frame in the Pump phase while the player is active and enabled; dt is the time
    // the engine's clock moved since the previous pump.
    virtual void UpdatePlayback(double dt) = 0;

    // Queues an event; queued events are delivered during the Pump phase, in order. Handlers
    // may drive the player; what they raise is delivered in the same pump.
    void RaiseEvent(VideoEvent event, VideoErrorCode code = VideoErrorCode::None);
    void SetError(VideoErrorCode code, std::string message);
    // Delivers the queued events now (only from UpdatePlayback, between its steps).
    void DispatchEvents();

    // Sound at the output rate to the attached AudioOutput, scaled by volume and mute.
    void DeliverAudio(const float* interleaved, std::size_t frames, int channels, int sampleRate);
    void NotifyAudioPlayback(bool playing, bool rewound);

    // Puts a decoded picture into the texture by swapping buffers (no copy, no allocation
    // unless the size changed). Raises ResolutionChanged on a new size.
    void PresentPicture(std::vector<std::uint8_t>& rgbaBottomUp, int width, int height);
    // The same for a picture of any texture format (a YCbCr one with its layout).
    void PresentPicture(std::vector<std::uint8_t>& bottomUp, int width, int height,
                        TextureFormat format, const YCbCrLayout& layout);
    void ResetPresentedCount() { presentedFrames_ = 0; }

    void Awake() override;
    void Start() override;
    void OnDestroy() override;

private:
    void Pump();
    void RegisterHook();
    void UnregisterHook();
    void SetAudioOutput(AudioOutput* output);

    EventChannel events_;
    struct PendingEvent {
        VideoEvent event;
        VideoErrorCode code;
    };
    std::deque<PendingEvent> pending_;
    bool dispatching_ = false;

    MediaSource source_;
    bool hasControl_ = false;
    bool loop_ = false;
    float volume_ = 1.0f;
    bool muted_ = false;
    std::shared_ptr<Texture2D> texture_;
    std::int64_t presentedFrames_ = 0;
    VideoErrorCode lastError_ = VideoErrorCode::None;
    std::string lastErrorMessage_;
    Ref<AudioOutput> audioOutput_;

    std::uint64_t hookId_ = 0;
    double lastPumpTime_ = 0.0;
};

} // namespace lumora
