#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/engine/Color.h"
#include "platform/engine/Rendering.h"

namespace lumora::test {

// What the pictures of a generated clip show.
enum class TestPicture {
    Moving,        // a gradient that shifts every frame
    FrameNumber,   // the frame's index as ten black or white bars, most significant bit left
    AlphaPackedLR, // colour on the left half; on the right half the alpha: a white centre block
};

// What the sound of a generated clip holds.
enum class TestSound {
    Tone,      // a steady tone of toneHz at half scale
    TimeMarks, // silence but for a burst every kMarkInterval seconds of media time, whose pitch
               // names the mark's index modulo 4
};

inline constexpr double kMarkInterval = 0.5;
inline constexpr double kMarkLength = 0.02;
inline constexpr double kMarkPitches[4] = {1000.0, 1500.0, 2000.0, 2500.0};

struct TestClipSpec {
    TestPicture picture = TestPicture::FrameNumber;
    int width = 160; // for AlphaPackedLR: the whole frame, both halves
    int height = 96;
    int fps = 25;
    int frames = 50;
    int keyframeInterval = 25;
    bool video = true; // false: a sound-only file, `frames` still giving its length
    bool audio = true;
    int audioRate = 44100;
    int audioChannels = 2;
    double toneHz = 440.0;
    TestSound sound = TestSound::Tone;
};

// The sample of a TimeMarks sound at `seconds` of media time.
float TimeMarkSample(double seconds);

struct TimeMark {
    double at = 0.0; // seconds from the start of the sound
    int code = -1;   // the mark's index modulo 4, -1 when the pitch is not one of the four
};

// Finds the starts of the marks in interleaved sound (its first channel): a burst that follows
// at least a tenth of a second of near silence.
std::vector<TimeMark> FindTimeMarks(const std::vector<float>& interleaved, int channels,
                                    int sampleRate);

// Colour of the left half of AlphaPackedLR pictures.
inline constexpr Color32 kPackedColour{230, 40, 40, 255};

// Writes an H.264 (with AAC sound) MP4 file with the project's encoder settings; throws
// std::runtime_error on failure.
void WriteTestClip(const std::string& path, const TestClipSpec& spec);

// Reads the FrameNumber bars back from a decoded picture (rows bottom to top); -1 when the
// bars cannot be read.
int ReadFrameNumber(const Texture2D& picture);

// The clips most tests share, written once per test program into a temporary folder.
struct TestMediaLibrary {
    std::string folder;
    std::string plain;     // Moving, 2 s with a 440 Hz tone at 44.1 kHz
    std::string timecoded; // FrameNumber, 2 s at 25 fps with sound, a key frame every second
    std::string alpha;     // AlphaPackedLR, 1 s, no sound
    TestClipSpec plainSpec;
    TestClipSpec timecodedSpec;
    TestClipSpec alphaSpec;

    static const TestMediaLibrary& Get();
};

} // namespace lumora::test
