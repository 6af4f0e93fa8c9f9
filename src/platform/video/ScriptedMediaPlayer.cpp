/*
 * Plays a pretend video as a small state machine of flags and a clock. Opening and seeking only
 * mark work as due; the next UpdatePlayback carries it out, so callers see the same delay between
 * request and result as with real media. Requests are recorded before any check, so tests also see
 * those that had no effect. Emit lets a test force a state from outside.
 */
#include "platform/video/ScriptedMediaPlayer.h"

#include <algorithm>

namespace lumora {

bool ScriptedMediaPlayer::DoOpen(const MediaSource& source, bool autoPlay) {
    openedSources.push_back(source.location);
    if (refuseOpen) {
        return false;
    }
    // Must come before the two flags below, since it clears both.
    DoClose();
    opening_ = true;
    playWhenReady_ = autoPlay;
    return true;
}

void ScriptedMediaPlayer::DoClose() {
    opening_ = false;
    ready_ = false;
    playing_ = false;
    playWhenReady_ = false;
    finished_ = false;
    seeking_ = false;
    seekDue_ = false;
    stalled_ = false;
    buffering_ = false;
    failed_ = false;
    firstFrameShown_ = false;
    time_ = 0.0;
}

std::vector<TimeRange> ScriptedMediaPlayer::SeekableRanges() const {
    if (!ready_) {
        return {};
    }
    return {TimeRange{0.0, scriptedDuration}};
}

// Changes the state before the event is queued, so a handler that asks the player finds it already
// stalled, buffering or finished.
void ScriptedMediaPlayer::Emit(VideoEvent event, VideoErrorCode code) {
    switch (event) {
    case VideoEvent::Stalled:
        stalled_ = true;
        break;
    case VideoEvent::Unstalled:
        stalled_ = false;
        break;
    case VideoEvent::StartedBuffering:
        buffering_ = true;
        break;
    case VideoEvent::FinishedBuffering:
        buffering_ = false;
        break;
    case VideoEvent::Error:
        failed_ = true;
        playing_ = false;
        NotifyAudioPlayback(false, false);
        SetError(code, "scripted error");
        // Errors leave here and never reach the RaiseEvent at the end.
        return;
    case VideoEvent::FinishedPlaying:
        if (!loop()) {
            playing_ = false;
            finished_ = true;
            NotifyAudioPlayback(false, false);
        } else {
            time_ = 0.0;
        }
        break;
    default:
        break;
    }
    RaiseEvent(event, code);
}

void ScriptedMediaPlayer::Play() {
    ++playCalls;
    if (!HasControl() || failed_) {
        return;
    }
    // Too early to play: the wish is kept, and the pump that makes the media ready acts on it.
    if (!ready_) {
        playWhenReady_ = true;
        return;
    }
    if (playing_) {
        return;
    }
    // Playing after the end starts over from zero.
    if (finished_) {
        finished_ = false;
        time_ = 0.0;
    }
    playing_ = true;
    NotifyAudioPlayback(true, false);
    RaiseEvent(VideoEvent::Started);
    // Once per opened media: resuming after a pause shows no new picture and raises no second
    // FirstFrameReady.
    if (!firstFrameShown_) {
        firstFrameShown_ = true;
        ShowPicture();
        RaiseEvent(VideoEvent::FirstFrameReady);
    }
}

void ScriptedMediaPlayer::Pause() {
    ++pauseCalls;
    playWhenReady_ = false;
    if (playing_) {
        playing_ = false;
        NotifyAudioPlayback(false, false);
    }
}

void ScriptedMediaPlayer::Stop() {
    ++stopCalls;
    playWhenReady_ = false;
    playing_ = false;
    finished_ = false;
    time_ = 0.0;
    NotifyAudioPlayback(false, true);
}

void ScriptedMediaPlayer::Seek(double seconds) {
    seekCalls.push_back(seconds);
    if (!ready_ || failed_) {
        return;
    }
    // With a duration of 10, a seek to 12 lands on 10 and one to -3 on 0, while seekCalls keeps
    // the number as given.
    seekTarget_ = std::clamp(seconds, 0.0, scriptedDuration);
    seeking_ = true;
    seekDue_ = true;
    finished_ = false;
    RaiseEvent(VideoEvent::StartedSeeking);
}

void ScriptedMediaPlayer::ShowPicture() {
    const auto bytes =
        static_cast<std::size_t>(scriptedWidth) * static_cast<std::size_t>(scriptedHeight) * 4;
    picture_.assign(bytes, 255);
    PresentPicture(picture_, scriptedWidth, scriptedHeight);
}

void ScriptedMediaPlayer::UpdatePlayback(double dt) {
    // Opening takes up a whole pump, whether it ends in an error or in readiness, so the clock
    // does not move in it.
    if (opening_) {
        opening_ = false;
        if (openError != VideoErrorCode::None) {
            failed_ = true;
            SetError(openError, "scripted open failure");
            return;
        }
        if (readyAfterOpen) {
            ready_ = true;
            RaiseEvent(VideoEvent::ReadyToPlay);
            if (playWhenReady_) {
                // Cleared before Play so that the wish is used once; ReadyToPlay is queued already
                // and comes before Started.
                playWhenReady_ = false;
                Play();
            }
        }
        return;
    }
    if (seekDue_) {
        seekDue_ = false;
        seeking_ = false;
        time_ = seekTarget_;
        RaiseEvent(VideoEvent::FinishedSeeking);
        // Leaves without adding dt, so the time after a seek is exactly the target for one pump.
        return;
    }
    if (playing_ && !stalled_ && !seeking_) {
        time_ += dt;
        if (time_ >= scriptedDuration) {
            if (loop()) {
                // Keeps the overshoot: with a duration of 10, a step of 0.5 from 9.75 gives 10.25
                // and goes on at 0.25.
                time_ -= scriptedDuration;
                RaiseEvent(VideoEvent::FinishedPlaying);
            } else {
                time_ = scriptedDuration;
                playing_ = false;
                finished_ = true;
                NotifyAudioPlayback(false, false);
                RaiseEvent(VideoEvent::FinishedPlaying);
            }
        }
    }
}

} // namespace lumora
