/*
 * Describes FFmpeg return codes through a zeroed stack buffer copied into the string.
 */
#include "platform/media/FfmpegError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace lumora {

std::string FfmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace lumora
