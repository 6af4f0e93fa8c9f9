/*
 * Remembers the last content failure in class-wide fields and sends it to the log and the trace.
 * No timer runs: Shown compares the report's time with the clock whenever it is asked.
 */
#include "ui/ContentFailure.h"

#include "platform/engine/Debug.h"
#include "platform/engine/Time.h"
#include "platform/engine/Trace.h"

namespace lumora {

void ContentFailure::Report(Kind kind, const std::string& marker, const std::string& reason) {
    kind_ = kind;
    marker_ = marker;
    reason_ = reason;
    reportedAt_ = Time::timeAsDouble();
    Debug::LogWarning("Content of " + marker + " failed (" + KindName(kind) + "): " + reason);
    Trace::Emit("content_failed",
                {{"marker", marker}, {"what", KindName(kind)}, {"reason", reason}});
}

ContentFailure::Kind ContentFailure::Shown() {
    // A failure reported at 100.0 s is still shown at 106.0 s and gone at 106.1 s, while its
    // stored fields remain for Latest.
    if (kind_.get() == Kind::None || Time::timeAsDouble() - reportedAt_.get() > kShowSeconds) {
        return Kind::None;
    }
    return kind_.get();
}

// These names go into the log and the trace.
std::string ContentFailure::KindName(Kind kind) {
    switch (kind) {
    case Kind::None:
        return "none";
    case Kind::NoAnswer:
        return "no_answer";
    case Kind::NoRecord:
        return "no_record";
    case Kind::UnusableRecord:
        return "unusable_record";
    case Kind::DownloadFailed:
        return "download_failed";
    case Kind::VideoFailed:
        return "video_failed";
    case Kind::BundleFailed:
        return "bundle_failed";
    }
    return "none";
}

} // namespace lumora
