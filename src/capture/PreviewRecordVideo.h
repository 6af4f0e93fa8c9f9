#pragma once

#include <functional>
#include <string>

#include "context/CaptureRoad.h"
#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"
#include "platform/video/MediaPlayer.h"

namespace lumora {

// Plays a finished recording in the recorder's preview panel through the video player: its
// picture on `screen` while it plays, its sound straight to the output.
class PreviewRecordVideo : public Component {
public:
    std::string currentURLPath;
    static inline ClassValue<Ref<MediaPlayer>> _videoPlayer{};
    Ref<RawImage> screen; // where the preview is drawn (over the AR view)
    static inline ClassValue<bool>& isFinishedPlaying = CaptureRoad::previewFinishedPlaying;
    Ref<MediaPlayer> videoPlayer;
    std::function<void()> onFinishedPreviewVid;

    void PlayVideoFromURLPath(const std::string& path, std::function<void()> callback = {});
    void StopVideoFromURLPath();
    static void StopPreviewVideo();

    std::string GetTypeName() const override { return "PreviewRecordVideo"; }

protected:
    void Start() override;

private:
    void OnPlayerEvent(VideoEvent event);
    bool listening_ = false;
};

} // namespace lumora
