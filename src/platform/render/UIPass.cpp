/*
 * Turns the elements listed by UILayout into quads and text in the batcher. DrawCanvases and
 * DrawWorldCanvases take the elements back to front and hand them to DrawElement, which combines
 * colors and picks the path by the graphic's concrete type. Textures come from the resource cache,
 * with a white one used for solid fills. Nothing is depth sorted here: the order of calls decides
 * what covers what, so DrawDialogs has to come last for dialogs to lie on top.
 */
#include "platform/render/UIPass.h"

#include <algorithm>
#include <set>

#include "platform/device/NativeDialog.h"
#include "platform/render/DialogView.h"
#include "platform/render/GpuResourceCache.h"
#include "platform/render/TextDrawer.h"
#include "platform/render/UIBatcher.h"
#include "platform/render/UIEventSystem.h"
#include "platform/render/UILayout.h"

namespace lumora {
namespace {

Color Mul(Color a, Color b) {
    return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

} // namespace

UIPass::UIPass(UIBatcher& batcher, GpuResourceCache& resources, TextDrawer& text)
    : batcher_(batcher), resources_(resources), text_(text) {}

// Each element sets the clip anew, or clears it with null, so one element's mask does not carry
// over to the next. Without events the pressed set stays empty and no pressed tint appears.
void UIPass::DrawCanvases(RenderMode mode, const UIEventSystem* events) {
    for (Canvas* canvas : UILayout::Canvases(mode)) {
        std::set<const Selectable*> pressed;
        if (events) {
            pressed = events->pressed();
        }
        for (const UIElement& element : UILayout::Collect(*canvas, pressed)) {
            batcher_.SetClip(element.clipped ? &element.clip : nullptr);
            DrawElement(element);
        }
    }
    // Leaves the batcher unclipped for later drawing; DrawDialogs sets no clip of its own.
    batcher_.SetClip(nullptr);
}

// Every drawn canvas gets its own BeginPlane and Flush, because its quads belong to a matrix that
// the next canvas replaces. Inactive canvases are skipped before planeToClip is asked.
void UIPass::DrawWorldCanvases(const std::function<std::optional<Matrix4x4>(Canvas&)>& planeToClip,
                               const UIEventSystem* events) {
    for (Canvas* canvas : UILayout::Canvases(RenderMode::WorldSpace)) {
        if (!canvas->gameObject().activeInHierarchy()) {
            continue;
        }
        const std::optional<Matrix4x4> matrix = planeToClip(*canvas);
        if (!matrix) {
            continue;
        }
        batcher_.BeginPlane(*matrix);
        std::set<const Selectable*> pressed;
        if (events) {
            pressed = events->pressed();
        }
        for (const UIElement& element : UILayout::Collect(*canvas, pressed)) {
            DrawElement(element);
        }
        batcher_.Flush();
    }
}

void UIPass::DrawElement(const UIElement& element) {
    Graphic& graphic = *element.graphic;
    Color color = Mul(graphic.color, element.tint);
    color.a *= element.alpha;
    const Rect& r = element.rect;
    if (auto* text = dynamic_cast<Text*>(&graphic)) {
        TextStyle style = TextStyle::Of(*text);
        // Group opacity goes to the text drawer as a separate argument, so the style color takes
        // the tint alone; using color here would apply the opacity twice.
        style.color = Mul(text->color, element.tint);
        text_.Draw(batcher_, text->text, style, r, element.alpha, text);
        return;
    }
    if (auto* raw = dynamic_cast<RawImage*>(&graphic)) {
        DrawRawImage(*raw, r, color);
        return;
    }
    if (auto* image = dynamic_cast<Image*>(&graphic)) {
        DrawImage(*image, r, color);
    }
}

// A raw image turns and scales with its own transform about its pivot (a camera picture is
// mirrored by a half turn about Y and stood upright by a turn about Z); the turn is seen
// straight on, so a half turn about X or Y flips the picture.
void UIPass::DrawRawImage(const RawImage& raw, const Rect& r, Color color) {
    const Transform& t = raw.transform();
    const Quaternion rotation = t.localRotation();
    const Vector3 scale = t.localScale();
    const GLuint texture = resources_.TextureFor(raw.texture);
    const YCbCrPlanes* planes = resources_.YCbCrFor(raw.texture);
    // The comparison is exact: any other rotation, or another x or y scale, takes the longer path
    // that turns the four corners one by one.
    const bool plain =
        rotation == Quaternion(1.0f, 0.0f, 0.0f, 0.0f) && scale.x == 1.0f && scale.y == 1.0f;
    if (plain) {
        batcher_.Quad(r, raw.uvRect, color, texture, UIProgram::kTexture, planes);
        return;
    }
    Vector2 pivot{0.5f, 0.5f};
    if (const auto* rect = raw.GetComponent<RectTransform>()) {
        pivot = rect->pivot;
    }
    const Vector2 p{r.x + pivot.x * r.width, r.y + pivot.y * r.height};
    const Vector2 corners[4] = {
        {r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}};
    Vector2 pos[4];
    for (int i = 0; i < 4; ++i) {
        // A half turn about Y negates x: with r.x = 100, width 200 and pivot 0.5, p.x is 200, and
        // the left corner at -100 lands at 300, mirroring the picture. The turned z is dropped, so
        // there is no perspective.
        const Vector3 local{(corners[i].x - p.x) * scale.x, (corners[i].y - p.y) * scale.y, 0.0f};
        const Vector3 turned = rotation * local;
        pos[i] = {p.x + turned.x, p.y + turned.y};
    }
    const Rect& uv = raw.uvRect;
    const Vector2 tex[4] = {{uv.x, uv.y},
                            {uv.x + uv.width, uv.y},
                            {uv.x + uv.width, uv.y + uv.height},
                            {uv.x, uv.y + uv.height}};
    batcher_.Quad(pos, tex, color, texture, UIProgram::kTexture, planes);
}

// The steps build on each other: the sprite picks the texture area, preserveAspect shrinks the
// target, and a fill then cuts both by the same fraction. An image without a sprite texture
// becomes a plain colored rectangle.
void UIPass::DrawImage(const Image& image, const Rect& r, Color color) {
    GLuint texture = resources_.white();
    const YCbCrPlanes* planes = nullptr;
    Rect uv{0, 0, 1, 1};
    Rect rect = r;
    if (image.sprite && image.sprite->texture) {
        const auto& tex = image.sprite->texture;
        texture = resources_.TextureFor(std::static_pointer_cast<Texture>(tex));
        planes = resources_.YCbCrFor(std::static_pointer_cast<Texture>(tex));
        const Rect& s = image.sprite->rect;
        // A sprite rectangle without size means the whole texture. One at x 64 with width 64 in a
        // texture 256 wide gives uv.x 0.25 and uv.width 0.25.
        if (s.width > 0 && s.height > 0 && tex->width() > 0 && tex->height() > 0) {
            const float tw = static_cast<float>(tex->width());
            const float th = static_cast<float>(tex->height());
            uv = {s.x / tw, s.y / th, s.width / tw, s.height / th};
        }
        if (image.preserveAspect) {
            const float spriteW = s.width > 0 ? s.width : static_cast<float>(tex->width());
            const float spriteH = s.height > 0 ? s.height : static_cast<float>(tex->height());
            if (spriteW > 0 && spriteH > 0 && rect.width > 0 && rect.height > 0) {
                // The smaller ratio fits the sprite inside: 50 by 50 in 200 by 100 scales by 2 to
                // 100 by 100, centered with 50 free on the left and right.
                const float scale = std::min(rect.width / spriteW, rect.height / spriteH);
                const float w = spriteW * scale;
                const float h = spriteH * scale;
                rect = {rect.x + (rect.width - w) * 0.5f, rect.y + (rect.height - h) * 0.5f, w, h};
            }
        }
    }
    if (image.type == Image::Type::Filled) {
        const float f = std::clamp(image.fillAmount, 0.0f, 1.0f);
        const bool fromEnd = image.fillOrigin == 1;
        if (image.fillMethod == Image::FillMethod::Horizontal) {
            // Cutting uv along with rect crops the picture instead of squeezing it. With width 200
            // and f = 0.25 the cut is 150; from the end, x moves by 150 and the last 50 stay.
            const float cut = rect.width * (1.0f - f);
            const float uvCut = uv.width * (1.0f - f);
            if (fromEnd) {
                rect.x += cut;
                uv.x += uvCut;
            }
            rect.width -= cut;
            uv.width -= uvCut;
        } else {
            const float cut = rect.height * (1.0f - f);
            const float uvCut = uv.height * (1.0f - f);
            if (fromEnd) {
                rect.y += cut;
                uv.y += uvCut;
            }
            rect.height -= cut;
            uv.height -= uvCut;
        }
    }
    batcher_.Quad(rect, uv, color, texture, UIProgram::kTexture, planes);
}

// Each dialog dims the whole screen before its panel, so earlier dialogs in the list darken under
// later ones and the last is on top.
void UIPass::DrawDialogs(int screenWidth, int screenHeight) {
    const auto dialogs = NativeDialog::ShownDialogs();
    FontLibrary& fonts = FontLibrary::Shared();
    const GLuint white = resources_.white();
    const Rect full{0, 0, static_cast<float>(screenWidth), static_cast<float>(screenHeight)};
    for (const DialogInfo& dialog : dialogs) {
        const DialogView view = DialogView::Layout(dialog, screenWidth, screenHeight, fonts);
        batcher_.Quad(full, {0, 0, 1, 1}, {0, 0, 0, 0.5f}, white, UIProgram::kTexture);
        batcher_.Quad(view.panel, {0, 0, 1, 1}, {0.98f, 0.98f, 0.98f, 1}, white,
                      UIProgram::kTexture);
        text_.Draw(batcher_, dialog.title, view.titleStyle, view.title, 1.0f, nullptr);
        text_.Draw(batcher_, view.messageText, view.messageStyle, view.message, 1.0f, nullptr);
        for (std::size_t i = 0; i < view.buttons.size(); ++i) {
            const Rect& b = view.buttons[i];
            // The background is inset by 4 on each side, while the label gets the full rectangle.
            // dialog.buttons needs an entry for each rectangle in the view.
            batcher_.Quad({b.x + 4, b.y + 4, b.width - 8, b.height - 8}, {0, 0, 1, 1},
                          {0.9f, 0.94f, 0.97f, 1}, white, UIProgram::kTexture);
            text_.Draw(batcher_, dialog.buttons[i], view.buttonStyle, b, 1.0f, nullptr);
        }
    }
}

} // namespace lumora
