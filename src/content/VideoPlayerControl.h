#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/engine/Audio.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"
#include "platform/video/AudioOutput.h"
#include "platform/video/MediaPlayer.h"

namespace lumora {

class MarkerVideoData;

// One per video surface: wraps the media player on the same object, chooses between the
// downloaded file and the video's address, turns the player's events into the caller's
// callbacks and shows the content's loading display while the video buffers or seeks.
//
// Times are in the player's own unit (seconds) although the names say milliseconds: every
// caller hands the player's values straight back, so one unit runs through all of them.
class VideoPlayerControl : public Component {
public:
    using Callback = std::function<void()>;

    Ref<MediaPlayer> videoPlayer;
    Callback onVideoLoaded;     // once, when the opened video is ready; cleared after the call
    Callback onUnStalled;       // playback left a stall or finished buffering
    Callback onBuffering;       // playback stalled or started buffering
    Callback onFinishedSeeking; // each completed seek; kept
    Callback onVideoEnd;        // the video finished or failed; cleared after the call
    Callback onPlayerError;     // the player reported an error; cleared after the call
    bool initialized = false;   // the player is configured once per control
    // The content's loading text; the object two levels above it is the loading display.
    Ref<Text> loadingText;
    std::shared_ptr<MarkerVideoData> _videoData;
    Ref<AudioOutput> audioOutput;
    Ref<AudioSource> audioSource;

    // Makes sure the player exists, is configured (without video data, so it loops) and is
    // enabled.
    void Initialized(const std::string& location);
    void CheckPlayerReference(const std::shared_ptr<MarkerVideoData>& videoData);
    void SetVideoPath(const std::shared_ptr<MarkerVideoData>& videoData,
                      const std::string& location);
    void PlayVideoViaURL(const std::shared_ptr<MarkerVideoData>& videoData,
                         const std::string& location, const Ref<Text>& loadingText,
                         Callback onLoaded = {}, Callback onVidEnd = {}, Callback onError = {},
                         Callback onBuffering = {}, Callback onUnStalled = {});
    // Opens the stored video without starting it; the player's events start it.
    void Play(const std::string& location, const Ref<Text>& loadingText, Callback onLoaded = {},
              Callback onVidEnd = {}, Callback onError = {}, Callback onBuffering = {},
              Callback onUnStalled = {});
    // Without video data the open video continues from `time`; with it the video is opened
    // and sought to `time` once loaded.
    void PlayVideoViaUrlWithSpecificTime(const std::shared_ptr<MarkerVideoData>& videoData,
                                         double time, Callback onVidFinishSeeking,
                                         Callback onVidFinishLoad, Callback onVidEnd);
    // A time of 0 or less starts playback where it is instead of seeking.
    void SeekTargetVideoMilliseconds(double time);

    void PausePlayer(const std::string& location);
    void ResumePlayer(const std::string& location);
    void StopPlayer(const std::string& location);
    void SetVolume(float vol, const std::string& location);

    bool IsPlaying() const;
    // The last play was refused, could not open, or its player reported an error.
    bool PlayFailed() const { return playFailed_; }
    MediaPlayer* GetPlayer() const { return videoPlayer.TryGet(); }
    double GetVideoCurrentTimeMs() const;
    double GetVideoDurationMs() const;
    // (start, length) of the timeline: the whole duration when it is known, else the span of
    // the seekable ranges of a stream.
    std::pair<double, double> GetTimelineRange() const;

    std::string GetTypeName() const override { return "VideoPlayerControl"; }

protected:
    void OnDestroy() override;

private:
    void SetupMediaPlayer(const std::shared_ptr<MarkerVideoData>& videoData,
                          const std::string& location = {});
    void SetupVideoActions(Callback onLoaded, Callback onVidEnd, Callback onError,
                           Callback onBuffering, Callback onUnStalled);
    void OnMediaPlayerEvent(MediaPlayer& player, VideoEvent event, VideoErrorCode code);
    void EnableLoadingDisplay(bool enable);
    void StartPlayback();
    void ReportFailure(const std::string& reason);
    void FailPlay(const std::string& reason);

    // Moves with every new set of callbacks, so an end hook of an earlier play never clears
    // the callbacks of a later one.
    std::uint64_t actionsGeneration_ = 0;
    bool playFailed_ = false;
};

} // namespace lumora
