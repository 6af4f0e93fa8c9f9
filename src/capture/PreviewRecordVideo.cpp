/*
 * Plays one recorded video at a time and tells the caller when it has ended. PlayVideoFromURLPath
 * stores the callback, connects the screen and opens the file; OnPlayerEvent later runs the
 * callback and clears the path. A non-empty currentURLPath marks a playback whose end is still to
 * be reported.
 */
#include "capture/PreviewRecordVideo.h"

#include "platform/engine/Trace.h"

namespace lumora {

void PreviewRecordVideo::Start() {
    isFinishedPlaying = true;
    // The static copy lets StopPreviewVideo reach the player without an instance.
    _videoPlayer = videoPlayer;
}

void PreviewRecordVideo::PlayVideoFromURLPath(const std::string& path,
                                              std::function<void()> callback) {
    if (path.empty() || !videoPlayer) {
        return;
    }
    isFinishedPlaying = false;
    if (callback) {
        // A callback still waiting is wrapped, not dropped: both run at the next end, the older
        // one first.
        auto previous = std::move(onFinishedPreviewVid);
        onFinishedPreviewVid = [previous, callback] {
            if (previous) {
                previous();
            }
            callback();
        };
    }
    currentURLPath = path;
    videoPlayer->audioRoute = AudioRoute::Engine;
    videoPlayer->SetLoop(false);
    // The listener is added once and serves later playbacks too; a second one would handle each
    // event twice.
    if (!listening_) {
        listening_ = true;
        Ref<PreviewRecordVideo> self(this);
        videoPlayer->events().AddListener([self](MediaPlayer&, VideoEvent event, VideoErrorCode) {
            if (self) {
                self->OnPlayerEvent(event);
            }
        });
    }
    if (screen) {
        screen->texture = videoPlayer->texture();
        screen->gameObject().SetActive(true);
    }
    videoPlayer->OpenMedia(path, true);
    Trace::Emit("preview_playing", {{"path", path}});
}

void PreviewRecordVideo::OnPlayerEvent(VideoEvent event) {
    if (event != VideoEvent::FinishedPlaying || currentURLPath.empty()) {
        return;
    }
    if (onFinishedPreviewVid) {
        // The callback is taken out of the member first, so one that it registers while running is
        // kept.
        auto callback = std::move(onFinishedPreviewVid);
        onFinishedPreviewVid = nullptr;
        callback();
    }
    currentURLPath.clear();
}

void PreviewRecordVideo::StopVideoFromURLPath() {
    if (screen) {
        screen->gameObject().SetActive(false);
    }
    isFinishedPlaying = true;
    if (videoPlayer) {
        videoPlayer->Stop();
        videoPlayer->CloseMedia();
    }
}

void PreviewRecordVideo::StopPreviewVideo() {
    if (_videoPlayer.get()) {
        isFinishedPlaying = true;
        _videoPlayer.get()->Stop();
    }
}

} // namespace lumora
