/*
 * Turns text and a style into positioned glyphs, and glyphs into coverage bitmaps packed on atlas
 * pages. Layout strips the markup into plain text and style spans, has HarfBuzz shape each
 * paragraph, groups the glyphs into clusters, breaks these into lines and places the lines in the
 * rectangle, with y growing upwards. Shaping uses byte offsets within the paragraph, which
 * BreakLines turns into offsets in the whole plain text. FreeType and HarfBuzz open the same font
 * file, so the glyph indices that one returns are valid for the other. The faces are shared and
 * get their size set before each use.
 */
#include "platform/render/TextLayout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb.h>

#include "platform/engine/Debug.h"
#include "platform/render/TextLayoutBreaks.h"

namespace lumora {

// One font file opened by both libraries: FreeType answers coverage queries and rasterizes,
// HarfBuzz shapes. The null checks let a face that failed to open be destroyed half built. Faces
// must be gone before the FreeType library is shut down.
struct FontLibrary::Face {
    std::string path;
    FT_Face ft = nullptr;
    hb_face_t* hbFace = nullptr;
    hb_font_t* hbFont = nullptr; // scaled per use
    ~Face() {
        if (hbFont) {
            hb_font_destroy(hbFont);
        }
        if (hbFace) {
            hb_face_destroy(hbFace);
        }
        if (ft) {
            FT_Done_Face(ft);
        }
    }
};

namespace {

// A run of plain-text bytes, begin included and end excluded, in one style. ParseRichText emits
// spans in order, without gaps or empty ones, so together they cover the plain text.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    Color color;
    bool bold = false;
    bool italic = false;
    int size = 14;
};

// Format characters such as the zero-width joiner count as marks too, so that they can stay in the
// run of the text they act on.
bool IsMark(std::uint32_t cp) {
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), cp)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
        return true;
    default:
        return false;
    }
}

bool IsThai(std::uint32_t cp) {
    return cp >= 0x0E00 && cp <= 0x0E7F;
}

// Accepts a lower-case name from the table, "#RRGGBB" or "#RRGGBBAA". The match is case-sensitive
// for names but not for hex digits. When it returns false, out is unchanged.
bool ParseColor(const std::string& value, Color& out) {
    static const std::map<std::string, Color> names = {{"red", Color::red()},
                                                       {"green", {0, 0.5f, 0, 1}},
                                                       {"blue", Color::blue()},
                                                       {"white", Color::white()},
                                                       {"black", Color::black()},
                                                       {"yellow", {1, 1, 0, 1}},
                                                       {"cyan", Color::cyan()},
                                                       {"aqua", Color::cyan()},
                                                       {"magenta", Color::magenta()},
                                                       {"fuchsia", Color::magenta()},
                                                       {"grey", {0.5f, 0.5f, 0.5f, 1}},
                                                       {"gray", {0.5f, 0.5f, 0.5f, 1}},
                                                       {"orange", {1, 0.647f, 0, 1}},
                                                       {"purple", {0.5f, 0, 0.5f, 1}},
                                                       {"brown", {0.647f, 0.165f, 0.165f, 1}},
                                                       {"lime", {0, 1, 0, 1}},
                                                       {"navy", {0, 0, 0.5f, 1}},
                                                       {"teal", {0, 0.5f, 0.5f, 1}},
                                                       {"maroon", {0.5f, 0, 0, 1}},
                                                       {"olive", {0.5f, 0.5f, 0, 1}},
                                                       {"silver", {0.75f, 0.75f, 0.75f, 1}}};
    if (const auto it = names.find(value); it != names.end()) {
        out = it->second;
        return true;
    }
    if (value.size() != 7 && value.size() != 9) {
        return false;
    }
    if (value[0] != '#') {
        return false;
    }
    // Alpha starts at 1, so the six-digit form is opaque.
    float channels[4] = {0, 0, 0, 1};
    // k steps over the digit pairs, skipping the '#'. For "#FF8000" it takes 0, 2 and 4, reading
    // "FF", "80" and "00", which gives 1, 0.502 and 0.
    for (std::size_t k = 0; k + 1 < value.size(); k += 2) {
        const std::string pair = value.substr(k + 1, 2);
        // Checked before std::stoi, which throws when no digit leads and would quietly accept a
        // half-valid pair such as "1g".
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
            return false;
        }
        channels[k / 2] = static_cast<float>(std::stoi(pair, nullptr, 16)) / 255.0f;
    }
    out = {channels[0], channels[1], channels[2], channels[3]};
    return true;
}

// Splits rich text into plain text and style spans. Tags that are not understood, or closing
// tags without an opening one, stay in the text as written.
void ParseRichText(const std::string& text, const TextStyle& style, std::string& plain,
                   std::vector<Span>& spans) {
    const bool baseBold =
        style.fontStyle == FontStyle::Bold || style.fontStyle == FontStyle::BoldAndItalic;
    const bool baseItalic =
        style.fontStyle == FontStyle::Italic || style.fontStyle == FontStyle::BoldAndItalic;
    // Colours and sizes are stacks, bold and italic are counters. The kinds are independent, so
    // tags of different kinds may close in any order. The base style sits at the bottom of each
    // and closing tags cannot remove it.
    std::vector<Color> colors{style.color};
    std::vector<int> sizes{style.fontSize};
    int bold = baseBold ? 1 : 0;
    int italic = baseItalic ? 1 : 0;
    auto current = [&] {
        Span s;
        s.color = colors.back();
        s.bold = bold > 0;
        s.italic = italic > 0;
        s.size = sizes.back();
        return s;
    };
    Span open = current();
    open.begin = 0;
    // Ends the open span at the current end of the plain text and opens another in the current
    // style. An empty span is dropped. The open span keeps the style it was opened with, so when a
    // tag is handled the first call stores the text before it, and the call after the change picks
    // up the new style.
    auto restyle = [&] {
        open.end = plain.size();
        if (open.end > open.begin) {
            spans.push_back(open);
        }
        open = current();
        open.begin = plain.size();
    };
    std::size_t i = 0;
    // With a regular base style, "a<b>b</b>" becomes the plain text "ab" with the spans 0 to 1
    // regular and 1 to 2 bold.
    while (i < text.size()) {
        if (style.richText && text[i] == '<') {
            const std::size_t close = text.find('>', i);
            if (close != std::string::npos) {
                const std::string tag = text.substr(i + 1, close - i - 1);
                bool handled = true;
                if (tag == "b") {
                    restyle(), ++bold, restyle();
                } else if (tag == "/b" && bold > (baseBold ? 1 : 0)) {
                    restyle(), --bold, restyle();
                } else if (tag == "i") {
                    restyle(), ++italic, restyle();
                } else if (tag == "/i" && italic > (baseItalic ? 1 : 0)) {
                    restyle(), --italic, restyle();
                } else if (tag.rfind("color=", 0) == 0) {
                    Color c;
                    std::string value = tag.substr(6);
                    // Double quotes around the value are optional, and are removed only as a pair.
                    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                        value = value.substr(1, value.size() - 2);
                    }
                    handled = ParseColor(value, c);
                    if (handled) {
                        restyle(), colors.push_back(c), restyle();
                    }
                } else if (tag == "/color" && colors.size() > 1) {
                    restyle(), colors.pop_back(), restyle();
                } else if (tag.rfind("size=", 0) == 0) {
                    const std::string value = tag.substr(5);
                    // Digits only and at most four of them, so std::stoi can neither throw nor
                    // overflow. "size=0" is raised to 1, while "size=12345" stays in the text.
                    handled = !value.empty() &&
                              std::all_of(value.begin(), value.end(),
                                          [](char ch) { return ch >= '0' && ch <= '9'; }) &&
                              value.size() < 5;
                    if (handled) {
                        restyle(), sizes.push_back(std::max(1, std::stoi(value))), restyle();
                    }
                } else if (tag == "/size" && sizes.size() > 1) {
                    restyle(), sizes.pop_back(), restyle();
                } else {
                    handled = false;
                }
                if (handled) {
                    i = close + 1;
                    continue;
                }
            }
        }
        // For a tag that was not handled only the '<' is copied, and scanning goes on right after
        // it. In "1 < 2 <b>x" the first '<' pairs with the '>' of the real tag and is rejected,
        // yet "<b>" is still found later.
        plain.push_back(text[i]);
        ++i;
    }
    open.end = plain.size();
    if (open.end > open.begin) {
        spans.push_back(open);
    }
}

// The smallest unit that line breaking moves: its glyphs stay together on one line. firstGlyph and
// glyphCount select a range of the paragraph's shaped glyphs.
struct Cluster {
    std::size_t byte = 0; // in the paragraph
    std::size_t firstGlyph = 0;
    std::size_t glyphCount = 0;
    float advance = 0.0f;
    bool space = false;
    bool breakBefore = false;     // a line may start here (after a space)
    bool softBreakBefore = false; // only when nothing better (between scripts, after - or /)
};

struct ShapedGlyph {
    int font;
    std::uint32_t glyph;
    int size;
    bool italic;
    Color color;
    float xAdvance;
    float xOffset;
    float yOffset;
    std::size_t cluster; // byte in the paragraph
};

struct Line {
    std::vector<ShapedGlyph> glyphs;
    float width = 0.0f;
};

// The paragraph's clusters (glyphs that share a source byte) with their advances and where a
// line may break before them: after a space and between two Thai words (libthai's dictionary),
// or failing that where Thai meets a letter or digit of another script and after '-' or '/'. A
// word longer than the line breaks where it overflows.
std::vector<Cluster> FindClusters(const std::string& paragraph,
                                  const std::vector<ShapedGlyph>& shaped) {
    // Byte offsets in the paragraph, comparable with the clusters' bytes. They must be sorted for
    // the binary search below.
    const std::vector<std::size_t> thaiBreaks = ThaiWordBreaks(paragraph);
    std::vector<Cluster> clusters;
    for (std::size_t g = 0; g < shaped.size(); ++g) {
        // Glyphs of one cluster are adjacent, so comparing with the last cluster is enough.
        // Characters that no face has produce no glyphs and therefore no cluster.
        if (clusters.empty() || shaped[g].cluster != clusters.back().byte) {
            Cluster c;
            c.byte = shaped[g].cluster;
            c.firstGlyph = g;
            // DecodeUtf8 advances the offset it is given, so it works on a copy and the cluster's
            // own byte stays put.
            std::size_t k = c.byte;
            const std::uint32_t cp = DecodeUtf8(paragraph, k);
            c.space = cp == ' ' || cp == '\t';
            if (!clusters.empty()) {
                const Cluster& prev = clusters.back();
                std::size_t pk = prev.byte;
                const std::uint32_t prevCp = DecodeUtf8(paragraph, pk);
                const bool thaiWord =
                    std::binary_search(thaiBreaks.begin(), thaiBreaks.end(), c.byte);
                // Only the first visible cluster after a run of spaces gets the break. In "ab  cd"
                // that is the 'c' at byte 4, not the second space.
                c.breakBefore = (prev.space && !c.space) || thaiWord;
                // std::isalnum is undefined for values beyond unsigned char, so only ASCII reaches
                // it. An accented letter beside Thai is therefore no script change.
                const auto alnum = [](std::uint32_t ch) {
                    return ch < 0x80 && std::isalnum(static_cast<int>(ch)) != 0;
                };
                const bool scriptChange =
                    (IsThai(cp) && alnum(prevCp)) || (IsThai(prevCp) && alnum(cp));
                c.softBreakBefore = !c.space && (scriptChange || prevCp == '-' || prevCp == '/');
            }
            clusters.push_back(c);
        }
        clusters.back().glyphCount++;
        clusters.back().advance += shaped[g].xAdvance;
    }
    return clusters;
}

// Fills lines greedily with the paragraph's clusters, breaking (when wrapping) before the
// cluster that would pass maxWidth, at the last break opportunity of the line; spaces at a
// line's ends are not shown. An empty paragraph is an empty line. Glyph clusters become bytes
// of the whole text (paragraphStart on).
void BreakLines(const std::vector<Cluster>& clusters, const std::vector<ShapedGlyph>& shaped,
                std::size_t paragraphStart, bool wrap, float maxWidth, std::vector<Line>& lines) {
    if (clusters.empty()) {
        lines.push_back({});
        return;
    }
    // With advances of 10 and maxWidth 65, "aaa bb cc" fills up to the second space (70, allowed
    // for a space) and overflows at the first 'c'. That cluster is itself a break opportunity, so
    // the first line is "aaa bb" with width 60 and the next one starts at "cc".
    std::size_t lineStart = 0;
    while (lineStart < clusters.size()) {
        float width = 0.0f;
        std::size_t end = lineStart;
        // Zero means none found yet. It cannot be mistaken for a real break, as breaks are
        // recorded only past lineStart.
        std::size_t lastBreak = 0;
        std::size_t lastSoft = 0;
        while (end < clusters.size()) {
            const Cluster& c = clusters[end];
            // Recorded before the overflow test, so that the cluster that does not fit can itself
            // begin the next line.
            if (end > lineStart && c.breakBefore) {
                lastBreak = end;
            }
            if (end > lineStart && c.softBreakBefore) {
                lastSoft = end;
            }
            // Spaces may hang past the edge and do not cause a break. Requiring end > lineStart
            // puts at least one cluster on each line, so the loop advances even when maxWidth is
            // narrower than a letter. The 0.01 absorbs rounding in the summed advances.
            if (wrap && !c.space && end > lineStart && width + c.advance > maxWidth + 0.01f) {
                break;
            }
            width += c.advance;
            ++end;
        }
        // True only after an overflow; otherwise the rest of the paragraph fits on this line. With
        // no break opportunity of either kind, end stays at the cluster that overflowed and the
        // word is cut there.
        if (end < clusters.size()) {
            if (lastBreak > lineStart) {
                end = lastBreak;
            } else if (lastSoft > lineStart) {
                end = lastSoft;
            }
        }
        Line line;
        std::size_t visibleEnd = end;
        // Trailing spaces are left out of the glyphs and of the width, so they do not shift
        // centred or right-aligned lines.
        while (visibleEnd > lineStart && clusters[visibleEnd - 1].space) {
            --visibleEnd;
        }
        for (std::size_t k = lineStart; k < visibleEnd; ++k) {
            const Cluster& c = clusters[k];
            for (std::size_t g = 0; g < c.glyphCount; ++g) {
                ShapedGlyph glyph = shaped[c.firstGlyph + g];
                glyph.cluster += paragraphStart;
                line.glyphs.push_back(glyph);
            }
            line.width += c.advance;
        }
        lines.push_back(std::move(line));
        lineStart = end;
        // Skips the spaces at the break so that the next line begins with a visible cluster.
        // Spaces that open the paragraph do not pass through here and stay as an indent.
        while (lineStart < clusters.size() && clusters[lineStart].space) {
            ++lineStart;
        }
    }
}

// In pixels. The descender is a positive distance below the baseline.
struct LineMetrics {
    float ascender = 0.0f;
    float descender = 0.0f;
    float lineHeight = 0.0f;
};

// Puts the lines that fit (whole lines when truncating, never fewer than one) into rect as the
// alignment says, each on a pixel-aligned baseline, into result.
void PlaceLines(const std::vector<Line>& lines, const LineMetrics& metrics, const TextStyle& style,
                const Rect& rect, TextLayoutResult& result) {
    const float lineHeight = metrics.lineHeight;
    result.lineHeight = lineHeight;
    std::size_t shown = lines.size();
    if (style.verticalOverflow == VerticalWrapMode::Truncate && lineHeight > 0) {
        // Whole lines only, but never less than the first: a label slightly too short for its
        // font still reads.
        const auto fit = static_cast<std::size_t>(std::floor((rect.height + 0.5f) / lineHeight));
        // The half pixel above forgives rounding: a height of 39.6 with lines of 20 gives 40.1 /
        // 20, so two lines fit. The clamp needs at least one line, which Layout ensures because
        // even an empty paragraph adds one.
        shown = std::clamp<std::size_t>(fit, 1, lines.size());
    }
    result.lineCount = static_cast<int>(shown);
    const float blockHeight = lineHeight * static_cast<float>(shown);
    // This relies on the enum listing its values row by row, three to a row. Value 5 gives column
    // 2 and row 1, which is right and middle.
    const auto a = static_cast<int>(style.alignment);
    const int column = a % 3; // 0 left, 1 centre, 2 right
    const int row = a / 3;    // 0 upper, 1 middle, 2 lower
    // The upper edge of the whole block of lines. For the middle row, a height of 100 and a block
    // of 40 put it 70 above rect.y, leaving 30 free on either side.
    float top = rect.y + rect.height;
    if (row == 1) {
        top = rect.y + (rect.height + blockHeight) * 0.5f;
    } else if (row == 2) {
        top = rect.y + blockHeight;
    }
    for (std::size_t l = 0; l < shown; ++l) {
        const Line& line = lines[l];
        result.width = std::max(result.width, line.width);
        float x = rect.x;
        if (column == 1) {
            x = rect.x + (rect.width - line.width) * 0.5f;
        } else if (column == 2) {
            x = rect.x + rect.width - line.width;
        }
        // Only the start of the line is rounded here. The advances are added unrounded, so
        // rounding errors do not build up along the line.
        x = std::round(x);
        const float baseline =
            std::round(top - metrics.ascender - static_cast<float>(l) * lineHeight);
        for (const ShapedGlyph& g : line.glyphs) {
            PositionedGlyph out;
            out.font = g.font;
            out.glyph = g.glyph;
            out.pixelSize = g.size;
            out.italic = g.italic;
            // The offsets shift this glyph alone, as with a mark over its base; only the advance
            // moves the pen.
            out.origin = {x + g.xOffset, baseline + g.yOffset};
            out.color = g.color;
            out.cluster = static_cast<int>(g.cluster);
            result.glyphs.push_back(out);
            x += g.xAdvance;
        }
    }
}

// Returns the file of the closest match for a fontconfig pattern, or an empty string. Closest does
// not mean exact: fontconfig can answer with a font that lacks what was asked for, so callers that
// need certain characters must check coverage.
std::string FindFont(const char* pattern) {
    std::string path;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    if (!pat) {
        return path;
    }
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pat, &result)) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
            // The string belongs to the match pattern, so it is copied before the pattern is
            // destroyed.
            path = reinterpret_cast<const char*>(file);
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return path;
}

} // namespace

// Snapshots a label's text settings, with the size scaled to whole pixels and at least 1. A font
// size of 14 at scale 1.5 becomes 21.
TextStyle TextStyle::Of(const Text& text) {
    TextStyle s;
    // Font sizes are in the canvas's reference units, like the layout.
    s.fontSize = std::max(1, static_cast<int>(std::lround(static_cast<float>(text.fontSize) *
                                                          CanvasScaler::ScaleFor(text))));
    s.fontStyle = text.fontStyle;
    s.alignment = text.alignment;
    s.lineSpacing = text.lineSpacing;
    s.richText = text.richText;
    s.horizontalOverflow = text.horizontalOverflow;
    s.verticalOverflow = text.verticalOverflow;
    s.color = text.color;
    return s;
}

// Created on first use, which is when the fonts are looked up. Shaping and rasterizing change the
// size set on shared faces without a lock, so they must not run on two threads at once.
FontLibrary& FontLibrary::Shared() {
    static FontLibrary library;
    return library;
}

FontLibrary::FontLibrary() {
    FT_Library ft = nullptr;
    if (FT_Init_FreeType(&ft) != 0) {
        Debug::LogError("Text: FreeType did not start");
        return;
    }
    // Stored before fontconfig starts, so that the destructor releases FreeType even if the next
    // step fails.
    freetype_ = ft;
    if (!FcInit()) {
        Debug::LogError("Text: fontconfig did not start");
        return;
    }
    // An index of -1 means no such face. Patterns that resolve to the same file share one index,
    // so a bold slot may equal the regular one.
    latin_ = AddFace(FindFont("DejaVu Sans"), 0);
    latinBold_ = AddFace(FindFont("DejaVu Sans:bold"), 0);
    thai_ = AddFace(FindFont(":lang=th"), 0);
    thaiBold_ = AddFace(FindFont(":lang=th:bold"), 0);
    if (latin_ < 0) {
        latin_ = AddFace(FindFont("sans-serif"), 0);
    }
    if (latin_ < 0) {
        Debug::LogError("Text: no font found through fontconfig");
    }
    // U+0E01 is the first Thai letter. The test is needed because the match for Thai may be a font
    // without Thai letters.
    if (thai_ >= 0 && !Covers(thai_, 0x0E01)) {
        thai_ = -1;
    }
    // Runs after thai_ is settled, so the bold slot takes either a checked face or -1.
    if (thaiBold_ >= 0 && !Covers(thaiBold_, 0x0E01)) {
        thaiBold_ = thai_;
    }
    if (latinBold_ < 0) {
        latinBold_ = latin_;
    }
    if (thaiBold_ < 0) {
        thaiBold_ = thai_;
    }
}

// The faces are cleared by hand because members are destroyed only after this body, when
// FT_Done_Face would run against a library that is already closed.
FontLibrary::~FontLibrary() {
    faces_.clear();
    if (freetype_) {
        FT_Done_FreeType(static_cast<FT_Library>(freetype_));
        FcFini();
    }
}

// Opens a font file and returns its index, or -1 on failure. A path that is already loaded returns
// its existing index. Faces are only appended until the destructor runs, so an index stays valid
// for the life of the library and can be kept in layouts and atlas keys.
int FontLibrary::AddFace(const std::string& path, int index) {
    if (path.empty() || !freetype_) {
        return -1;
    }
    for (std::size_t k = 0; k < faces_.size(); ++k) {
        if (faces_[k]->path == path) {
            return static_cast<int>(k);
        }
    }
    auto face = std::make_unique<Face>();
    face->path = path;
    if (FT_New_Face(static_cast<FT_Library>(freetype_), path.c_str(), index, &face->ft) != 0) {
        face->ft = nullptr;
        Debug::LogError("Text: cannot open font " + path);
        return -1;
    }
    hb_blob_t* blob = hb_blob_create_from_file(path.c_str());
    face->hbFace = hb_face_create(blob, static_cast<unsigned>(index));
    // The HarfBuzz face holds its own reference to the blob, and the font likewise to the face, so
    // the local reference can go.
    hb_blob_destroy(blob);
    face->hbFont = hb_font_create(face->hbFace);
    faces_.push_back(std::move(face));
    return static_cast<int>(faces_.size() - 1);
}

std::string FontLibrary::fontPath(int font) const {
    return font >= 0 && font < fontCount() ? faces_[static_cast<std::size_t>(font)]->path : "";
}

// Glyph index 0 is the font's missing glyph. An index of -1 gives false, which lets FontFor ask
// about slots that were not filled.
bool FontLibrary::Covers(int font, std::uint32_t codepoint) const {
    return font >= 0 && font < fontCount() &&
           FT_Get_Char_Index(faces_[static_cast<std::size_t>(font)]->ft, codepoint) != 0;
}

// Picks a face in a fixed order: Thai for Thai letters, then the Latin face, then the Thai face
// for other characters, and last whatever fontconfig finds. Returns -1 when none has the
// character.
int FontLibrary::FontFor(std::uint32_t codepoint, bool bold) {
    const int primary = bold ? latinBold_ : latin_;
    const int thai = bold ? thaiBold_ : thai_;
    // Thai first for Thai letters: its marks are positioned for its own bases.
    if (IsThai(codepoint) && Covers(thai, codepoint)) {
        return thai;
    }
    if (Covers(primary, codepoint)) {
        return primary;
    }
    if (Covers(thai, codepoint)) {
        return thai;
    }
    // Failures are stored as well, so a character that no font has costs one fontconfig search and
    // not one per layout. The fallback ignores bold, which is why the codepoint alone is the key.
    if (const auto it = fallbackFor_.find(codepoint); it != fallbackFor_.end()) {
        return it->second;
    }
    int found = -1;
    FcPattern* pat = FcPatternCreate();
    FcCharSet* set = FcCharSetCreate();
    FcCharSetAddChar(set, codepoint);
    FcPatternAddCharSet(pat, FC_CHARSET, set);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pat, &result)) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
            const int candidate = AddFace(reinterpret_cast<const char*>(file), 0);
            // The best match may still lack the character, so it counts only after this check.
            if (Covers(candidate, codepoint)) {
                found = candidate;
            }
        }
        FcPatternDestroy(match);
    }
    FcCharSetDestroy(set);
    FcPatternDestroy(pat);
    fallbackFor_[codepoint] = found;
    return found;
}

// Shapes the paragraphs of one layout with the library's faces: the text's characters go in
// runs of one face and one style span to HarfBuzz. Remembers the faces it used, whose extents
// then give the line metrics.
class FontLibrary::Typesetter {
public:
    // Keeps references to the spans and the result, so both must outlive it. The spans must not be
    // empty, since SpanAt falls back to the last one.
    Typesetter(FontLibrary& fonts, const std::vector<Span>& spans, TextLayoutResult& result)
        : fonts_(fonts), spans_(spans), result_(result) {}

    // The paragraph at byte offset of the plain text, shaped; characters no face has count as
    // missing glyphs.
    std::vector<ShapedGlyph> ShapeParagraph(const std::string& paragraph, std::size_t offset) {
        std::vector<ShapedGlyph> shaped;
        std::size_t i = 0;
        // -2 differs from every result of FontFor, including -1, so the first character opens a
        // run. The null span makes ShapeRun ignore the empty run before it.
        int runFont = -2;
        std::size_t runStart = 0;
        const Span* runSpan = nullptr;
        while (i < paragraph.size()) {
            const std::size_t at = i;
            std::uint32_t cp = DecodeUtf8(paragraph, i);
            if (cp == '\t') {
                cp = ' ';
            }
            const Span* span = SpanAt(offset + at);
            int font = runFont;
            // Marks and spaces stay in the run's face when it has them.
            const bool sticks =
                (IsMark(cp) || cp == ' ') && runFont >= 0 && fonts_.Covers(runFont, cp);
            // A new span forces a new choice because bold may have changed. Otherwise a space
            // between two Thai words stays in the Thai face if that has one, and the words are
            // shaped as a single run.
            if (!sticks || span != runSpan) {
                font = fonts_.FontFor(cp, span->bold);
            }
            // Shapes the finished run, which ends just before this character, and starts the next
            // one here.
            if (font != runFont || span != runSpan) {
                ShapeRun(paragraph, runStart, at, runFont, runSpan, shaped);
                runFont = font;
                runSpan = span;
                runStart = at;
            }
        }
        // The last run has no following character to close it. For an empty paragraph the span is
        // still null and nothing is shaped.
        ShapeRun(paragraph, runStart, paragraph.size(), runFont, runSpan, shaped);
        return shaped;
    }

    // Ascender and descender over the faces used (and the Latin face) at the largest size.
    LineMetrics Metrics(float lineSpacing) const {
        // The largest size in the whole text counts for all lines, so a single word in a big size
        // makes every line taller. Call this after the last paragraph is shaped, when the used
        // faces are known.
        int maxSize = 1;
        for (const Span& s : spans_) {
            maxSize = std::max(maxSize, s.size);
        }
        LineMetrics m;
        for (std::size_t f = 0; f < fonts_.faces_.size(); ++f) {
            const bool used = f < usedFaces_.size() && usedFaces_[f];
            // Counting the Latin face even when unused keeps the line height from dropping below
            // that face's own when a text is in another script only.
            if (!used && static_cast<int>(f) != fonts_.latin_) {
                continue;
            }
            hb_font_t* font = fonts_.faces_[f]->hbFont;
            // HarfBuzz works in whole units, here 64 to a pixel, so fractions of a pixel survive.
            // Size 14 becomes a scale of 896, and results are divided by 64. Its descender is
            // negative below the baseline, hence the sign change.
            hb_font_set_scale(font, maxSize * 64, maxSize * 64);
            hb_font_extents_t extents{};
            hb_font_get_h_extents(font, &extents);
            m.ascender = std::max(m.ascender, static_cast<float>(extents.ascender) / 64.0f);
            m.descender = std::max(m.descender, -static_cast<float>(extents.descender) / 64.0f);
        }
        m.lineHeight = (m.ascender + m.descender) * lineSpacing;
        return m;
    }

private:
    const Span* SpanAt(std::size_t byte) const {
        for (const Span& s : spans_) {
            if (byte >= s.begin && byte < s.end) {
                return &s;
            }
        }
        return &spans_.back();
    }

    void ShapeRun(const std::string& paragraph, std::size_t begin, std::size_t end, int font,
                  const Span* span, std::vector<ShapedGlyph>& shaped) {
        if (end <= begin || !span) {
            return;
        }
        if (font < 0) {
            // No face has these characters: each shows as nothing, counted as missing.
            for (std::size_t k = begin; k < end;) {
                // Advances k by a whole character, so a Thai letter of three bytes counts as one
                // missing glyph.
                DecodeUtf8(paragraph, k);
                ++result_.missingGlyphs;
            }
            return;
        }
        const auto index = static_cast<std::size_t>(font);
        if (usedFaces_.size() <= index) {
            usedFaces_.resize(index + 1, false);
        }
        // Marked before shaping, so Metrics includes this face. The list grows on demand because
        // FontFor can add faces during a layout.
        usedFaces_[index] = true;
        Face& face = *fonts_.faces_[index];
        const int px = span->size;
        hb_font_set_scale(face.hbFont, px * 64, px * 64);
        hb_buffer_t* buffer = hb_buffer_create();
        // The whole paragraph is passed with the run as a range in it. HarfBuzz then sees the
        // neighbouring text as context, and the cluster values are byte offsets in the paragraph,
        // not in the run.
        hb_buffer_add_utf8(buffer, paragraph.data(), static_cast<int>(paragraph.size()),
                           static_cast<unsigned>(begin), static_cast<int>(end - begin));
        hb_buffer_guess_segment_properties(buffer);
        // Set after the guess, which could choose right to left from the script. Left to right
        // keeps clusters in text order, which FindClusters and BreakLines depend on.
        hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
        hb_shape(face.hbFont, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        for (unsigned g = 0; g < count; ++g) {
            // After shaping, codepoint holds a glyph index. Index 0 is counted as missing but
            // still added, so the font's own missing-glyph shape takes its place in the line.
            if (info[g].codepoint == 0) {
                ++result_.missingGlyphs;
            }
            shaped.push_back({font, info[g].codepoint, px, span->italic, span->color,
                              static_cast<float>(pos[g].x_advance) / 64.0f,
                              static_cast<float>(pos[g].x_offset) / 64.0f,
                              static_cast<float>(pos[g].y_offset) / 64.0f, info[g].cluster});
        }
        hb_buffer_destroy(buffer);
    }

    FontLibrary& fonts_;
    const std::vector<Span>& spans_;
    TextLayoutResult& result_;
    std::vector<bool> usedFaces_; // by face index; faces found on the way are added as used
};

// The phases: rich text to plain text and style spans; per paragraph, shaping, clusters and
// line breaking; the line metrics; placing the lines in the rectangle.
TextLayoutResult FontLibrary::Layout(const std::string& text, const TextStyle& style,
                                     const Rect& rect) {
    TextLayoutResult result;
    std::vector<Span> spans;
    ParseRichText(text, style, result.plainText, spans);
    // Without a usable font the plain text is still returned, but with no glyphs or lines. Past
    // this point the plain text is not empty, so there is at least one span for the Typesetter.
    if (!ok() || result.plainText.empty()) {
        return result;
    }
    const std::string& plain = result.plainText;
    const bool wrap = style.horizontalOverflow == HorizontalWrapMode::Wrap && rect.width > 0;
    Typesetter setter(*this, spans, result);
    std::vector<Line> lines;
    std::size_t paragraphStart = 0;
    // The <= gives a final newline its own empty line: for "a\n" the second pass starts at 2,
    // equal to the size, and adds an empty paragraph. Without a final newline, paragraphEnd + 1
    // goes past the size and the loop stops.
    while (paragraphStart <= plain.size()) {
        std::size_t paragraphEnd = plain.find('\n', paragraphStart);
        if (paragraphEnd == std::string::npos) {
            paragraphEnd = plain.size();
        }
        const std::string paragraph = plain.substr(paragraphStart, paragraphEnd - paragraphStart);
        const std::vector<ShapedGlyph> shaped = setter.ShapeParagraph(paragraph, paragraphStart);
        BreakLines(FindClusters(paragraph, shaped), shaped, paragraphStart, wrap, rect.width,
                   lines);
        paragraphStart = paragraphEnd + 1;
    }
    PlaceLines(lines, setter.Metrics(style.lineSpacing), style, rect, result);
    return result;
}

// Lays the text out in a rectangle of zero height and returns the size of the result. Vertical
// overflow has to be on, or truncation would cut the text to one line. A maxWidth of zero or less
// measures the text unwrapped.
Vector2 FontLibrary::Measure(const std::string& text, const TextStyle& style, float maxWidth) {
    TextStyle s = style;
    s.verticalOverflow = VerticalWrapMode::Overflow;
    s.alignment = TextAnchor::UpperLeft;
    if (maxWidth <= 0.0f) {
        s.horizontalOverflow = HorizontalWrapMode::Overflow;
    }
    const TextLayoutResult r = Layout(text, s, Rect{0, 0, maxWidth, 0});
    return {r.width, r.lineHeight * static_cast<float>(r.lineCount)};
}

// Renders one glyph as 8-bit coverage. A glyph without ink, such as a space, succeeds with an
// empty bitmap. The pixel size is set on each call because the face is shared by all sizes.
bool FontLibrary::Rasterize(int font, std::uint32_t glyph, int pixelSize, bool italic,
                            GlyphBitmap& out) {
    if (font < 0 || font >= fontCount()) {
        return false;
    }
    FT_Face face = faces_[static_cast<std::size_t>(font)]->ft;
    // A width of 0 means the same as the height. Embedded bitmaps are refused, so scalable fonts
    // yield an outline that the slant below can work on.
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) != 0 ||
        FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0) {
        return false;
    }
    if (italic && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        // The values are 16.16 fixed point: 0x0366A / 0x10000 is about 0.21, so a point 100 units
        // above the baseline moves 21 to the right and the baseline stays put. The advances from
        // shaping are unaffected.
        FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000}; // about 12 degrees
        FT_Outline_Transform(&face->glyph->outline, &shear);
    }
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LIGHT) != 0) {
        return false;
    }
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    out.width = static_cast<int>(bitmap.width);
    out.height = static_cast<int>(bitmap.rows);
    out.left = face->glyph->bitmap_left;
    out.top = face->glyph->bitmap_top;
    out.coverage.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height),
                        0);
    // Copied row by row because FreeType's pitch may be larger than the width, while coverage has
    // no padding.
    for (int y = 0; y < out.height; ++y) {
        std::memcpy(&out.coverage[static_cast<std::size_t>(y * out.width)],
                    bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch,
                    static_cast<std::size_t>(out.width));
    }
    return true;
}

// Returns the glyph's place in the atlas, rasterizing it on first use. Colour is not part of the
// key, since the pages hold coverage only and the colour is applied when drawing.
const GlyphAtlas::Entry& GlyphAtlas::Get(FontLibrary& fonts, const PositionedGlyph& glyph) {
    const Key key{glyph.font, glyph.glyph, glyph.pixelSize, glyph.italic};
    if (const auto it = entries_.find(key); it != entries_.end()) {
        return it->second;
    }
    GlyphBitmap bitmap;
    Entry entry;
    // The size limit ensures that a glyph with its gutter fits on an empty page, so no further
    // check is needed after a page is added. Failures are stored like blanks and not tried again.
    if (!fonts.Rasterize(glyph.font, glyph.glyph, glyph.pixelSize, glyph.italic, bitmap) ||
        bitmap.width == 0 || bitmap.height == 0 || bitmap.width > kPageSize - 2 ||
        bitmap.height > kPageSize - 2) {
        return entries_[key] = entry; // nothing to draw (spaces)
    }
    // Shelf packing with a one-pixel gutter, a new page when the last one is full.
    const int w = bitmap.width + 1;
    // The gutter keeps linear filtering at a glyph's edge from picking up the next glyph.
    const int h = bitmap.height + 1;
    if (pages_.empty()) {
        pages_.emplace_back();
        pages_.back().pixels.assign(static_cast<std::size_t>(kPageSize) * kPageSize, 0);
    }
    Page* page = &pages_.back();
    // Starts a new shelf below the tallest glyph of this one. Cells of 11 by 16 and 9 by 13 sit at
    // x 0 and 11 of the first shelf, and the next shelf begins at y 16.
    if (page->shelfX + w > kPageSize) {
        page->shelfY += page->shelfHeight;
        page->shelfX = 0;
        page->shelfHeight = 0;
    }
    // Only the last page takes glyphs; space left on earlier ones is not used again. The pointer
    // is taken anew because adding a page may move the others.
    if (page->shelfY + h > kPageSize) {
        pages_.emplace_back();
        pages_.back().pixels.assign(static_cast<std::size_t>(kPageSize) * kPageSize, 0);
        page = &pages_.back();
    }
    entry.page = static_cast<int>(pages_.size() - 1);
    entry.x = page->shelfX;
    entry.y = page->shelfY;
    entry.width = bitmap.width;
    entry.height = bitmap.height;
    entry.left = bitmap.left;
    entry.top = bitmap.top;
    for (int y = 0; y < bitmap.height; ++y) {
        std::memcpy(&page->pixels[static_cast<std::size_t>((entry.y + y) * kPageSize + entry.x)],
                    &bitmap.coverage[static_cast<std::size_t>(y * bitmap.width)],
                    static_cast<std::size_t>(bitmap.width));
    }
    // Tells UploadPages to send this page before the next quads are queued.
    page->dirty = true;
    page->shelfX += w;
    page->shelfHeight = std::max(page->shelfHeight, h);
    return entries_[key] = entry;
}

} // namespace lumora
