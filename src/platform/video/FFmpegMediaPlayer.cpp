/*
 * Plays media that a MediaDecoder decodes ahead into queues of pictures and sounds. UpdatePlayback
 * drives it: it takes decoder messages, advances the clock time_, shows the picture that is due,
 * releases sound up to the same time, then checks for the end and for a stall. Each jump raises
 * serial_ and each loop raises loopIndex_; queued items carry both numbers, which is how stale
 * ones are told from current ones. Opening completes later, so Play and Seek depend on hasInfo_,
 * which the Opened message sets.
 */
#include "platform/video/FFmpegMediaPlayer.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/Audio.h"
#include "platform/engine/Debug.h"
#include "platform/video/MediaDecoder.h"

namespace lumora {
namespace {

// Slack for rounding in summed frame times, so a picture due exactly now is not held back for
// another frame.
constexpr double kTimeEpsilon = 1e-6;

} // namespace

FFmpegMediaPlayer::FFmpegMediaPlayer() : info_(std::make_unique<MediaInfo>()) {}

// Defined here because deleting through unique_ptr needs the complete MediaDecoder type.
FFmpegMediaPlayer::~FFmpegMediaPlayer() = default;

// Both callers drop the decoder first: serial_ restarts at 0, and items still queued under an old
// 0 would otherwise pass as current.
void FFmpegMediaPlayer::ResetState() {
    *info_ = MediaInfo{};
    hasInfo_ = false;
    failed_ = false;
    playing_ = false;
    playWhenReady_ = false;
    finished_ = false;
    seeking_ = false;
    seekCompleted_ = false;
    stalled_ = false;
    buffering_ = false;
    firstFrameShown_ = false;
    shownSinceJump_ = false;
    time_ = 0.0;
    loopIndex_ = 0;
    serial_ = 0;
    seekTarget_ = 0.0;
    soundCursor_ = 0.0;
    shownEnd_ = 0.0;
}

// Returns true before anything is known about the media: success arrives later as Opened, trouble
// as Failed, both through HandleMessages.
bool FFmpegMediaPlayer::DoOpen(const MediaSource& source, bool autoPlay) {
    decoder_.reset();
    ResetState();
    MediaDecoder::Options options;
    options.source = source;
    options.threads = std::max(0, decoderThreads);
    options.decodeAudio = audioRoute == AudioRoute::Engine;
    options.audioSampleRate = AudioSettings::outputSampleRate();
    options.audioChannels = SpeakerChannels(AudioSettings::speakerMode());
    options.loop = loop();
    options.pictureQueue = static_cast<std::size_t>(std::max(2, pictureQueueFrames));
    options.soundQueue = 64;
    decoder_ = std::make_unique<MediaDecoder>(std::move(options));
    // Set after ResetState, which clears it; the Opened message turns it into a call to Play.
    playWhenReady_ = autoPlay;
    if (source.kind == MediaSource::Kind::Url) {
        buffering_ = true;
        RaiseEvent(VideoEvent::StartedBuffering);
    }
    return true;
}

void FFmpegMediaPlayer::DoClose() {
    decoder_.reset(); // interrupts a network wait and joins the worker
    ResetState();
}

void FFmpegMediaPlayer::SetLoop(bool value) {
    MediaPlayer::SetLoop(value);
    if (decoder_) {
        decoder_->SetLoop(value);
    }
}

// Before the media is open the wish is only remembered. After the end it starts again from 0,
// while a paused player goes on where it stood.
void FFmpegMediaPlayer::Play() {
    if (!decoder_ || failed_) {
        return;
    }
    if (!hasInfo_) {
        playWhenReady_ = true;
        return;
    }
    if (playing_) {
        return;
    }
    if (finished_) {
        Rewind();
    }
    playing_ = true;
    NotifyAudioPlayback(true, false);
    RaiseEvent(VideoEvent::Started);
}

void FFmpegMediaPlayer::Pause() {
    // Also cancels a start still waiting for the media to open.
    playWhenReady_ = false;
    if (playing_) {
        playing_ = false;
        NotifyAudioPlayback(false, false);
    }
}

void FFmpegMediaPlayer::Stop() {
    playWhenReady_ = false;
    playing_ = false;
    // hasInfo_ implies a live decoder_, which Rewind uses without a check.
    if (hasInfo_ && !failed_) {
        Rewind();
    }
    NotifyAudioPlayback(false, true);
}

// Unlike Seek this leaves seeking_ false, so no seek events are raised and the decoder's SeekDone
// is ignored; with video, the clock waits for the first new picture through shownSinceJump_.
void FFmpegMediaPlayer::Rewind() {
    ++serial_;
    decoder_->RequestSeek(0.0, serial_);
    time_ = 0.0;
    loopIndex_ = 0;
    soundCursor_ = 0.0;
    shownSinceJump_ = false;
    finished_ = false;
    stalled_ = false;
    seeking_ = false;
    seekCompleted_ = false;
}

void FFmpegMediaPlayer::Seek(double seconds) {
    if (!hasInfo_ || failed_ || !info_->seekable) {
        return;
    }
    // NaN and infinity become 0, and other values are clamped: 75 in a medium of 60 seconds seeks
    // to 60.
    const double target = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, info_->duration);
    // The new serial makes everything queued so far stale at once; PresentDue and ReleaseSound
    // throw it away.
    ++serial_;
    decoder_->RequestSeek(target, serial_);
    seeking_ = true;
    seekCompleted_ = false;
    seekTarget_ = target;
    time_ = target;
    loopIndex_ = 0;
    soundCursor_ = target;
    shownSinceJump_ = false;
    finished_ = false;
    stalled_ = false;
    RaiseEvent(VideoEvent::StartedSeeking);
}

double FFmpegMediaPlayer::EndTime() const {
    return info_->duration;
}

double FFmpegMediaPlayer::GetCurrentTime() const {
    if (!hasInfo_) {
        return 0.0;
    }
    const double t = seeking_ ? seekTarget_ : time_;
    return std::isfinite(info_->duration) ? std::clamp(t, 0.0, info_->duration) : std::max(0.0, t);
}

double FFmpegMediaPlayer::GetDuration() const {
    return hasInfo_ ? info_->duration : 0.0;
}

std::vector<TimeRange> FFmpegMediaPlayer::SeekableRanges() const {
    if (!hasInfo_ || !info_->seekable) {
        return {};
    }
    return {TimeRange{0.0, info_->duration}};
}

// This and the four getters below do not check hasInfo_, so before opening they give the MediaInfo
// defaults.
int FFmpegMediaPlayer::videoWidth() const {
    return info_->width;
}
int FFmpegMediaPlayer::videoHeight() const {
    return info_->height;
}
double FFmpegMediaPlayer::videoFrameRate() const {
    return info_->frameRate;
}
bool FFmpegMediaPlayer::hasVideo() const {
    return info_->hasVideo;
}
bool FFmpegMediaPlayer::hasAudio() const {
    return info_->hasAudio;
}

MediaHints FFmpegMediaPlayer::hints() const {
    MediaHints h = fallbackHints;
    if (hasInfo_ && info_->hasAlphaChannel) {
        h.transparent = true;
        h.alphaPacking = AlphaPacking::None; // real alpha reaches the texture as it is
    }
    if (hasInfo_ && info_->declaresStereo) {
        h.stereoPacking = info_->stereoPacking;
    }
    return h;
}

// Returns true without a decoder, since there is nothing to wait for. During a seek the position
// waited for is counted from the target, in loop 0.
bool FFmpegMediaPlayer::WaitForDecoder(double lookAheadSeconds, double timeoutSeconds) {
    if (!decoder_) {
        return true;
    }
    const double from = seeking_ ? seekTarget_ : time_;
    return decoder_->WaitCovered(serial_, seeking_ ? 0 : loopIndex_, from + lookAheadSeconds,
                                 timeoutSeconds);
}

// The clock moves before pictures and sound are chosen, so both follow the same time_. Each
// DispatchEvents can run handlers that close the media, hence the checks after it.
void FFmpegMediaPlayer::UpdatePlayback(double dt) {
    if (!decoder_) {
        return;
    }
    // Playback started by this pump's own events runs from the next frame on.
    const bool wasPlaying = playing_;
    HandleMessages();
    DispatchEvents();
    if (!decoder_ || !hasInfo_ || failed_) {
        return; // a handler may have closed the media
    }
    // The clock waits for the first picture after opening or a jump, then runs with the engine.
    const bool clockRuns =
        wasPlaying && playing_ && !seeking_ && !stalled_ && (shownSinceJump_ || !info_->hasVideo);
    if (clockRuns) {
        time_ += dt;
    }
    PresentDue();
    ReleaseSound(time_);
    // A seek is finished when the decoder has answered and, with video, a picture for the new
    // position counts as shown.
    if (seekCompleted_ && (shownSinceJump_ || !info_->hasVideo)) {
        seekCompleted_ = false;
        RaiseEvent(VideoEvent::FinishedSeeking);
    }
    if (buffering_ && (firstFrameShown_ || !info_->hasVideo)) {
        buffering_ = false;
        RaiseEvent(VideoEvent::FinishedBuffering);
    }
    DispatchEvents();
    if (!decoder_ || !hasInfo_) {
        return;
    }
    // CheckEnd goes first: it may stop playback, and CheckStall then has nothing to report.
    CheckEnd();
    CheckStall();
}

void FFmpegMediaPlayer::HandleMessages() {
    for (DecoderMessage& message : decoder_->TakeMessages()) {
        switch (message.type) {
        case DecoderMessageType::Opened:
            *info_ = message.info;
            hasInfo_ = true;
            RaiseEvent(VideoEvent::ReadyToPlay);
            if (playWhenReady_) {
                playWhenReady_ = false;
                Play();
            }
            break;
        case DecoderMessageType::Failed:
            failed_ = true;
            playing_ = false;
            playWhenReady_ = false;
            seeking_ = false;
            buffering_ = false;
            NotifyAudioPlayback(false, false);
            Debug::LogWarning("MediaPlayer " + gameObject().name() + ": " + message.text);
            SetError(message.code, message.text);
            break;
        case DecoderMessageType::SeekDone:
            // After two quick seeks the answer to the first carries an older serial and is
            // ignored, so seeking_ lasts until the second is answered.
            if (message.serial == serial_ && seeking_) {
                seeking_ = false;
                seekCompleted_ = true;
                time_ = seekTarget_;
                soundCursor_ = seekTarget_;
                // A seek past the last picture leaves the previous one up; nothing will come.
                if (decoder_->EndReached(serial_)) {
                    // Without this the clock and FinishedSeeking would go on waiting for a
                    // picture.
                    shownSinceJump_ = true;
                }
            }
            break;
        }
    }
}

// Shows at most one picture per call, the latest that is due. With time_ 0.10 and pictures at
// 0.03, 0.07, 0.10 and 0.13, the third is shown, the first two are dropped and the fourth stays
// queued.
void FFmpegMediaPlayer::PresentDue() {
    if (!info_->hasVideo) {
        return;
    }
    bool first = false;
    decoder_->WithQueues([&](SlotRing<DecodedPicture>& pictures, SlotRing<DecodedSound>&) {
        constexpr std::size_t none = static_cast<std::size_t>(-1);
        std::size_t chosen = none;
        std::size_t drop = 0;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const DecodedPicture& p = pictures.at(i);
            if (p.serial != serial_ || p.loop < loopIndex_) {
                drop = i + 1; // from before a jump or a loop point: never shown
                continue;
            }
            if (seeking_ || p.loop > loopIndex_) {
                // Pictures of the next pass wait until CheckEnd raises loopIndex_.
                break;
            }
            // The first picture after opening or a jump shows at once; later ones at their time.
            if ((!shownSinceJump_ && chosen == none) || p.pts <= time_ + kTimeEpsilon) {
                chosen = i;
                drop = i + 1;
                continue;
            }
            break;
        }
        if (chosen != none) {
            DecodedPicture& p = pictures.at(chosen);
            // The picture must be handed over before the pops below, because p refers to its slot
            // in the ring.
            PresentPicture(p.pixels, p.width, p.height, p.format, p.layout);
            shownEnd_ = p.pts + p.duration;
            shownSinceJump_ = true;
            first = !firstFrameShown_;
            firstFrameShown_ = true;
        }
        for (std::size_t k = 0; k < drop; ++k) {
            pictures.Pop();
        }
    });
    if (first) {
        RaiseEvent(VideoEvent::FirstFrameReady);
    }
}

// Hands over sound up to the given media time. At 48000 Hz, with a chunk of 1024 frames starting
// at 1.0 and until at 1.01, 480 frames are delivered and the other 544 stay, tracked by consumed.
void FFmpegMediaPlayer::ReleaseSound(double until) {
    if (!info_->hasAudio) {
        return;
    }
    const int channels = info_->audioChannels;
    const int rateHz = info_->audioSampleRate;
    const double rate = rateHz;
    decoder_->WithQueues([&](SlotRing<DecodedPicture>&, SlotRing<DecodedSound>& sounds) {
        while (!sounds.empty()) {
            DecodedSound& s = sounds.front();
            if (s.serial != serial_ || s.loop < loopIndex_) {
                sounds.Pop();
                continue;
            }
            if (seeking_ || s.loop > loopIndex_) {
                break;
            }
            double start = s.pts + static_cast<double>(s.consumed) / rate;
            // Half a frame of tolerance keeps rounding from dropping samples. After a seek to 5.0,
            // a chunk starting at 4.99 skips 480 frames at 48000 Hz.
            if (start + 0.5 / rate < soundCursor_) {
                // Sound from before the position playback started at (a seek lands mid-chunk).
                const auto skip =
                    static_cast<std::size_t>(std::llround((soundCursor_ - start) * rate));
                s.consumed = std::min(s.frames, s.consumed + skip);
                start = s.pts + static_cast<double>(s.consumed) / rate;
            }
            const std::size_t available = s.frames - s.consumed;
            if (available == 0) {
                sounds.Pop();
                continue;
            }
            const double due = std::floor((until - start) * rate + 0.5);
            if (due <= 0.0) {
                break;
            }
            const std::size_t n = std::min(available, static_cast<std::size_t>(due));
            DeliverAudio(s.samples.data() + s.consumed * static_cast<std::size_t>(channels), n,
                         channels, rateHz);
            s.consumed += n;
            soundCursor_ = start + static_cast<double>(n) / rate;
            if (s.consumed < s.frames) {
                break;
            }
            sounds.Pop();
        }
    });
}

void FFmpegMediaPlayer::CheckEnd() {
    if (!playing_ || seeking_) {
        return;
    }
    const double end = EndTime();
    const bool ended = decoder_->EndReached(serial_);
    const int loops = decoder_->LoopsCompleted(serial_);
    // With an infinite end this is false, and the queues decide below.
    bool pastEnd = time_ >= end - kTimeEpsilon;
    if (!std::isfinite(end) && ended) {
        // A source of unknown length ends when its last picture and sound have been played.
        bool left = false;
        decoder_->WithQueues(
            [&](SlotRing<DecodedPicture>& pictures, SlotRing<DecodedSound>& sounds) {
                for (std::size_t i = 0; i < pictures.size(); ++i) {
                    left = left || pictures.at(i).serial == serial_;
                }
                for (std::size_t i = 0; i < sounds.size(); ++i) {
                    left = left || sounds.at(i).serial == serial_;
                }
            });
        pastEnd = !left && time_ >= shownEnd_ - kTimeEpsilon;
    }
    if (!pastEnd) {
        return;
    }
    if (!ended && loops <= loopIndex_) {
        time_ = std::min(time_, end); // the decoder has not got there yet
        return;
    }
    if (loop() && loops > loopIndex_) {
        // The tail must go out before loopIndex_ rises, or ReleaseSound would discard it as stale.
        // The overshoot carries over: with end 10 and time_ 10.02 the next pass starts at 0.02, so
        // loops do not drift.
        ReleaseSound(end);
        time_ = std::isfinite(end) ? std::max(0.0, time_ - end) : 0.0;
        ++loopIndex_;
        soundCursor_ = 0.0;
        RaiseEvent(VideoEvent::FinishedPlaying);
        PresentDue();
        ReleaseSound(time_);
    } else if (loop() && std::isfinite(end) && info_->seekable) {
        // Looping was switched on after the decoder had stopped at the end: start over.
        RaiseEvent(VideoEvent::FinishedPlaying);
        // playing_ stays true, so playback goes on by itself after the jump.
        Rewind();
    } else {
        if (std::isfinite(end)) {
            time_ = end;
        }
        ReleaseSound(time_);
        playing_ = false;
        // Makes the next Play rewind first.
        finished_ = true;
        NotifyAudioPlayback(false, false);
        RaiseEvent(VideoEvent::FinishedPlaying);
    }
}

// Reports a stall when nothing current is queued, the decoder has not reached an end or loop
// point, and the clock has run past the shown picture by more than stallAfterSeconds. With
// shownEnd_ 4.0 and a limit of 0.5 that is after 4.5.
void FFmpegMediaPlayer::CheckStall() {
    if (!playing_ || seeking_ || !info_->hasVideo || !shownSinceJump_ || finished_) {
        return;
    }
    bool waiting = false;
    // Sound still queued means the source goes on (a sound track longer than the pictures).
    decoder_->WithQueues([&](SlotRing<DecodedPicture>& pictures, SlotRing<DecodedSound>& sounds) {
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const DecodedPicture& p = pictures.at(i);
            waiting = waiting || (p.serial == serial_ && p.loop >= loopIndex_);
        }
        for (std::size_t i = 0; i < sounds.size(); ++i) {
            const DecodedSound& s = sounds.at(i);
            waiting = waiting || (s.serial == serial_ && s.loop >= loopIndex_);
        }
    });
    const bool ended =
        decoder_->EndReached(serial_) || decoder_->LoopsCompleted(serial_) > loopIndex_;
    if (stalled_) {
        if (waiting || ended) {
            // Clearing the flag lets the clock in UpdatePlayback run again; while it is set, time_
            // stands still.
            stalled_ = false;
            RaiseEvent(VideoEvent::Unstalled);
        }
        return;
    }
    if (!waiting && !ended && time_ > shownEnd_ + stallAfterSeconds) {
        stalled_ = true;
        RaiseEvent(VideoEvent::Stalled);
    }
}

} // namespace lumora
