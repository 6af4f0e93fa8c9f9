#include <algorithm>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "TrackerSetup.h"

namespace lumora::test {
namespace {

struct OptionCase {
    std::vector<std::string> args;
    std::string tracker;
    const char* problem; // part of the complaint; empty: accepted
};

class TrackerOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(TrackerOptionsTest, CommandLinesChooseTheTrackerOrSayWhatIsMissing) {
    CLI::App cli;
    app::TrackerOptions options;
    app::AddTrackerOptions(cli, options);
    std::vector<std::string> args = GetParam().args;
    std::reverse(args.begin(), args.end()); // CLI11 takes them last first
    std::string problem;
    try {
        cli.parse(args);
        problem = app::CheckTrackerOptions(options);
    } catch (const CLI::ParseError& error) {
        problem = error.what();
    }
    if (std::string(GetParam().problem).empty()) {
        EXPECT_EQ(problem, "");
        EXPECT_EQ(options.tracker, GetParam().tracker);
    } else {
        EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrackerOptionsTest,
    ::testing::Values(OptionCase{{}, "scripted", ""},
                      OptionCase{{"--tracker", "vision", "--camera", "synthetic"}, "vision", ""},
                      OptionCase{{"--tracker", "vision", "--camera", "/dev/video0"}, "vision", ""},
                      OptionCase{{"--tracker", "vision"}, "", "needs --camera"},
                      OptionCase{{"--camera", "synthetic"}, "", "add --tracker vision"},
                      OptionCase{{"--tracker", "magic"}, "", "magic"}));

} // namespace
} // namespace lumora::test
