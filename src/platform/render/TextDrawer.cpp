/*
 * Turns a string into textured quads. A layout comes from the per-label cache or is computed by
 * the shared FontLibrary, its glyphs are looked up in the atlas, changed atlas pages go to the
 * GPU, and the quads are queued in the batcher. That order matters: a lookup may add glyphs or a
 * whole page, so the upload has to follow the lookups and come before the first quad. pages_
 * matches the atlas pages index for index.
 */
#include "platform/render/TextDrawer.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/Runtime.h"
#include "platform/render/Renderer.h"
#include "platform/render/UIBatcher.h"

namespace lumora {
namespace {

// Compares the fields that TextStyle::Of fills. A field missing here would let Draw reuse a layout
// made for another style.
bool SameStyle(const TextStyle& a, const TextStyle& b) {
    return a.fontSize == b.fontSize && a.fontStyle == b.fontStyle && a.alignment == b.alignment &&
           a.lineSpacing == b.lineSpacing && a.richText == b.richText &&
           a.horizontalOverflow == b.horizontalOverflow &&
           a.verticalOverflow == b.verticalOverflow && a.color == b.color;
}

} // namespace

TextDrawer::TextDrawer(RenderStats& stats) : stats_(stats) {}

void TextDrawer::Release() {
    if (!pages_.empty()) {
        glDeleteTextures(static_cast<GLsizei>(pages_.size()), pages_.data());
        pages_.clear();
    }
}

void TextDrawer::UploadPages(UIBatcher& batcher) {
    auto& pages = atlas_.pages();
    // Allocates storage only. The pixels follow in the loop below, because the atlas marks a page
    // dirty when it puts a glyph on it.
    while (pages_.size() < pages.size()) {
        GLuint id = 0;
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, GlyphAtlas::kPageSize, GlyphAtlas::kPageSize, 0,
                     GL_RED, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        pages_.push_back(id);
        ++stats_.textureAllocations;
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!pages[i].dirty) {
            continue;
        }
        // A page in use by the pending batch must get its new glyphs before that batch draws.
        if (batcher.currentTexture() == pages_[i]) {
            batcher.Flush();
        }
        glBindTexture(GL_TEXTURE_2D, pages_[i]);
        // Rows are one byte per pixel with no padding, while GL assumes rows aligned to 4 bytes by
        // default.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GlyphAtlas::kPageSize, GlyphAtlas::kPageSize,
                        GL_RED, GL_UNSIGNED_BYTE, pages[i].pixels.data());
        pages[i].dirty = false;
    }
}

void TextDrawer::Draw(UIBatcher& batcher, const std::string& text, const TextStyle& style,
                      const Rect& rect, float alpha, const Text* cacheKey) {
    FontLibrary& fonts = FontLibrary::Shared();
    const TextLayoutResult* layout = nullptr;
    TextLayoutResult local;
    if (cacheKey) {
        // The rectangle is part of the comparison because glyph origins are absolute, so a label
        // that moves is laid out again. Alpha is not, as it is applied per quad below.
        CachedLayout& entry = layouts_[cacheKey];
        if (entry.text != text || !SameStyle(entry.style, style) || !(entry.rect == rect)) {
            entry.text = text;
            entry.style = style;
            entry.rect = rect;
            entry.layout = fonts.Layout(text, style, rect);
        }
        layout = &entry.layout;
    } else {
        local = fonts.Layout(text, style, rect);
        layout = &local;
    }
    // These pointers are held across further Get calls, so the atlas must not move its entries as
    // it grows.
    std::vector<const GlyphAtlas::Entry*> entries;
    entries.reserve(layout->glyphs.size());
    for (const PositionedGlyph& g : layout->glyphs) {
        entries.push_back(&atlas_.Get(fonts, g));
    }
    UploadPages(batcher);
    const float inv = 1.0f / static_cast<float>(GlyphAtlas::kPageSize);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const GlyphAtlas::Entry& e = *entries[i];
        if (e.width == 0) {
            continue;
        }
        const PositionedGlyph& g = layout->glyphs[i];
        // Whole-pixel origins keep texels on screen pixels. With origin.y 100, top 12 and height
        // 15, the quad spans y 97 to 112, three pixels below the baseline.
        const float x0 = std::round(g.origin.x) + static_cast<float>(e.left);
        const float y1 = std::round(g.origin.y) + static_cast<float>(e.top);
        const Rect r{x0, y1 - static_cast<float>(e.height), static_cast<float>(e.width),
                     static_cast<float>(e.height)};
        // Atlas rows run top to bottom: the glyph's top row is at the smaller v.
        const Rect uv{static_cast<float>(e.x) * inv, static_cast<float>(e.y + e.height) * inv,
                      static_cast<float>(e.width) * inv, -static_cast<float>(e.height) * inv};
        Color c = g.color;
        c.a *= alpha;
        batcher.Quad(r, uv, c, pages_[static_cast<std::size_t>(e.page)], UIProgram::kGlyph);
    }
}

void TextDrawer::Sweep() {
    if (!Runtime::HasCurrent()) {
        layouts_.clear();
        return;
    }
    const auto live = FindComponentsOfType<Text>(true);
    // The keys are compared as addresses and not dereferenced, so a destroyed label's pointer can
    // still be looked up here.
    for (auto it = layouts_.begin(); it != layouts_.end();) {
        if (std::find(live.begin(), live.end(), it->first) == live.end()) {
            it = layouts_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace lumora
