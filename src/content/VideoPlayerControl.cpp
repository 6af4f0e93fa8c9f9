/*
 * Drives one media player through a single path: PlayVideoViaURL() stores the video record, Play()
 * configures the player, stores the callbacks and opens the file or address, and
 * OnMediaPlayerEvent() then starts playback and runs the callbacks. Opening and starting are
 * separate steps, so nothing plays until a player event arrives. Configuration happens once per
 * control, guarded by initialized, while the callbacks are replaced on every play that gets past
 * the record checks. Callbacks may start another play or destroy the control while they run, which
 * is why they are moved out or copied before being called.
 */
#include "content/VideoPlayerControl.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "content/VideoToRendererHandler.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "data/MarkerVideoSetData.h"
#include "platform/engine/Culture.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Trace.h"
#include "platform/video/FFmpegMediaPlayer.h"
#include "ui/ContentFailure.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

// Every channel of the player's sound reaches the engine.
constexpr int kAllChannels = 2147483647;
// Durations from here on are the players' way of saying "unknown length" (a live stream).
constexpr double kLongestKnownDuration = 20000000000.0;

// The error_code overload reports a failed lookup as false instead of throwing. A directory also
// gives false, and in both cases Play() turns to the video's address.
bool DownloadedFileExists(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Calling an empty std::function throws std::bad_function_call, so optional callbacks go through
// here. The callback is taken by reference, so the caller must keep it alive during the call even
// when the callback replaces the field it came from.
void Run(const VideoPlayerControl::Callback& callback) {
    if (callback) {
        callback();
    }
}

} // namespace

void VideoPlayerControl::Initialized(const std::string& location) {
    DebugPanelManager::Debug(GetTypeName() + " Initialized() from : " + location);
    CheckPlayerReference(nullptr);
}

void VideoPlayerControl::CheckPlayerReference(const std::shared_ptr<MarkerVideoData>& videoData) {
    if (!videoPlayer) {
        // A player already on the object is reused, whatever its concrete type; the FFmpeg player
        // is added only when there is none.
        MediaPlayer* player = GetComponent<MediaPlayer>();
        if (!player) {
            player = &gameObject().AddComponent<FFmpegMediaPlayer>();
        }
        videoPlayer = player;
    }
    // Setup comes before enabling, so a player that was disabled wakes with autoOpen and autoStart
    // already off and its listener attached. On later calls setup returns at once and only the
    // enabling has an effect.
    SetupMediaPlayer(videoData);
    if (MediaPlayer* player = videoPlayer.TryGet()) {
        player->setEnabled(true);
    }
}

void VideoPlayerControl::SetupMediaPlayer(const std::shared_ptr<MarkerVideoData>& videoData,
                                          const std::string& location) {
    if (initialized) {
        return;
    }
    // Set before the work below because CheckPlayerReference() calls back into this method. With
    // the flag still false the two would call each other again, and the player would be configured
    // twice.
    initialized = true;
    if (!videoPlayer) {
        CheckPlayerReference(nullptr);
    }
    MediaPlayer* player = videoPlayer.TryGet();
    if (!player) {
        DebugPanelManager::Error(
            GetTypeName() + " SetupMediaPlayer() has no player from : " + location, &gameObject());
        return;
    }
    // Playback starts only from the player's events.
    player->autoOpen = false;
    player->autoStart = false;

    // Sound goes through the engine on every platform, so recordings hear it.
    player->audioRoute = AudioRoute::Engine;
    AudioOutput* output = GetComponent<AudioOutput>();
    if (!output) {
        output = &gameObject().AddComponent<AudioOutput>();
    }
    // The output is tied to the player before its audio source is read. That source can still be
    // empty if the object is inactive, so Play() asks for it again after activating the object.
    output->ChangeMediaPlayer(player);
    output->channelMask = kAllChannels;
    audioOutput = output;
    audioSource = output->audioSource();

    // Configuration happens once: a control first configured without a video loops every
    // video it plays afterwards.
    player->SetLoop(videoData ? videoData->Loop : true);

    // Leaves this control with exactly one listener, so an event is not handled twice. It also
    // drops listeners others have added, so code that wants the player's events as well must
    // register after this setup.
    player->events().RemoveAllListeners();
    player->events().AddListener(
        *this, [this](MediaPlayer& source, VideoEvent event, VideoErrorCode code) {
            OnMediaPlayerEvent(source, event, code);
        });

    // The handler must hold this control before ApplyPlayer(), which takes no argument to name it.
    // The fallback hints depend on whether the object has a handler at this moment; since setup
    // runs once, adding one later does not change them.
    if (auto* handler = GetComponent<VideoToRendererHandler>()) {
        handler->videoPlayerControl = this;
        handler->ApplyPlayer();
        // Surfaces drawn through the video material show files without hints of their own as
        // colour on the left and alpha on the right.
        player->fallbackHints.transparent = true;
        player->fallbackHints.alphaPacking = AlphaPacking::LeftRight;
        player->fallbackHints.stereoPacking = StereoPacking::LeftRight;
    } else {
        player->fallbackHints.stereoPacking = StereoPacking::None;
    }
}

void VideoPlayerControl::SetVideoPath(const std::shared_ptr<MarkerVideoData>& videoData,
                                      const std::string& location) {
    // A record that has only a web address also ends here, without being stored. PlayVideoViaURL()
    // therefore stores the record itself before calling this method.
    if (!videoData || videoData->VideoPath.empty()) {
        DebugPanelManager::Debug(GetTypeName() +
                                 " SetVideoPath() video path is empty from : " + location);
        return;
    }
    _videoData = videoData;
    CheckPlayerReference(videoData);
}

void VideoPlayerControl::PlayVideoViaURL(const std::shared_ptr<MarkerVideoData>& videoData,
                                         const std::string& location, const Ref<Text>& text,
                                         Callback onLoaded, Callback onVidEnd, Callback onError,
                                         Callback onBuffering, Callback onUnStalled) {
    if (!videoData) {
        DebugPanelManager::Error(GetTypeName() +
                                     " PlayVideoViaURL() failed, no video data from : " + location,
                                 &gameObject());
        // Nothing is stored on this path: the previous record and its callbacks stay in place, and
        // only the caller's own onError runs.
        Run(onError);
        return;
    }
    _videoData = videoData;
    SetVideoPath(videoData, location);
    Play(location, text, std::move(onLoaded), std::move(onVidEnd), std::move(onError),
         std::move(onBuffering), std::move(onUnStalled));
}

void VideoPlayerControl::ReportFailure(const std::string& reason) {
    // Failures are recorded against the current marker, so without one nothing is reported. For
    // example, if two surfaces show the same video, the first reports VideoFailed with the
    // marker's name, and the second finds that kind and name already there and returns.
    if (const auto& marker = UserData::CurrentMarkerData()) {
        // The content's other surfaces playing the same video fail alike: said once.
        if (ContentFailure::Latest() == ContentFailure::Kind::VideoFailed &&
            ContentFailure::marker() == marker->MarkerName) {
            return;
        }
        ContentFailure::Report(ContentFailure::Kind::VideoFailed, marker->MarkerName, reason);
    }
}

// A play that cannot even start ends as a player error does: said, and the callbacks told.
void VideoPlayerControl::FailPlay(const std::string& reason) {
    // The flag and the report come first, so a callback that asks PlayFailed() already gets true.
    // The error callback runs before the end callback, and std::exchange empties each field first
    // so that neither runs twice for one play.
    playFailed_ = true;
    ReportFailure(reason);
    Run(std::exchange(onPlayerError, nullptr));
    Run(std::exchange(onVideoEnd, nullptr));
}

// Needs a record stored by SetVideoPath() or PlayVideoViaURL(); without one it returns and runs no
// callback. The order inside matters: the listener and the callbacks must be in place before
// OpenMedia(), since its events are what continue the play.
void VideoPlayerControl::Play(const std::string& location, const Ref<Text>& text, Callback onLoaded,
                              Callback onVidEnd, Callback onError, Callback onBuffering,
                              Callback onUnStalled) {
    if (!_videoData) {
        return;
    }
    if (_videoData->VideoPath.empty() && _videoData->Get_video_url.empty()) {
        DebugPanelManager::Error(GetTypeName() + " Play() video " + std::to_string(_videoData->ID) +
                                     " has neither a file nor an address, from : " + location,
                                 &gameObject());
        playFailed_ = true;
        ReportFailure("the video " + std::to_string(_videoData->ID) + " has no address");
        // The new callbacks are not stored yet, and FailPlay() would run those of the previous
        // play. The caller's onError is therefore run directly, and onVidEnd is not called.
        Run(onError);
        return;
    }
    playFailed_ = false;
    // An empty reference keeps the loading text of an earlier play.
    if (text) {
        loadingText = text;
    }
    SetupMediaPlayer(_videoData, location);
    // The parameters are moved from here on, so later failures must go through FailPlay(), which
    // reads the stored fields.
    SetupVideoActions(std::move(onLoaded), std::move(onVidEnd), std::move(onError),
                      std::move(onBuffering), std::move(onUnStalled));
    if (!gameObject().activeInHierarchy()) {
        gameObject().SetActive(true);
    }
    if (!audioSource && audioOutput) {
        audioSource = audioOutput->audioSource(); // an output made while inactive wakes now
    }

    // The path is tested on each play, so a download that has since been deleted falls back to the
    // address. A file on disk skips the web address check below, which applies to the address
    // alone.
    const bool withFile = DownloadedFileExists(_videoData->VideoPath);
    const std::string& source = withFile ? _videoData->VideoPath : _videoData->Get_video_url;
    if (!withFile && !source.empty()) {
        // The record's address comes from the server: it may only name a web address, never a
        // file of this device (a pipe or a device there would hold the player for good).
        const auto address = MediaSource::Parse(source);
        if (!address || address->kind != MediaSource::Kind::Url) {
            const std::string message =
                GetTypeName() + " Play() refused : the video address is not http(s) : " + source;
            DebugPanelManager::Error(message, &gameObject());
            Debug::LogError(message);
            FailPlay("the video address " + source + " is not a web address");
            return;
        }
    }
    MediaPlayer* player = videoPlayer.TryGet();
    // The false keeps the player from starting by itself, in line with autoStart. The first ready,
    // started or first-frame event starts it in OnMediaPlayerEvent().
    if (!player || !player->OpenMedia(source, false)) {
        DebugPanelManager::Error(GetTypeName() + " Play() unable to play : " + source,
                                 &gameObject());
        FailPlay("the video " + source + " cannot be opened");
        return;
    }
    DebugPanelManager::Debug(GetTypeName() + " Play() from : " + location +
                             (withFile ? " with downloaded file" : " with video url") +
                             " id : " + std::to_string(_videoData->ID));
}

void VideoPlayerControl::SetupVideoActions(Callback onLoaded, Callback onVidEnd, Callback onError,
                                           Callback onBuffering, Callback onUnStalled) {
    // Numbers this play for the end hook below. Say play A is number 1 and its end callback starts
    // play B, which becomes 2: when the callback returns, 1 differs from 2 and B's callbacks are
    // left alone.
    const std::uint64_t generation = ++actionsGeneration_;
    onVideoLoaded = std::move(onLoaded);
    onPlayerError = std::move(onError);
    // The parameters have the same names as the fields, so this-> is needed to reach the fields.
    this->onBuffering = std::move(onBuffering);
    this->onUnStalled = std::move(onUnStalled);
    // After the caller's end callback the callbacks of this play are done with.
    onVideoEnd = [self = Ref<VideoPlayerControl>(this), generation,
                  callerEnd = std::move(onVidEnd)] {
        Run(callerEnd);
        // The caller's callback may have destroyed the control or begun another play, so both are
        // checked before any field is touched.
        if (!self || generation != self->actionsGeneration_) {
            return;
        }
        // The calls in this file move the hook out of onVideoEnd before running it, so clearing
        // the field does not destroy the closure that is executing.
        self->onVideoEnd = nullptr;
        self->onBuffering = nullptr;
        self->onUnStalled = nullptr;
    };
}

void VideoPlayerControl::PlayVideoViaUrlWithSpecificTime(
    const std::shared_ptr<MarkerVideoData>& videoData, double time, Callback onVidFinishSeeking,
    Callback onVidFinishLoad, Callback onVidEnd) {
    if (!videoData) {
        // The video is already open here: continue it from `time`.
        onVideoEnd = std::move(onVidEnd);
        // This hook stays in place after the first seek, so both callbacks run again whenever a
        // later seek completes.
        onFinishedSeeking = [load = std::move(onVidFinishLoad),
                             seeking = std::move(onVidFinishSeeking)] {
            Run(load);
            Run(seeking);
        };
        SeekTargetVideoMilliseconds(time);
        return;
    }
    // onVideoLoaded is emptied before it is called, so the jump to the start time happens once,
    // although several events can report the video as ready. The control is checked again after
    // the caller's load callback, which may destroy it.
    auto onLoaded = [self = Ref<VideoPlayerControl>(this), load = std::move(onVidFinishLoad),
                     time] {
        Run(load);
        if (self) {
            self->SeekTargetVideoMilliseconds(time);
        }
    };
    // No error callback is passed, so a video that fails to open or play is announced to the
    // caller through onVidEnd.
    PlayVideoViaURL(videoData, GetTypeName() + " PlayVideoViaUrlWithSpecificTime", loadingText,
                    std::move(onLoaded), std::move(onVidEnd));
}

void VideoPlayerControl::SeekTargetVideoMilliseconds(double time) {
    MediaPlayer* player = videoPlayer.TryGet();
    if (!player) {
        DebugPanelManager::Error(GetTypeName() + " SeekTargetVideoMilliseconds() has no player",
                                 &gameObject());
        return;
    }
    // A time of 12.5 seeks, and playback then resumes from the FinishedSeeking event. A time of 0
    // causes no seek and so no such event, which is why Play() is called directly below.
    if (time > 0.0) {
        player->Seek(time);
        return;
    }
    DebugPanelManager::Debug(GetTypeName() + " Seek detect time is : " +
                             Culture::Current().Format(time, "0.00") + " force play");
    player->Play();
}

void VideoPlayerControl::StartPlayback() {
    if (MediaPlayer* player = videoPlayer.TryGet()) {
        player->Play();
    }
}

void VideoPlayerControl::OnMediaPlayerEvent(MediaPlayer& player, VideoEvent event,
                                            VideoErrorCode code) {
    switch (event) {
    case VideoEvent::ReadyToPlay:
    case VideoEvent::Started:
    case VideoEvent::FirstFrameReady:
        if (event == VideoEvent::Started) {
            Trace::Emit("video_started", {{"player", gameObject().name()}});
        }
        // Whichever of the three events comes first takes the callback; the others find the field
        // empty and only call Play() again. The callback runs before playback starts, so it can
        // seek first.
        Run(std::exchange(onVideoLoaded, nullptr));
        StartPlayback();
        break;
    case VideoEvent::FinishedPlaying:
        Trace::Emit("video_finished", {{"player", gameObject().name()}});
        Run(std::exchange(onVideoEnd, nullptr));
        break;
    case VideoEvent::Closing:
        DebugPanelManager::Debug(GetTypeName() + " player closing media");
        break;
    case VideoEvent::Error:
        // Set and reported before the callbacks, so they can already see the failure. As in
        // FailPlay(), the error callback runs before the end callback.
        playFailed_ = true;
        ReportFailure("the video " + player.source().location +
                      " cannot be played: " + player.lastErrorMessage());
        Run(std::exchange(onPlayerError, nullptr));
        Run(std::exchange(onVideoEnd, nullptr));
        DebugPanelManager::Error(
            GetTypeName() + " player error, code : " + std::to_string(static_cast<int>(code)) +
                " " + player.lastErrorMessage(),
            &gameObject());
        break;
    case VideoEvent::Stalled:
    case VideoEvent::StartedBuffering: {
        // A copy is run because the callback may start another play, which replaces the field and
        // would destroy the function while it executes. The field is kept, since one video can
        // stall many times.
        const Callback buffering = onBuffering;
        Run(buffering);
        EnableLoadingDisplay(true);
        break;
    }
    case VideoEvent::Unstalled:
    case VideoEvent::FinishedBuffering: {
        // Copied and kept for the same reasons as the buffering callback.
        const Callback unstalled = onUnStalled;
        Run(unstalled);
        EnableLoadingDisplay(false);
        break;
    }
    case VideoEvent::ResolutionChanged:
        EnableLoadingDisplay(false);
        break;
    case VideoEvent::StartedSeeking:
        EnableLoadingDisplay(true);
        break;
    case VideoEvent::FinishedSeeking: {
        EnableLoadingDisplay(false);
        const Callback seeking = onFinishedSeeking;
        Run(seeking);
        // Playback is started after every completed seek, so a video that was paused before the
        // seek plays on afterwards.
        StartPlayback();
        break;
    }
    }
}

void VideoPlayerControl::EnableLoadingDisplay(bool enable) {
    if (!loadingText) {
        return;
    }
    // The display is found by walking up from the text, so moving the text in the hierarchy
    // changes which object is switched. With fewer than two ancestors nothing happens.
    Transform* holder = loadingText->transform().parent();
    Transform* display = holder ? holder->parent() : nullptr;
    if (display) {
        display->gameObject().SetActive(enable);
    }
}

void VideoPlayerControl::PausePlayer(const std::string& location) {
    if (MediaPlayer* player = videoPlayer.TryGet()) {
        player->Pause();
        return;
    }
    DebugPanelManager::Error(GetTypeName() + " PausePlayer() failed, no player from : " + location,
                             &gameObject());
}

// Unlike pausing, stopping and setting the volume, resuming without a player is silent, so the
// location is not used.
void VideoPlayerControl::ResumePlayer(const std::string& /*location*/) {
    if (MediaPlayer* player = videoPlayer.TryGet()) {
        player->Play();
    }
}

void VideoPlayerControl::StopPlayer(const std::string& location) {
    if (MediaPlayer* player = videoPlayer.TryGet()) {
        player->Stop();
        return;
    }
    DebugPanelManager::Error(GetTypeName() + " StopPlayer() failed, no player from : " + location,
                             &gameObject());
}

void VideoPlayerControl::SetVolume(float vol, const std::string& location) {
    if (MediaPlayer* player = videoPlayer.TryGet()) {
        player->SetVolume(vol);
        return;
    }
    DebugPanelManager::Error(GetTypeName() + " SetVolume() failed, no player from : " + location,
                             &gameObject());
}

bool VideoPlayerControl::IsPlaying() const {
    const MediaPlayer* player = videoPlayer.TryGet();
    return player && player->IsPlaying();
}

double VideoPlayerControl::GetVideoCurrentTimeMs() const {
    const MediaPlayer* player = videoPlayer.TryGet();
    // Without a player, or before it has control of a medium, the result is 0, which callers
    // cannot tell from the real start of the video.
    return player && player->HasControl() ? player->GetCurrentTime() : 0.0;
}

double VideoPlayerControl::GetVideoDurationMs() const {
    const MediaPlayer* player = videoPlayer.TryGet();
    // The player's value is passed on unfiltered, so a live stream can give its huge "unknown
    // length" value here. GetTimelineRange() is the method that sorts that case out.
    return player && player->HasMediaInfo() ? player->GetDuration() : 0.0;
}

std::pair<double, double> VideoPlayerControl::GetTimelineRange() const {
    const MediaPlayer* player = videoPlayer.TryGet();
    if (!player || !player->HasMediaInfo()) {
        return {0.0, 0.0};
    }
    const double duration = player->GetDuration();
    // A known length of 95.5 gives (0, 95.5). Negative, huge, infinite and NaN durations all fail
    // this test and go on to the seekable ranges.
    if (duration >= 0.0 && duration < kLongestKnownDuration) {
        return {0.0, duration};
    }
    const std::vector<TimeRange> ranges = player->SeekableRanges();
    if (ranges.empty()) {
        return {0.0, 0.0};
    }
    // The ranges may come in any order, so the smallest start and largest end are collected.
    // Ranges 60 to 90 and 10 to 40 give (10, 80): the gap between them is included, and the second
    // number is a length, not an end time.
    double start = ranges.front().start;
    double end = ranges.front().end();
    for (const TimeRange& range : ranges) {
        start = std::min(start, range.start);
        end = std::max(end, range.end());
    }
    return {start, end - start};
}

void VideoPlayerControl::OnDestroy() {
    // The listener captures this control, so it must be gone before the control is, or a later
    // player event would call into a destroyed object.
    if (MediaPlayer* player = videoPlayer.TryGet(); player && player->events().GetListenerCount()) {
        player->events().RemoveAllListeners();
    }
}

} // namespace lumora
