/*
 * Exercises the parts of the engine that keep state on the device or depend on it: saved
 * preferences, regional number and date formats, platform hooks and folders, and the seeded
 * generator. Tests on the engine fixture call StartRuntime to end the current run and begin
 * another, which separates what was written to disk from what lived only in memory. The culture
 * tests are table driven: each row names a culture, ByName builds it, and the result is compared
 * with the row's expectation.
 */
#include <filesystem>
#include <fstream>

#include "EngineFixture.h"
#include "platform/engine/Application.h"
#include "platform/engine/Culture.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Preferences.h"
#include "platform/engine/Random.h"

namespace lumora::test {
namespace {

class PreferencesTest : public EngineTest {};

TEST_F(PreferencesTest, ValuesSurviveARestartByType) {
    Preferences::SetInt("Cache_Content", 2);
    Preferences::SetFloat("ZoomSpeed", 0.25f);
    Preferences::SetString("Language", "th");
    Preferences::Save();
    // The restart makes the reads below come from the saved file instead of values still held in
    // memory.
    StartRuntime();
    EXPECT_EQ(Preferences::GetInt("Cache_Content"), 2);
    EXPECT_FLOAT_EQ(Preferences::GetFloat("ZoomSpeed"), 0.25f);
    EXPECT_EQ(Preferences::GetString("Language"), "th");
    // A key of another type reads as the caller's default.
    EXPECT_EQ(Preferences::GetInt("ZoomSpeed", -1), -1);
    EXPECT_EQ(Preferences::GetInt("Missing", 7), 7);
    EXPECT_TRUE(Preferences::HasKey("Language"));
}

TEST_F(PreferencesTest, EndOfRunSavesAndNoTemporaryIsLeftBehind) {
    Preferences::SetInt("DragX", 1);
    StartRuntime(); // the previous run saved on its way out
    EXPECT_EQ(Preferences::GetInt("DragX"), 1);
    EXPECT_TRUE(std::filesystem::exists(Preferences::FilePath()));
    EXPECT_FALSE(std::filesystem::exists(Preferences::FilePath() + ".tmp"));
}

TEST_F(PreferencesTest, CorruptFileReadsAsEmptyWithALogLine) {
    Preferences::SetInt("DragY", 1);
    Preferences::Save();
    const std::string path = Preferences::FilePath();
    // The run has to end before the file is overwritten. A run saves on its way out, so stopping
    // it afterwards would replace the broken text with good data.
    StopRuntime();
    // The JSON breaks off in the middle of a key, like a write that was cut short. The temporary
    // stream closes at the end of this statement, so the text is in the file before the next run
    // reads it.
    std::ofstream(path, std::ios::trunc) << "{\"DragY\": {\"type\": \"int\", \"val";
    StartRuntime();
    EXPECT_FALSE(Preferences::HasKey("DragY"));
    EXPECT_TRUE(Debug::HistoryContains("is corrupt"));
    // The app goes on and the next save replaces the broken file.
    Preferences::SetInt("DragY", 0);
    Preferences::Save();
    StartRuntime();
    // The stored value is 0, so HasKey is what tells a saved zero from a missing key.
    EXPECT_TRUE(Preferences::HasKey("DragY"));
}

// ---- regional formats ----

Culture German() {
    // Point and comma swap roles compared with the US culture, so mixing up the two separators
    // shows in the results.
    Culture c;
    c.name = "de-DE";
    c.decimalSeparator = ",";
    c.groupSeparator = ".";
    c.shortDatePattern = "dd.MM.yyyy";
    c.longTimePattern = "HH:mm:ss";
    return c;
}

// The separators keep the defaults of Culture, which the table below shows to be "." for decimals
// and "," for groups.
Culture UnitedStates() {
    Culture c;
    c.name = "en-US";
    c.shortDatePattern = "M/d/yyyy";
    c.longTimePattern = "h:mm:ss tt";
    return c;
}

struct FormatCase {
    const char* culture;
    double value;
    const char* format;
    const char* expected;
};

// Any name other than "de" or "us" gives the invariant culture, so a misspelt name in a table is
// not reported here.
Culture ByName(const std::string& name) {
    return name == "de" ? German() : name == "us" ? UnitedStates() : Culture::Invariant();
}

class CultureFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CultureFormatTest, FormatsUnderTheCulture) {
    const auto& p = GetParam();
    EXPECT_EQ(ByName(p.culture).Format(p.value, p.format), p.expected);
}

// In "0,0" the comma asks for grouping and the two zeros for at least two digits, so 1023 gives
// "1,023" and 5 gives "05". A value that rounds to zero loses its sign: -0.001 under "0.00" gives
// "0.00".
INSTANTIATE_TEST_SUITE_P(
    Table, CultureFormatTest,
    ::testing::Values(
        FormatCase{"us", 42.6, "N0", "43"}, FormatCase{"us", 1234567.4, "N0", "1,234,567"},
        FormatCase{"de", 1234567.4, "N0", "1.234.567"},
        FormatCase{"us", 2.5, "N0", "3"}, // away from zero, as number formats round
        FormatCase{"us", 3.14159, "0.00", "3.14"}, FormatCase{"de", 3.14159, "0.00", "3,14"},
        FormatCase{"de", 1023.0, "0.0", "1023,0"}, FormatCase{"us", 1023.0, "0,0", "1,023"},
        FormatCase{"de", 1023.0, "0,0", "1.023"}, FormatCase{"us", 5.0, "0,0", "05"},
        FormatCase{"us", 7.0, "00", "07"}, FormatCase{"us", 7.0, "0#", "7"},
        FormatCase{"us", 42.0, "0#", "42"}, FormatCase{"us", -0.001, "0.00", "0.00"},
        FormatCase{"us", -12.345, "0.00", "-12.35"}));

// For rows with ok false the value is only filler, since the test compares it just when parsing
// should succeed.
struct ParseCase {
    const char* culture;
    const char* text;
    bool ok;
    double value;
};

class CultureParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CultureParseTest, ParsesOnlyNumbersWrittenInTheCulture) {
    const auto& p = GetParam();
    const auto parsed = ByName(p.culture).ParseDouble(p.text);
    // ASSERT ends the test on a mismatch, so an empty optional is never dereferenced below.
    ASSERT_EQ(parsed.has_value(), p.ok) << p.text;
    if (p.ok) {
        EXPECT_DOUBLE_EQ(*parsed, p.value);
    }
}

// The whole text must form a number: "1.5x" and "1e" fail although they begin with one, while
// spaces around " -2e3 " are accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, CultureParseTest,
    ::testing::Values(ParseCase{"us", "1.5", true, 1.5}, ParseCase{"de", "1,5", true, 1.5},
                      ParseCase{"de", "1.5", true, 15}, // "." groups digits there
                      ParseCase{"us", "1,234.5", true, 1234.5},
                      ParseCase{"us", " -2e3 ", true, -2000}, ParseCase{"us", "abc", false, 0},
                      ParseCase{"us", "", false, 0}, ParseCase{"us", "1.5x", false, 0},
                      ParseCase{"us", "1e", false, 0}));

TEST(CultureTest, IntegersAndDates) {
    const Culture us = UnitedStates();
    EXPECT_EQ(us.ParseInteger("1,024").value_or(-1), 1024);
    EXPECT_FALSE(us.ParseInteger("1.5"));
    EXPECT_FALSE(us.ParseInteger("99999999999999999999"));
    // This is 2^53 + 1, the first positive integer a double cannot hold; a detour through double
    // would return a neighbouring value.
    EXPECT_EQ(us.ParseInteger("9007199254740993").value_or(0), 9007199254740993LL);
    // Day and month differ, so swapping them would show. Hour 14 becomes 2 PM with "h" and "tt"
    // but stays 14 with "HH".
    const DateTime moment{2026, 3, 7, 14, 5, 9};
    EXPECT_EQ(us.FormatGeneral(moment), "3/7/2026 2:05:09 PM");
    EXPECT_EQ(German().FormatGeneral(moment), "07.03.2026 14:05:09");
    EXPECT_EQ(Culture::Invariant().FormatGeneral(moment), "03/07/2026 14:05:09");
    EXPECT_EQ(us.FormatDate(moment, "yyyyMMdd_HHmmss"), "20260307_140509");
}

// ---- application, device, generator ----

TEST_F(EngineTest, OpenUrlAndQuitGoThroughThePlatformHooks) {
    std::string opened;
    bool quit = false;
    Application::SetPlatformHooks(
        {[&](const std::string& url) { opened = url; }, [&] { quit = true; }});
    Application::OpenURL("https://example.org/page");
    Application::Quit();
    EXPECT_EQ(opened, "https://example.org/page");
    EXPECT_TRUE(quit);
    // The new run also drops the hooks set above, which refer to local variables of this test.
    StartRuntime();
    Application::Quit(); // default hook: the run ends
    EXPECT_TRUE(runtime->quitRequested());
}

TEST_F(EngineTest, DesktopTakesTheAndroidBranchAndFoldersAreTheRunsOwn) {
    EXPECT_EQ(Application::platform(), DevicePlatform::DevelopmentHost);
    EXPECT_TRUE(Application::UsesAndroidBranch());
    Application::SetPlatform(DevicePlatform::IOS);
    EXPECT_FALSE(Application::UsesAndroidBranch());
    EXPECT_EQ(Application::persistentDataPath(), (dir.path() / "data").string());
    EXPECT_TRUE(std::filesystem::is_directory(Application::temporaryCachePath()));
    SystemInfo::SetDeviceModel("Test Phone");
    // Platform and device model belong to one run, so the restart undoes both overrides.
    StartRuntime();
    EXPECT_EQ(Application::platform(), DevicePlatform::DevelopmentHost);
    EXPECT_NE(SystemInfo::deviceModel(), "Test Phone");
}

TEST(RandomTest, SeededGeneratorRepeats) {
    Random::InitState(1234);
    const float a = Random::Range(0.0f, 10.0f);
    const int b = Random::Range(0, 100);
    Random::InitState(1234);
    // The draws must repeat in the same order and with the same ranges as above, since each one
    // advances the generator. Exact float equality is right because equal state gives equal bits.
    EXPECT_EQ(Random::Range(0.0f, 10.0f), a);
    EXPECT_EQ(Random::Range(0, 100), b);
    EXPECT_EQ(Random::Range(5, 5), 5);
}

} // namespace
} // namespace lumora::test
