#pragma once

#include <string>

namespace lumora {

// What an FFmpeg library's negative return code means, in its own words ("Invalid data found
// when processing input"); for the reasons the video, sound and recording code reports.
std::string FfmpegErrorText(int code);

} // namespace lumora
