#pragma once

#include "platform/engine/ClassValue.h"
#include "platform/engine/Ref.h"

namespace lumora {

// The screen recorder as the areas below it reach it (the marker pipeline, the content lock):
// whether a recording runs, and stopping one. Played by the loaded scene's recorder, which
// takes the slot when it wakes.
class IScreenRecorder {
public:
    virtual ~IScreenRecorder() = default;
    virtual void StopRecord(bool showPreview) = 0;
    virtual void SaveCurrentVideo() = 0;
};

struct CaptureRoad {
    static inline ClassValue<Ref<IScreenRecorder>> recorder{};
    // True from the start of a recording until its file is finished.
    static inline ClassValue<bool> IsRecording{false};
    // False while a finished recording's preview plays.
    static inline ClassValue<bool> previewFinishedPlaying{true};
};

} // namespace lumora
