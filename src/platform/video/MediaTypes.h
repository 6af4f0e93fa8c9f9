#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// What a media player reports through its event channel, always on the main thread during the
// frame's Pump phase.
enum class VideoEvent {
    ReadyToPlay,       // opened and probed: duration, size and tracks are known
    Started,           // playback went from stopped or paused to playing
    FirstFrameReady,   // the first picture of the opened media is in the texture
    FinishedPlaying,   // the end of the media was reached (with looping: each loop point)
    Closing,           // the open media is being closed
    Error,             // opening or decoding failed; the code says which
    Stalled,           // playback ran out of decoded pictures and holds its clock
    Unstalled,         // pictures arrived again after a stall
    ResolutionChanged, // the picture size changed (also from nothing to the first size)
    StartedBuffering,  // a streamed source is loading before it can show a picture
    FinishedBuffering, // the streamed source shows its first picture
    StartedSeeking,
    FinishedSeeking,
};

std::string_view ToString(VideoEvent event);

enum class VideoErrorCode : int {
    None = 0,
    LoadFailed = 100,   // the source could not be opened, or holds nothing playable
    DecodeFailed = 200, // reading or decoding failed during playback
};

// How transparency is carried by a file that cannot hold an alpha channel of its own.
enum class AlphaPacking { None, LeftRight };
// Stereo pictures packed into one frame; reported for stereo renderers, ignored by mono views.
enum class StereoPacking { None, LeftRight, TopBottom };

// Hints about the picture. Used when the file does not declare its own.
struct MediaHints {
    bool transparent = false;
    AlphaPacking alphaPacking = AlphaPacking::None;
    StereoPacking stereoPacking = StereoPacking::None;
    friend bool operator==(const MediaHints&, const MediaHints&) = default;
};

struct TimeRange {
    double start = 0.0;
    double duration = 0.0;
    double end() const { return start + duration; }
    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

// Where the player's sound goes: into the engine's audio through an AudioOutput, or nowhere
// (the sound track is then not decoded at all).
enum class AudioRoute { Engine, Off };

// A source the players accept: a local file or an http(s) address. Anything with another
// scheme is refused, so a source text can never reach other protocols of the decoder.
struct MediaSource {
    enum class Kind { File, Url };
    Kind kind = Kind::File;
    std::string location; // absolute path, or the URL as given

    static std::optional<MediaSource> Parse(const std::string& pathOrUrl);
};

} // namespace lumora
