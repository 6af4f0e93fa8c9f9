/*
 * Checks text layout through the positions of its glyphs: Thai marks on their letters, line
 * breaks, alignment, truncation and rich text, and at the end the pixels of a rendered frame. Two
 * conventions carry the checks. The y axis points up, so later lines have smaller origins, and a
 * glyph's cluster is the byte offset of its text, which ties glyphs back to letters and word
 * breaks. Apart from the last test, they call the layout functions directly, without the render
 * fixture.
 */
#include <gtest/gtest.h>

#include "RenderFixture.h"
#include "platform/render/TextLayout.h"
#include "platform/render/TextLayoutBreaks.h"

namespace lumora::test {
namespace {

// The version check's update message.
const std::string kThaiMessage = "คุณสามารถอัพเดต Application เพื่อการใช้งานที่ดีที่สุด";

// Decodes the UTF-8 character that starts at byte i, which must be the first byte of a one-byte or
// three-byte sequence; the message holds no others. For its first letter, E0 B8 84, the parts are
// 0, 0x38 shifted to 0xE00, and 4, giving U+0E04.
std::uint32_t CodepointAt(const std::string& s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        return c;
    }
    // Thai letters are three bytes.
    return ((c & 0x0F) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3F);
}

// The Thai signs that take no width of their own: vowels above or below the letter, tone marks and
// similar signs. U+0E33 lies between the ranges and is left out because it also takes up room
// after the letter.
bool IsThaiMark(std::uint32_t cp) {
    return cp == 0x0E31 || (cp >= 0x0E34 && cp <= 0x0E3A) || (cp >= 0x0E47 && cp <= 0x0E4E);
}

// The edges of a glyph's bitmap in layout coordinates, with top greater than bottom.
struct Ink {
    float left, right, bottom, top;
};

// The bitmap's left and top are offsets from the glyph's origin, and its height is taken
// downwards. With an origin at y 50, a top of 20 and a height of 25, the ink spans 45 to 70. A
// bitmap of zero width gives right equal to left.
Ink InkOf(FontLibrary& fonts, const PositionedGlyph& g) {
    GlyphBitmap bitmap;
    EXPECT_TRUE(fonts.Rasterize(g.font, g.glyph, g.pixelSize, g.italic, bitmap));
    const float x = g.origin.x + static_cast<float>(bitmap.left);
    const float top = g.origin.y + static_cast<float>(bitmap.top);
    return {x, x + static_cast<float>(bitmap.width), top - static_cast<float>(bitmap.height), top};
}

TEST(TextLayoutTest, ThaiMarksSitOnTheirBaseLetters) {
    FontLibrary& fonts = FontLibrary::Shared();
    ASSERT_TRUE(fonts.ok());
    TextStyle style;
    style.fontSize = 32;
    style.alignment = TextAnchor::UpperLeft;
    // Overflow keeps the message on one line, so no wrapping disturbs the clusters.
    style.horizontalOverflow = HorizontalWrapMode::Overflow;
    const TextLayoutResult layout = fonts.Layout(kThaiMessage, style, Rect{0, 0, 2000, 100});
    EXPECT_EQ(layout.missingGlyphs, 0) << "every character has a glyph, none shows as a box";
    for (const PositionedGlyph& g : layout.glyphs) {
        EXPECT_NE(g.glyph, 0u);
    }
    int marksChecked = 0;
    // Each mark belongs to its base letter's cluster, drawn over (or under) that letter.
    for (std::size_t i = 0; i < layout.glyphs.size(); ++i) {
        const PositionedGlyph& base = layout.glyphs[i];
        // Only the first glyph of a cluster counts as the base; the others are visited by the
        // inner loop.
        if (i > 0 && layout.glyphs[i - 1].cluster == base.cluster) {
            continue;
        }
        const Ink baseInk = InkOf(fonts, base);
        // Marks follow their base with the same cluster value. For a base from 0 to 20, a mark
        // must have its bottom at 11 or higher, or its top at 9 or lower.
        for (std::size_t j = i + 1;
             j < layout.glyphs.size() && layout.glyphs[j].cluster == base.cluster; ++j) {
            const Ink markInk = InkOf(fonts, layout.glyphs[j]);
            // A glyph without ink has no extent to compare and is not counted.
            if (markInk.right <= markInk.left) {
                continue;
            }
            // Negative when the two do not meet. A base from 10 to 30 and a mark from 22 to 34
            // share 8 units, more than the 3.6 that a mark 12 wide needs.
            const float overlap =
                std::min(baseInk.right, markInk.right) - std::max(baseInk.left, markInk.left);
            EXPECT_GT(overlap, 0.3f * (markInk.right - markInk.left))
                << "cluster at byte " << base.cluster;
            // Above or below the letter, never beside it at the same height.
            EXPECT_TRUE(markInk.bottom >= baseInk.top - 0.45f * (baseInk.top - baseInk.bottom) ||
                        markInk.top <= baseInk.bottom + 0.45f * (baseInk.top - baseInk.bottom))
                << "cluster at byte " << base.cluster;
            ++marksChecked;
        }
    }
    // The message's eleven marks, the stacked vowel-and-tone pairs included.
    EXPECT_EQ(marksChecked, 11);
    // And the marks are glyphs of the Thai face's clusters, not loose after their letters.
    int thaiMarksInText = 0;
    // Steps by whole characters, one byte for ASCII and three for Thai, as CodepointAt needs. The
    // count must match the marks checked above, so a mark split off into its own cluster would
    // show up here.
    for (std::size_t i = 0; i < kThaiMessage.size();) {
        const std::uint32_t cp = CodepointAt(kThaiMessage, i);
        thaiMarksInText += IsThaiMark(cp) ? 1 : 0;
        i += cp < 0x80 ? 1 : 3;
    }
    EXPECT_EQ(marksChecked, thaiMarksInText);
}

TEST(TextLayoutTest, WrapsAtSpacesAlignsAndTruncates) {
    FontLibrary& fonts = FontLibrary::Shared();
    TextStyle style;
    style.fontSize = 20;
    style.alignment = TextAnchor::UpperLeft;
    // The box spans 10 to 130 across and 10 to 210 up, which gives the edges used below.
    const Rect box{10, 10, 120, 200};
    const auto wrapped = fonts.Layout("alpha beta gamma delta epsilon", style, box);
    EXPECT_GE(wrapped.lineCount, 3);
    EXPECT_LE(wrapped.width, box.width);
    // Lines start at the left edge, the first below the top.
    EXPECT_NEAR(wrapped.glyphs.front().origin.x, 10.0f, 1.0f);
    EXPECT_LT(wrapped.glyphs.front().origin.y, 210.0f);
    EXPECT_GT(wrapped.glyphs.front().origin.y, 210.0f - 2.0f * static_cast<float>(style.fontSize));

    style.alignment = TextAnchor::LowerRight;
    const auto right = fonts.Layout("end", style, box);
    // A single right-aligned line starts its own width before the right edge, 10 + 120 = 130.
    EXPECT_NEAR(right.glyphs.front().origin.x + right.width, 130.0f, 1.5f);
    EXPECT_LT(right.glyphs.front().origin.y, 10.0f + right.lineHeight);

    // A box two lines tall keeps two whole lines; overflow keeps them all.
    style.alignment = TextAnchor::UpperLeft;
    // Room for 2.2 lines: the third would not fit whole, so it is dropped rather than shown in
    // part.
    const Rect shortBox{0, 0, 120, wrapped.lineHeight * 2.2f};
    EXPECT_EQ(fonts.Layout("alpha beta gamma delta epsilon", style, shortBox).lineCount, 2);
    style.verticalOverflow = VerticalWrapMode::Overflow;
    EXPECT_EQ(fonts.Layout("alpha beta gamma delta epsilon", style, shortBox).lineCount,
              wrapped.lineCount);
    // No wrapping: one line however wide.
    style.horizontalOverflow = HorizontalWrapMode::Overflow;
    // Vertical overflow is still on from above, so a count of one comes from not wrapping, not
    // from truncation.
    EXPECT_EQ(fonts.Layout("alpha beta gamma delta epsilon", style, shortBox).lineCount, 1);
    // Explicit line breaks.
    EXPECT_EQ(fonts.Layout("a\nb\n\nc", style, box).lineCount, 4);
}

// Thai sentences with their words marked by '|': the places where a line may start inside a
// run of Thai letters, and no others.
struct ThaiSentence {
    // A line start after a space is left unmarked, since ThaiWordBreaks does not report it.
    std::string marked;
};

const ThaiSentence kThaiSentences[] = {
    {"ออก|จาก|กล้อง"},
    {"เนื้อหา|บาง|รายการ|จะ|ค้าง|อยู่|บน|หน้า|จอ"},
    {"วิดีโอ|หรือ|โมเดล|สาม|มิติ|จะ|ปรากฏ|บน|ภาพ"},
    {"ใช้|ปุ่ม|ลูกศร|เลื่อน|ได้ และ|เปิด|ดู|อีก|ครั้ง|ได้|จาก|ประวัติ"},
    // Other scripts and spaces between the runs: only the Thai runs are broken into words.
    {"คุณ|สามารถ|อัพเดต Application เพื่อ|การ|ใช้งาน|ที่|ดี|ที่สุด"},
    {"สแกน|คิว|อาร์|โค้ด|ของ Lumora เพื่อ|เปิด|เนื้อหา"},
};

// The sentence without its marks, and the byte offsets of the marks in it.
std::pair<std::string, std::vector<std::size_t>> Unmark(const std::string& marked) {
    std::string plain;
    std::vector<std::size_t> breaks;
    // Going byte by byte is sound because an ASCII byte such as '|' cannot occur inside a longer
    // UTF-8 sequence. The first sentence, with words of three letters, gives breaks at 9 and 18.
    for (const char c : marked) {
        if (c == '|') {
            breaks.push_back(plain.size());
        } else {
            plain.push_back(c);
        }
    }
    return {plain, breaks};
}

TEST(TextLayoutTest, ThaiWordBreaksAreBetweenWords) {
    for (const ThaiSentence& sentence : kThaiSentences) {
        const auto [plain, breaks] = Unmark(sentence.marked);
        // Compares the whole lists, so a missing break, an extra one or a different order fails.
        EXPECT_EQ(ThaiWordBreaks(plain), breaks) << sentence.marked;
    }
    EXPECT_TRUE(ThaiWordBreaks("").empty());
    EXPECT_TRUE(ThaiWordBreaks("no Thai here").empty());
    EXPECT_TRUE(ThaiWordBreaks("จาก").empty()) << "one word has no break inside";
}

// The line starts of a layout: the byte of each line's first glyph.
std::vector<std::size_t> LineStarts(const TextLayoutResult& layout) {
    std::vector<std::size_t> starts;
    // Starts above any real baseline. A new line is a drop of more than one unit, so a raised mark
    // or a small shift does not begin one; the glyphs must come line by line from the top.
    float baseline = 1e9f;
    for (const PositionedGlyph& g : layout.glyphs) {
        if (g.origin.y < baseline - 1.0f || starts.empty()) {
            baseline = g.origin.y;
            starts.push_back(static_cast<std::size_t>(g.cluster));
        }
    }
    return starts;
}

TEST(TextLayoutTest, ThaiLinesBreakBetweenWordsAtEveryWidth) {
    FontLibrary& fonts = FontLibrary::Shared();
    ASSERT_TRUE(fonts.ok());
    // The how-to screen's third page, as it was split inside "จาก", and the sentences above.
    std::vector<std::string> texts = {
        "เนื้อหา|บาง|รายการ|จะ|ค้าง|อยู่|บน|หน้า|จอ|เมื่อ|มาร์ก|เกอร์|ออก|จาก|กล้อง "
        "ใช้|ปุ่ม|ลูกศร|เลื่อน|ได้ และ|เปิด|ดู|อีก|ครั้ง|ได้|จาก|ประวัติ"};
    for (const ThaiSentence& sentence : kThaiSentences) {
        texts.push_back(sentence.marked);
    }
    TextStyle style;
    style.fontSize = 24;
    style.alignment = TextAnchor::UpperLeft;
    style.verticalOverflow = VerticalWrapMode::Overflow;
    int wrapped = 0;
    for (const std::string& marked : texts) {
        auto [plain, allowed] = Unmark(marked);
        // After a space is a break as well.
        for (std::size_t k = 1; k < plain.size(); ++k) {
            // In a run of spaces only the first character after it qualifies.
            if (plain[k - 1] == ' ' && plain[k] != ' ') {
                allowed.push_back(k);
            }
        }
        // 78 widths for each of the seven texts, 546 layouts in all, so that the line end falls at
        // many different places within the words.
        for (float width = 160.0f; width <= 700.0f; width += 7.0f) {
            const TextLayoutResult layout = fonts.Layout(plain, style, Rect{0, 0, width, 2000});
            const std::vector<std::size_t> starts = LineStarts(layout);
            wrapped += starts.size() > 1 ? 1 : 0;
            // The first line is skipped: it starts where the text does, not at a break.
            for (std::size_t l = 1; l < starts.size(); ++l) {
                EXPECT_NE(std::find(allowed.begin(), allowed.end(), starts[l]), allowed.end())
                    << "width " << width << ": line " << l + 1 << " starts inside a word: \""
                    << plain.substr(starts[l]) << "\"";
            }
            EXPECT_LE(layout.width, width + 0.5f) << "width " << width;
        }
    }
    // Keeps the test from passing without checking anything, as it would if the texts fitted on
    // one line.
    EXPECT_GT(wrapped, 200) << "the texts wrap at most of these widths";
}

TEST(TextLayoutTest, RichTextColoursSpansAndKeepsUnknownTags) {
    FontLibrary& fonts = FontLibrary::Shared();
    TextStyle style;
    style.color = Color::white();
    const auto layout =
        fonts.Layout("<color=#FF0000>red</color> <b>bold</b> <u>x</u>", style, Rect{0, 0, 500, 50});
    // The colour and bold tags are consumed, while the unknown one stays as literal text.
    EXPECT_EQ(layout.plainText, "red bold <u>x</u>");
    ASSERT_FALSE(layout.glyphs.empty());
    EXPECT_EQ(layout.glyphs.front().color, Color::red());
    // The last glyph belongs to the literal tag, after the colour span closed, so it is back to
    // the style's white.
    EXPECT_EQ(layout.glyphs.back().color, Color::white());
    style.richText = false;
    EXPECT_EQ(fonts.Layout("<b>x</b>", style, Rect{0, 0, 500, 50}).plainText, "<b>x</b>");
}

TEST_F(RenderTest, ThaiTextInksInsideItsRectangle) {
    Screen::SetSize(256, 128);
    Canvas& canvas = MakeCanvas();
    auto& go = GameObject::Create("Message", &canvas.transform());
    Place(go, {16, 16, 224, 96});
    auto& text = go.AddComponent<Text>();
    text.text = kThaiMessage;
    text.fontSize = 18;
    text.color = Color::red();
    const Texture2D frame = Frame();
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            if (frame.GetPixel32(x, y).r > 60) {
                // The rectangle's far edges are 16 + 224 = 240 and 16 + 96 = 112. It leaves 16
                // pixels on every side, so the test holds whichever way the rows run.
                const bool in = x >= 16 && x < 240 && y >= 16 && y < 112;
                (in ? inside : outside)++;
            }
        }
    }
    // Without this, an empty frame would pass the check for ink outside.
    EXPECT_GT(inside, 600) << "the message shows";
    EXPECT_EQ(outside, 0) << "and stays inside its rectangle";
}

} // namespace
} // namespace lumora::test
