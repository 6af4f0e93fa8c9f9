/*
 * Parses short command lines with the app's checks for run length and backend address attached to
 * two local options, and compares the outcome with a table. A refusal has to say what was expected
 * and repeat the value it refused.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "ViewerOptions.h"

namespace lumora::test {
namespace {

struct OptionCase {
    std::vector<std::string> args;
    bool accepted;
};

class ViewerOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ViewerOptionsTest, RunLengthAndBackendAreCheckedBeforeAnythingStarts) {
    CLI::App cli;
    double seconds = 120.0;
    std::string backend;
    cli.add_option("--seconds", seconds)->check(app::RunSeconds());
    cli.add_option("--backend", backend)->check(app::WebAddress());
    std::vector<std::string> args = GetParam().args;
    std::reverse(args.begin(), args.end()); // CLI11 takes them last first
    std::string problem;
    try {
        cli.parse(args);
    } catch (const CLI::ParseError& error) {
        problem = error.what();
    }
    if (GetParam().accepted) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find("expected"), std::string::npos) << problem;
        // Only the copy was reversed, so the last element here is still the option's value. For
        // the empty address this search finds a match at once, and the line above alone decides.
        EXPECT_NE(problem.find(GetParam().args.back()), std::string::npos) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ViewerOptionsTest,
    ::testing::Values(
        OptionCase{{"--seconds", "0"}, true}, OptionCase{{"--seconds", "2.5"}, true},
        OptionCase{{"--seconds", "-1"}, false}, OptionCase{{"--seconds", "-0.5"}, false},
        OptionCase{{"--seconds", "nan"}, false}, OptionCase{{"--seconds", "inf"}, false},
        OptionCase{{"--seconds", "1e400"}, false}, OptionCase{{"--seconds", "10s"}, false},
        OptionCase{{"--backend", "http://127.0.0.1:8080"}, true},
        OptionCase{{"--backend", "https://cms.example/api/"}, true},
        OptionCase{{"--backend", "HTTPS://cms.example"}, true},
        OptionCase{{"--backend", "ftp://cms.example"}, false},
        OptionCase{{"--backend", "file:///etc/passwd"}, false},
        OptionCase{{"--backend", "cms.example"}, false},
        OptionCase{{"--backend", "http://"}, false}, OptionCase{{"--backend", ""}, false}));

} // namespace
} // namespace lumora::test
