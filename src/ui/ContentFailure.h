#pragma once

#include <string>

#include "platform/engine/ClassValue.h"

namespace lumora {

// Why a recognised marker shows nothing: said to the person on the main screen's status line
// for a few seconds and traced as content_failed, instead of an empty view.
class ContentFailure {
public:
    enum class Kind {
        None,
        NoAnswer,       // the backend did not answer the marker's post
        NoRecord,       // the backend has no record for the marker
        UnusableRecord, // a record the app cannot use (unreadable, unknown type)
        DownloadFailed, // the content's file could not be downloaded
        VideoFailed,    // the video would not open or play
        BundleFailed,   // the model's bundle could not be loaded
    };
    // How long the status line says it.
    static constexpr double kShowSeconds = 6.0;

    static void Report(Kind kind, const std::string& marker, const std::string& reason);
    // A new marker road starts: what failed before is no longer said.
    static void Clear() { kind_ = Kind::None; }
    // The failure the status line shows now: None once kShowSeconds have passed.
    static Kind Shown();
    // The last failure, however long ago, and its marker and reason.
    static Kind Latest() { return kind_.get(); }
    static const std::string& marker() { return marker_.get(); }
    static const std::string& reason() { return reason_.get(); }
    static std::string KindName(Kind kind);

private:
    static inline ClassValue<Kind> kind_{Kind::None};
    static inline ClassValue<std::string> marker_{std::string{}};
    static inline ClassValue<std::string> reason_{std::string{}};
    static inline ClassValue<double> reportedAt_{0.0};
};

} // namespace lumora
