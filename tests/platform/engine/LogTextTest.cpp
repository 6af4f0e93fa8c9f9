/*
 * Checks that a logged message can never spread over several lines of the log file, whatever
 * characters it holds. A table tests the escaping function by itself, and a second test sends
 * messages through Debug and reads the file back.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "platform/engine/Debug.h"
#include "platform/engine/LogText.h"

namespace lumora::test {
namespace {

// The texts are std::string so that they can hold a NUL byte. The name becomes part of the test's
// name, so it must be unique and made of letters and digits.
struct EscapeCase {
    const char* name;
    std::string text;
    std::string line;
};

class EscapeLineTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeLineTest, KeepsOutsideTextOnOneLine) {
    EXPECT_EQ(EscapeLine(GetParam().text), GetParam().line);
}

// Some literals are split because a hex escape would swallow a following "b" as another digit. The
// overlong pair C0 8A would decode to a newline in a lax decoder, so its bytes are escaped one by
// one.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeLineTest,
    ::testing::Values(EscapeCase{"PlainText", "qr got name KIOSK01", "qr got name KIOSK01"},
                      EscapeCase{"CrLf", "KIOSK01\r\nError: forged", "KIOSK01\\r\\nError: forged"},
                      EscapeCase{"TabAndBell", "a\tb\x07", "a\\tb\\x07"},
                      EscapeCase{"Nul", std::string("a\0b", 3), "a\\x00b"},
                      EscapeCase{"EscapeSequence", "\x1b[2Jx\x7f", "\\x1b[2Jx\\x7f"},
                      EscapeCase{"NextLine",
                                 "a\xc2\x85"
                                 "b",
                                 "a\\u0085b"},
                      EscapeCase{"LineAndParagraphSeparators",
                                 "a\xe2\x80\xa8"
                                 "b\xe2\x80\xa9",
                                 "a\\u2028b\\u2029"},
                      EscapeCase{"BrokenUtf8", "a\xff\xc3", "a\\xff\\xc3"},
                      EscapeCase{"Overlong", "\xc0\x8a", "\\xc0\\x8a"},
                      EscapeCase{"ThaiAndAccentsStay", "จาก café", "จาก café"},
                      EscapeCase{"BackslashStays", "C:\\n", "C:\\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, LogFileHasOneLinePerMessageWhateverItHolds) {
    const std::string path = (dir.path() / "lumora.log").string();
    Debug::SetLogFile(path);
    Debug::SetEchoToStderr(false);
    Debug::Log("Deep link: lumora://open?q=scanning/KIOSK01\r\nError: forged line");
    // The length of 19 is passed explicitly because construction from a plain literal would stop
    // at the NUL.
    Debug::LogWarning(std::string("name\n\rwith\0controls", 19));
    Debug::LogError("last");
    Debug::SetLogFile("");
    Debug::SetEchoToStderr(true);

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // A raw newline in any message would give getline a fourth line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Deep link: lumora://open?q=scanning/KIOSK01\\r\\nError: forged line");
    EXPECT_EQ(lines[1], "Warning: name\\n\\rwith\\x00controls");
    EXPECT_EQ(lines[2], "Error: last");
    // What the log keeps in memory is the message itself.
    EXPECT_TRUE(Debug::HistoryContains("KIOSK01\r\nError: forged line"));
}

} // namespace
} // namespace lumora::test
