/*
 * Flattens the canvas hierarchy into lists of graphics with screen rectangles, tints, opacity and
 * clips, and answers hit tests from those same lists. Canvases picks and sorts the root canvases
 * of a mode, and Collect walks one of them depth first through Visit, which appends in draw order.
 * Raycast reads that order backwards, which keeps drawing and hit testing in agreement.
 * ApplyWidgetVisuals writes layout that Collect reads, so it has to run first for new values to
 * show in the same frame.
 */
#include "platform/render/UILayout.h"

#include <algorithm>
#include <map>

#include "platform/engine/LayoutGroup.h"
#include "platform/engine/Runtime.h"

namespace lumora {
namespace {

// A canvas under another one is reached when Visit walks down from the root canvas; listing it
// separately would draw its graphics twice.
bool HasCanvasAbove(const Canvas& canvas) {
    for (Transform* p = canvas.transform().parent(); p; p = p->parent()) {
        if (p->gameObject().GetComponent<Canvas>()) {
            return true;
        }
    }
    return false;
}

struct CollectContext {
    std::set<const Graphic*> hidden;
    std::map<const Graphic*, const Selectable*> selectables;
    const std::set<const Selectable*>* pressed = nullptr;
    std::vector<UIElement>* out = nullptr;
};

// Disjoint rectangles give zero size, not a negative one: spans 0 to 10 and 20 to 25 give x0 = 20,
// x1 = 10 and width 0.
Rect Intersect(const Rect& a, const Rect& b) {
    const float x0 = std::max(a.x, b.x);
    const float y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.width, b.x + b.width);
    const float y1 = std::min(a.y + a.height, b.y + b.height);
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

struct Clip {
    bool on = false;
    Rect rect;
};

// The clip of an object's own mask, added to the one it inherits.
Clip WithMask(GameObject& object, Clip clip) {
    auto* mask = object.GetComponent<RectMask2D>();
    auto* rect = object.GetComponent<RectTransform>();
    if (mask && mask->enabled() && rect) {
        const Rect own = rect->GetScreenRect();
        // The outermost mask starts the clip with its own rectangle, because clip.rect means
        // nothing while clip.on is false.
        clip.rect = clip.on ? Intersect(clip.rect, own) : own;
        clip.on = true;
    }
    return clip;
}

// Adds the object's graphic before its children, so children land later in the list and are drawn
// over their parent. alpha, blocks and clip are passed by value: changes reach the subtree but not
// siblings.
void Visit(GameObject& object, float alpha, bool blocks, Clip clip, CollectContext& context) {
    if (!object.activeSelf()) {
        return;
    }
    clip = WithMask(object, clip);
    // Group opacities multiply down the tree, 0.5 inside 0.5 giving 0.25, and once a group stops
    // raycasts no group below can turn them on again.
    if (auto* group = object.GetComponent<CanvasGroup>(); group && group->enabled()) {
        alpha *= group->alpha;
        blocks = blocks && group->blocksRaycasts;
    }
    if (auto* graphic = object.GetComponent<Graphic>();
        graphic && graphic->enabled() && !context.hidden.count(graphic)) {
        if (auto* rect = object.GetComponent<RectTransform>()) {
            UIElement element;
            element.graphic = graphic;
            element.rect = rect->GetScreenRect();
            element.alpha = alpha;
            element.blocksRaycasts = blocks;
            element.clipped = clip.on;
            element.clip = clip.rect;
            if (const auto it = context.selectables.find(graphic);
                it != context.selectables.end()) {
                const Selectable& s = *it->second;
                const ColorBlock& c = s.colors;
                Color tint = c.normalColor;
                if (!s.IsInteractable()) {
                    tint = c.disabledColor;
                } else if (context.pressed && context.pressed->count(&s)) {
                    tint = c.pressedColor;
                }
                const float m = c.colorMultiplier;
                // The multiplier may exceed 1, so channels are capped: 0.8 times 1.5 gives 1, not
                // 1.2.
                element.tint = {std::min(1.0f, tint.r * m), std::min(1.0f, tint.g * m),
                                std::min(1.0f, tint.b * m), std::min(1.0f, tint.a * m)};
            }
            context.out->push_back(element);
        }
    }
    for (Transform* child : object.transform().children()) {
        Visit(child->gameObject(), alpha, blocks, clip, context);
    }
}

} // namespace

std::vector<Canvas*> UILayout::Canvases(RenderMode mode) {
    std::vector<Canvas*> out;
    if (!Runtime::HasCurrent()) {
        return out;
    }
    for (Canvas* canvas : FindComponentsOfType<Canvas>()) {
        if (canvas->enabled() && canvas->renderMode == mode && !HasCanvasAbove(*canvas)) {
            out.push_back(canvas);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Canvas* a, const Canvas* b) {
        return a->sortingOrder < b->sortingOrder;
    });
    return out;
}

// Mode outranks sortingOrder here: an overlay canvas with order 0 still comes after a camera
// canvas with order 100.
std::vector<Canvas*> UILayout::AllScreenCanvases() {
    auto out = Canvases(RenderMode::ScreenSpaceCamera);
    const auto overlay = Canvases(RenderMode::ScreenSpaceOverlay);
    out.insert(out.end(), overlay.begin(), overlay.end());
    return out;
}

void UILayout::ApplyWidgetVisuals() {
    if (!Runtime::HasCurrent()) {
        return;
    }
    VerticalLayoutGroup::ApplyAll();
    for (Slider* slider : FindComponentsOfType<Slider>()) {
        const float t = std::clamp(slider->normalizedValue(), 0.0f, 1.0f);
        const bool vertical = slider->direction == Slider::Direction::BottomToTop ||
                              slider->direction == Slider::Direction::TopToBottom;
        const bool reversed = slider->direction == Slider::Direction::RightToLeft ||
                              slider->direction == Slider::Direction::TopToBottom;
        const int axis = vertical ? 1 : 0;
        // With t = 0.25 the fill spans 0 to 0.25 of its parent, or 0.75 to 1 when reversed, and
        // the handle sits at 0.25 or 0.75. Anchors on the other axis are left as they are.
        if (RectTransform* fill = slider->fillRect.TryGet()) {
            fill->anchorMin[axis] = reversed ? 1.0f - t : 0.0f;
            fill->anchorMax[axis] = reversed ? 1.0f : t;
        }
        if (RectTransform* handle = slider->handleRect.TryGet()) {
            handle->anchorMin[axis] = handle->anchorMax[axis] = reversed ? 1.0f - t : t;
        }
    }
}

std::vector<UIElement> UILayout::Collect(Canvas& canvas,
                                         const std::set<const Selectable*>& pressed) {
    std::vector<UIElement> out;
    if (!canvas.gameObject().activeInHierarchy()) {
        return out;
    }
    CollectContext context;
    context.out = &out;
    context.pressed = &pressed;
    // The mark of a toggle that is off is left out of the list, so it is neither drawn nor hit.
    for (Toggle* toggle : FindComponentsOfType<Toggle>(true)) {
        if (!toggle->isOn()) {
            if (Graphic* mark = toggle->graphic.TryGet()) {
                context.hidden.insert(mark);
            }
        }
    }
    for (Selectable* selectable : FindComponentsOfType<Selectable>(true)) {
        if (Graphic* target = selectable->targetGraphic.TryGet()) {
            context.selectables[target] = selectable;
        }
    }
    float alpha = 1.0f;
    bool blocks = true;
    Clip clip;
    // Groups above the canvas affect it too. The walk starts at the parent because Visit applies
    // the canvas's own group, which would otherwise count twice.
    for (Transform* p = canvas.transform().parent(); p; p = p->parent()) {
        if (auto* group = p->gameObject().GetComponent<CanvasGroup>(); group && group->enabled()) {
            alpha *= group->alpha;
            blocks = blocks && group->blocksRaycasts;
        }
    }
    Visit(canvas.gameObject(), alpha, blocks, clip, context);
    return out;
}

Graphic* UILayout::Raycast(Vector2 point) {
    const auto canvases = AllScreenCanvases();
    for (auto c = canvases.rbegin(); c != canvases.rend(); ++c) {
        const auto elements = Collect(**c);
        for (auto e = elements.rbegin(); e != elements.rend(); ++e) {
            // Opacity plays no part in the test, so a fully transparent graphic can still take the
            // pointer.
            if (e->graphic->raycastTarget && e->blocksRaycasts && e->rect.Contains(point) &&
                (!e->clipped || e->clip.Contains(point))) {
                return e->graphic;
            }
        }
    }
    return nullptr;
}

Rect UILayout::SliderTrack(const Slider& slider) {
    // The handle's parent is preferred, then the fill's parent, then the slider's own rectangle;
    // with none of them the result is an empty Rect.
    for (RectTransform* part : {slider.handleRect.TryGet(), slider.fillRect.TryGet()}) {
        if (part && part->transform().parent()) {
            if (auto* container =
                    part->transform().parent()->gameObject().GetComponent<RectTransform>()) {
                return container->GetScreenRect();
            }
        }
    }
    if (auto* own = slider.GetComponent<RectTransform>()) {
        return own->GetScreenRect();
    }
    return {};
}

} // namespace lumora
