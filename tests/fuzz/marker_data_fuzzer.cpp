// Builds a marker record from arbitrary bytes, as if they were a backend answer. Every input
// must either build a record or end in the reader's or the record's defined failure; any other
// exception, a crash, a hang or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "data/MarkerData.h"
#include "data/ObjectParser.h"
#include "data/VideoRandomizer.h"
#include "platform/engine/Application.h"
#include "platform/engine/Culture.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Random.h"
#include "platform/json/Json.h"

using namespace lumora;

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    Culture::SetCurrent(Culture::Invariant());
    Debug::SetEchoToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    JsonDictionary answer;
    try {
        answer = Json::ParseObject(text);
    } catch (const JsonException&) {
        return 0;
    }
    // What the reader accepts must survive being written back and read again unchanged.
    if (Json::ParseObject(Json::Write(answer)) != answer) {
        __builtin_trap();
    }
    for (const auto platform : {DevicePlatform::DevelopmentHost, DevicePlatform::IOS}) {
        Application::SetPlatform(platform);
        Random::InitState(0);
        try {
            MarkerData record(answer, "fuzz");
            for (auto& videoSet : record.MarkerVideoSetDataList) {
                if (!VideoRandomizer::GetOneRandomizedVideoURL(videoSet.GetVideoURLPairs())) {
                    __builtin_trap(); // a playlist in the record always holds a video
                }
            }
        } catch (const ObjectParseException&) {
        }
    }
    return 0;
}
