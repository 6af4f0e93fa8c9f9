#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/engine/UI.h"

namespace lumora {

// How a label is set: the Text fields the layout reads.
struct TextStyle {
    int fontSize = 14;
    FontStyle fontStyle = FontStyle::Normal;
    TextAnchor alignment = TextAnchor::MiddleCenter;
    float lineSpacing = 1.0f;
    bool richText = true;
    HorizontalWrapMode horizontalOverflow = HorizontalWrapMode::Wrap;
    VerticalWrapMode verticalOverflow = VerticalWrapMode::Truncate;
    Color color = Color::white();

    static TextStyle Of(const Text& text);
};

struct PositionedGlyph {
    int font = 0;
    std::uint32_t glyph = 0;
    int pixelSize = 0;
    bool italic = false;
    Vector2 origin{0.0f}; // pen position on the baseline, screen pixels (y up)
    Color color;
    int cluster = 0; // byte offset of the glyph's cluster in plainText
};

struct TextLayoutResult {
    std::string plainText; // the text without rich-text tags
    std::vector<PositionedGlyph> glyphs;
    int lineCount = 0;
    float lineHeight = 0.0f;
    float width = 0.0f;    // of the widest line
    int missingGlyphs = 0; // characters no font could show
};

struct GlyphBitmap {
    int width = 0;
    int height = 0;
    int left = 0;                       // from the pen position to the bitmap's left edge
    int top = 0;                        // from the baseline up to the bitmap's top row
    std::vector<std::uint8_t> coverage; // rows top to bottom
};

// The fonts text is set in, found through fontconfig: a Latin face (DejaVu Sans) and a Thai face,
// each regular and bold, and further faces fontconfig offers for characters neither has.
// Shaping is HarfBuzz, rasterising FreeType. One library serves the whole process; main thread.
class FontLibrary {
public:
    static FontLibrary& Shared();
    ~FontLibrary();
    FontLibrary(const FontLibrary&) = delete;
    FontLibrary& operator=(const FontLibrary&) = delete;

    bool ok() const { return !faces_.empty(); }
    std::string fontPath(int font) const;
    int fontCount() const { return static_cast<int>(faces_.size()); }

    // Lays the text out inside rect (screen pixels, origin at the bottom left).
    TextLayoutResult Layout(const std::string& text, const TextStyle& style, const Rect& rect);
    // Size of the text set without a width limit, or wrapped at maxWidth when it is above 0.
    Vector2 Measure(const std::string& text, const TextStyle& style, float maxWidth = 0.0f);

    bool Rasterize(int font, std::uint32_t glyph, int pixelSize, bool italic, GlyphBitmap& out);

private:
    struct Face;
    class Typesetter; // shapes the paragraphs of one Layout
    FontLibrary();
    int AddFace(const std::string& path, int index);
    int FontFor(std::uint32_t codepoint, bool bold);
    bool Covers(int font, std::uint32_t codepoint) const;

    void* freetype_ = nullptr;
    std::vector<std::unique_ptr<Face>> faces_;
    int latin_ = -1;
    int latinBold_ = -1;
    int thai_ = -1;
    int thaiBold_ = -1;
    std::map<std::uint32_t, int> fallbackFor_; // -1: no font has it
};

// Glyph bitmaps packed into square single-channel pages (rows top to bottom); the renderer
// uploads the pages that changed.
class GlyphAtlas {
public:
    static constexpr int kPageSize = 1024;
    struct Entry {
        int page = 0;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        int left = 0;
        int top = 0;
    };
    struct Page {
        std::vector<std::uint8_t> pixels;
        bool dirty = true;
        int shelfX = 0;
        int shelfY = 0;
        int shelfHeight = 0;
    };

    const Entry& Get(FontLibrary& fonts, const PositionedGlyph& glyph);
    std::vector<Page>& pages() { return pages_; }

private:
    using Key = std::tuple<int, std::uint32_t, int, bool>;
    std::map<Key, Entry> entries_;
    std::vector<Page> pages_;
};

} // namespace lumora
