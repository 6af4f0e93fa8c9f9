#pragma once

namespace lumora {

// Tracking status of a target, as every tracker reports it.
enum class TrackingStatus {
    NoPose = 0,          // not in view
    Limited = 1,         // a pose, but of too little quality to show content on
    Detected = 2,        // found in this frame
    Tracked = 3,         // followed from frame to frame
    ExtendedTracked = 4, // followed while most of the picture is outside the view
};

// The statuses the application treats as "found".
inline bool IsFoundStatus(TrackingStatus s) {
    return s == TrackingStatus::Detected || s == TrackingStatus::Tracked ||
           s == TrackingStatus::ExtendedTracked;
}

// The status's name in traces and scenarios.
inline const char* TrackingStatusName(TrackingStatus status) {
    switch (status) {
    case TrackingStatus::NoPose:
        return "no_pose";
    case TrackingStatus::Limited:
        return "limited";
    case TrackingStatus::Detected:
        return "detected";
    case TrackingStatus::Tracked:
        return "tracked";
    case TrackingStatus::ExtendedTracked:
        return "extended_tracked";
    }
    return "unknown";
}

} // namespace lumora
