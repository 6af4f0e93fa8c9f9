/*
 * Checks how a dialog's message is fitted between its panel's edge and its buttons, using computed
 * rectangles and text rather than drawn pixels. DialogView::Layout settles the panel, the boxes
 * and the text to show; the tests then lay that text out again with the same style and box, to
 * prove that the second pass drops nothing further. Long messages run as parameterized cases over
 * several screen shapes, and a short one with markup runs alone.
 */
#include <string>

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "platform/device/NativeDialog.h"
#include "platform/render/DialogView.h"
#include "platform/render/TextLayout.h"

namespace lumora::test {
namespace {

// U+2026 in UTF-8: one character but three bytes, so the sizes and substr calls below count bytes.
const std::string kEllipsis = "\xe2\x80\xa6";

// The name becomes the suffix of the test's name, so it has to be unique and made of letters,
// digits or underscores.
struct LongTextCase {
    const char* name;
    std::string message;
    int width;
    int height;
};

class DialogViewTest : public EngineTest, public ::testing::WithParamInterface<LongTextCase> {};

// A dialog's text stays inside its box, above the buttons, however long it is.
TEST_P(DialogViewTest, LongTextIsCutWithAnEllipsisInsideItsBox) {
    const LongTextCase& c = GetParam();
    FontLibrary& fonts = FontLibrary::Shared();
    ASSERT_TRUE(fonts.ok());
    DialogInfo dialog;
    dialog.title = "Detect QR code";
    dialog.message = c.message;
    dialog.buttons = {"Cancel", "Go to link"};
    const DialogView view = DialogView::Layout(dialog, c.width, c.height, fonts);

    // The panel may take nine tenths of the screen height: 1152 of 1280, with half a unit for
    // rounding.
    EXPECT_LE(view.panel.height, c.height * 0.9f + 0.5f);
    EXPECT_GE(view.message.y, view.panel.y);
    for (const Rect& button : view.buttons) {
        EXPECT_GE(view.message.y, button.y + button.height) << "the text is above the buttons";
    }
    // This has to stop the test: with a shorter text the subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(view.messageText.size(), kEllipsis.size());
    EXPECT_EQ(view.messageText.substr(view.messageText.size() - kEllipsis.size()), kEllipsis);
    const std::string kept = view.messageText.substr(0, view.messageText.size() - kEllipsis.size());
    // Searching backwards from position 0 can match only there, so 0 means that the kept text is a
    // prefix of the message.
    EXPECT_EQ(c.message.rfind(kept, 0), 0u) << "a start of the text";
    EXPECT_GT(kept.size(), 20u) << "as much as fits is kept";
    // Drawn in its box, every glyph of it sits inside the box.
    const TextLayoutResult drawn = fonts.Layout(view.messageText, view.messageStyle, view.message);
    EXPECT_EQ(drawn.plainText, view.messageText);
    EXPECT_LE(drawn.lineHeight * static_cast<float>(drawn.lineCount), view.message.height + 0.5f);
    // Measure gets a width but no height limit, so equal heights mean that the box cut off no
    // line.
    EXPECT_EQ(fonts.Measure(view.messageText, view.messageStyle, view.message.width).y,
              drawn.lineHeight * static_cast<float>(drawn.lineCount))
        << "no line of the cut text is dropped";
}

// An address has no spaces to wrap at. Each segment carries the length reached so far, 24 and then
// 34, so the segments differ; the overshoot is trimmed to exactly 2900 bytes.
std::string LongAddress() {
    std::string url = "https://www.example.com/";
    while (url.size() < 2900) {
        url += "segment" + std::to_string(url.size()) + "/";
    }
    return url.substr(0, 2900);
}

std::string LongWords() {
    std::string text;
    while (text.size() < 2900) {
        text += "words of a long plain text ";
    }
    return text;
}

// Here line breaks, not wrapping, use up the height.
std::string ManyLines() {
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text += "line " + std::to_string(i) + "\n";
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DialogViewTest,
    ::testing::Values(LongTextCase{"AddressPortrait", LongAddress(), 720, 1280},
                      LongTextCase{"AddressSmallPhone", LongAddress(), 360, 640},
                      LongTextCase{"AddressLandscape", LongAddress(), 1920, 1080},
                      LongTextCase{"WordsPortrait", LongWords(), 720, 1280},
                      LongTextCase{"ManyLines", ManyLines(), 720, 1280}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, ShortDialogTextIsShownWholeAndAsPlainText) {
    FontLibrary& fonts = FontLibrary::Shared();
    DialogInfo dialog;
    dialog.title = "Detect QR code";
    dialog.message = "<size=300><color=#ff0000>https://example.com</color></size>";
    dialog.buttons = {"Cancel", "Go to link"};
    const DialogView view = DialogView::Layout(dialog, 720, 1280, fonts);
    EXPECT_EQ(view.messageText, dialog.message);
    // The tags of a code's text are shown, not obeyed: the text stays its plain size.
    const TextLayoutResult drawn = fonts.Layout(view.messageText, view.messageStyle, view.message);
    EXPECT_EQ(drawn.plainText, dialog.message);
    // Had the size tag of 300 been obeyed, a single line would already be taller than this.
    EXPECT_LT(view.message.height, 200.0f);
}

} // namespace
} // namespace lumora::test
