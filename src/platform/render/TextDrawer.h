#pragma once

#include <map>
#include <string>
#include <vector>

#include <epoxy/gl.h>

#include "platform/render/TextLayout.h"

namespace lumora {

struct RenderStats;
class UIBatcher;

// Draws laid-out text as glyph quads through the UI batcher (internal to the renderer): keeps
// the glyph atlas and its pages on the GPU, uploading the pages that gained glyphs, and the
// layout of each label until its text, style or rectangle changes.
class TextDrawer {
public:
    explicit TextDrawer(RenderStats& stats);
    TextDrawer(const TextDrawer&) = delete;
    TextDrawer& operator=(const TextDrawer&) = delete;

    void Release();

    // Lays the text out in rect (screen pixels) and queues its glyphs, their colours times
    // alpha. A label passed as cacheKey keeps its layout between frames.
    void Draw(UIBatcher& batcher, const std::string& text, const TextStyle& style, const Rect& rect,
              float alpha, const Text* cacheKey);
    // Forgets the layouts of labels that are gone (all of them outside a run).
    void Sweep();

private:
    struct CachedLayout {
        std::string text;
        TextStyle style;
        Rect rect;
        TextLayoutResult layout;
    };

    void UploadPages(UIBatcher& batcher);

    RenderStats& stats_;
    GlyphAtlas atlas_;
    std::vector<GLuint> pages_;
    std::map<const Text*, CachedLayout> layouts_;
};

} // namespace lumora
