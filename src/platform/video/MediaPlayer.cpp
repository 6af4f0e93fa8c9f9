/*
 * Drives one media source from a frame hook and leaves opening, closing and playback steps to a
 * derived class through DoOpen, DoClose and UpdatePlayback. An address is parsed into a file or
 * http(s) source before anything is opened. On every pump of an enabled player, the elapsed engine
 * time goes to UpdatePlayback and the queued events are then delivered. Pictures and sound come
 * back from the derived class through PresentPicture and DeliverAudio, which feed the texture and
 * the attached output.
 */
#include "platform/video/MediaPlayer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/engine/Runtime.h"
#include "platform/engine/Time.h"
#include "platform/video/AudioOutput.h"

namespace lumora {

// The views point at string literals, so they stay valid for the whole run. A value outside the
// listed cases gives "Unknown".
std::string_view ToString(VideoEvent event) {
    switch (event) {
    case VideoEvent::ReadyToPlay:
        return "ReadyToPlay";
    case VideoEvent::Started:
        return "Started";
    case VideoEvent::FirstFrameReady:
        return "FirstFrameReady";
    case VideoEvent::FinishedPlaying:
        return "FinishedPlaying";
    case VideoEvent::Closing:
        return "Closing";
    case VideoEvent::Error:
        return "Error";
    case VideoEvent::Stalled:
        return "Stalled";
    case VideoEvent::Unstalled:
        return "Unstalled";
    case VideoEvent::ResolutionChanged:
        return "ResolutionChanged";
    case VideoEvent::StartedBuffering:
        return "StartedBuffering";
    case VideoEvent::FinishedBuffering:
        return "FinishedBuffering";
    case VideoEvent::StartedSeeking:
        return "StartedSeeking";
    case VideoEvent::FinishedSeeking:
        return "FinishedSeeking";
    }
    return "Unknown";
}

std::optional<MediaSource> MediaSource::Parse(const std::string& pathOrUrl) {
    if (pathOrUrl.empty()) {
        return std::nullopt;
    }
    // "scheme://" marks an address; only http and https are let through. Everything else is a
    // path, opened strictly as a file whatever characters it holds.
    const auto sep = pathOrUrl.find("://");
    // With sep at 0, as in "://x", there is no scheme to read and the text is taken as a path;
    // this also keeps scheme[0] valid below.
    if (sep != std::string::npos && sep > 0) {
        const std::string scheme = pathOrUrl.substr(0, sep);
        const bool schemeLike = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                                std::all_of(scheme.begin(), scheme.end(), [](char c) {
                                    return std::isalnum(static_cast<unsigned char>(c)) ||
                                           c == '+' || c == '-' || c == '.';
                                });
        if (schemeLike) {
            std::string lower = scheme;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (lower != "http" && lower != "https") {
                return std::nullopt;
            }
            if (pathOrUrl.size() == sep + 3) {
                return std::nullopt;
            }
            return MediaSource{Kind::Url, pathOrUrl};
        }
    }
    std::error_code ec;
    // Works on the text of the path and does not check that the file exists, so a missing file
    // still parses.
    auto absolute = std::filesystem::absolute(pathOrUrl, ec);
    if (ec) {
        return std::nullopt;
    }
    return MediaSource{Kind::File, absolute.lexically_normal().string()};
}

MediaPlayer::MediaPlayer() : texture_(std::make_shared<Texture2D>()) {
    texture_->name = "MediaPlayer picture";
}

MediaPlayer::~MediaPlayer() {
    UnregisterHook();
}

void MediaPlayer::Awake() {
    RegisterHook();
}

void MediaPlayer::Start() {
    // Media opened before Start runs is kept rather than replaced by mediaPath.
    if (autoOpen && !mediaPath.empty() && !hasControl_) {
        OpenMedia(mediaPath, autoStart);
    }
}

void MediaPlayer::OnDestroy() {
    UnregisterHook();
}

void MediaPlayer::RegisterHook() {
    if (hookId_ != 0 || !Runtime::HasCurrent()) {
        return;
    }
    // Starts the clock here, so the first pump measures from registration and not from zero.
    lastPumpTime_ = Time::timeAsDouble();
    hookId_ = Runtime::Current().AddFrameHook(FramePhase::Pump, [this] { Pump(); });
}

// The hook captures this, so it must be gone before the object is. OnDestroy and the destructor
// both call this; the second call finds hookId_ at 0 and does nothing.
void MediaPlayer::UnregisterHook() {
    if (hookId_ != 0 && Runtime::HasCurrent()) {
        Runtime::Current().RemoveFrameHook(hookId_);
    }
    hookId_ = 0;
}

void MediaPlayer::Pump() {
    const double now = Time::timeAsDouble();
    const double dt = std::max(0.0, now - lastPumpTime_);
    // Updated even while disabled, so the time spent disabled is not played back as one jump:
    // disabled until a pump at 15.0, then enabled at 15.02, dt is 0.02.
    lastPumpTime_ = now;
    if (!isActiveAndEnabled()) {
        return; // a disabled player holds its clock and its events
    }
    UpdatePlayback(dt);
    DispatchEvents();
}

bool MediaPlayer::OpenMedia(const std::string& pathOrUrl, bool autoPlay) {
    auto parsed = MediaSource::Parse(pathOrUrl);
    // Checked before closing, so a refused address leaves the current media open.
    if (!parsed) {
        return false;
    }
    if (hasControl_) {
        CloseMedia();
    }
    // Cleared before DoOpen, so an error it sets survives the call.
    lastError_ = VideoErrorCode::None;
    lastErrorMessage_.clear();
    presentedFrames_ = 0;
    if (!DoOpen(*parsed, autoPlay)) {
        return false;
    }
    source_ = *parsed;
    hasControl_ = true;
    return true;
}

void MediaPlayer::CloseMedia() {
    if (!hasControl_) {
        return;
    }
    // This only queues the event; unless something is opened in between, handlers run after
    // DoClose and find HasControl() false.
    RaiseEvent(VideoEvent::Closing);
    DoClose();
    hasControl_ = false;
    source_ = MediaSource{};
    NotifyAudioPlayback(false, true);
}

void MediaPlayer::SetVolume(float value) {
    volume_ = std::clamp(value, 0.0f, 1.0f);
}

AudioOutput* MediaPlayer::audioOutput() const {
    return audioOutput_.TryGet();
}

void MediaPlayer::SetAudioOutput(AudioOutput* output) {
    audioOutput_ = output;
}

bool MediaPlayer::WaitForDecoder(double /*lookAheadSeconds*/, double /*timeoutSeconds*/) {
    return true;
}

void MediaPlayer::RaiseEvent(VideoEvent event, VideoErrorCode code) {
    pending_.push_back({event, code});
}

void MediaPlayer::SetError(VideoErrorCode code, std::string message) {
    // Stored before the event is queued, so an Error handler can already read the code and
    // message.
    lastError_ = code;
    lastErrorMessage_ = std::move(message);
    RaiseEvent(VideoEvent::Error, code);
}

void MediaPlayer::DispatchEvents() {
    if (dispatching_) {
        return; // the outer loop delivers what handlers raise
    }
    dispatching_ = true;
    // Handlers may raise further events (Play from ReadyToPlay raises Started); a handler that
    // keeps raising forever is cut off rather than hanging the frame.
    int budget = 256;
    // Events beyond the budget stay queued for the next dispatch: of 300 waiting, 256 go out now
    // and 44 later.
    while (!pending_.empty() && budget-- > 0) {
        // Copied and removed before the call, because handlers may append to the queue while it
        // runs.
        const PendingEvent next = pending_.front();
        pending_.pop_front();
        events_.Invoke(*this, next.event, next.code);
    }
    dispatching_ = false;
}

void MediaPlayer::DeliverAudio(const float* interleaved, std::size_t frames, int channels,
                               int sampleRate) {
    if (AudioOutput* output = audioOutput()) {
        // Muting sends the samples at zero gain instead of skipping them, and leaves volume_ as it
        // was for unmuting.
        output->Write(interleaved, frames, channels, sampleRate, muted_ ? 0.0f : volume_);
    }
}

void MediaPlayer::NotifyAudioPlayback(bool playing, bool rewound) {
    if (AudioOutput* output = audioOutput()) {
        output->OnPlaybackChanged(playing, rewound);
    }
}

void MediaPlayer::PresentPicture(std::vector<std::uint8_t>& rgbaBottomUp, int width, int height) {
    PresentPicture(rgbaBottomUp, width, height, TextureFormat::RGBA32, {});
}

void MediaPlayer::PresentPicture(std::vector<std::uint8_t>& bottomUp, int width, int height,
                                 TextureFormat format, const YCbCrLayout& layout) {
    // Taken before the texture is reinitialized, which would hide the difference. A change of
    // format or layout alone rebuilds the texture but raises no ResolutionChanged.
    const bool resized = texture_->width() != width || texture_->height() != height;
    if (format == TextureFormat::YCbCr) {
        if (resized || texture_->format() != format || texture_->ycbcrLayout() != layout) {
            texture_->ReinitializeYCbCr(width, height, layout);
        }
    } else if (resized || texture_->format() != format) {
        texture_->Reinitialize(width, height, format);
    }
    if (bottomUp.size() == texture_->pixels().size()) {
        // The caller gets the texture's previous buffer back and can refill it, so its contents
        // are stale after this call.
        texture_->pixels().swap(bottomUp);
    } else {
        // On a size mismatch only the bytes that fit both buffers are copied, and the caller keeps
        // its own.
        std::copy_n(bottomUp.begin(), std::min(bottomUp.size(), texture_->pixels().size()),
                    texture_->pixels().begin());
    }
    texture_->Apply();
    ++presentedFrames_;
    if (resized) {
        RaiseEvent(VideoEvent::ResolutionChanged);
    }
}

} // namespace lumora
