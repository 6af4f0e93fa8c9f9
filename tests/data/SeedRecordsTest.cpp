/*
 * Reads each file of the seed corpus as a JSON answer and checks that it becomes a MarkerData
 * record with a message.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "DataTestSupport.h"
#include "EngineFixture.h"
#include "data/MarkerData.h"

namespace lumora::test {
namespace {

class SeedRecordsTest : public EngineTest {
protected:
    // Numeric strings are read in the current regional format, so the culture is fixed here.
    CultureScope culture{Culture::Invariant()};
};

// The fuzzer's seed corpus holds real answers: each must build a complete record.
TEST_F(SeedRecordsTest, EverySeedAnswerBuildsARecord) {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(LUMORA_MARKER_DATA_CORPUS)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        SCOPED_TRACE(entry.path().filename().string());
        const MarkerData record(Json::ParseObject(text.str()), "seed");
        EXPECT_FALSE(record.Msg.empty());
        ++seeds;
    }
    // An empty directory would otherwise pass without checking anything.
    EXPECT_GT(seeds, 0);
}

} // namespace
} // namespace lumora::test
