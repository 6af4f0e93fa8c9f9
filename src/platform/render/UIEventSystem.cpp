/*
 * Turns raw pointer events into calls on UI components, sliders and native dialogs. PointerDown
 * decides, from the topmost graphic hit, which components this pointer will talk to, and stores
 * them under the pointer's id; PointerMove and PointerUp work from that record instead of
 * searching again. While a dialog is open, new presses go to it alone, and a pointer that began on
 * a dialog stays with it until release. Moves and releases for an id with no recorded press are
 * ignored.
 */
#include "platform/render/UIEventSystem.h"

#include <algorithm>

#include "platform/device/NativeDialog.h"
#include "platform/engine/Application.h"
#include "platform/engine/Physics.h"
#include "platform/render/DialogView.h"
#include "platform/render/UILayout.h"

namespace lumora {
namespace {

// The nearest component on the object or above it that is a T.
template <class T> Component* FindHandler(GameObject* object) {
    // The search starts at the object itself and climbs through its parents, so a press on a
    // button's label finds the button. Components on one object are tried in their stored order.
    for (; object; object = object->transform().parent()
                                ? &object->transform().parent()->gameObject()
                                : nullptr) {
        for (const auto& component : object->components()) {
            if (component->isAlive() && dynamic_cast<T*>(component.get())) {
                return component.get();
            }
        }
    }
    return nullptr;
}

// Interactability is not considered here, so a disabled button still takes the click and keeps it
// from reaching a handler further up.
Component* FindClickTarget(GameObject* object) {
    for (; object; object = object->transform().parent()
                                ? &object->transform().parent()->gameObject()
                                : nullptr) {
        for (const auto& component : object->components()) {
            Component* c = component.get();
            if (c->isAlive() && (dynamic_cast<Button*>(c) || dynamic_cast<Toggle*>(c) ||
                                 dynamic_cast<IPointerClickHandler*>(c))) {
                return c;
            }
        }
    }
    return nullptr;
}

// True when the topmost graphic at the position belongs to the target's object or to a descendant.
// Another graphic covering the target therefore makes this false.
bool UnderPointer(const Component& target, Vector2 position) {
    Graphic* hit = UILayout::Raycast(position);
    for (Transform* t = hit ? &hit->transform() : nullptr; t; t = t->parent()) {
        if (&t->gameObject() == &target.gameObject()) {
            return true;
        }
    }
    return false;
}

} // namespace

UIEventSystem::UIEventSystem(FontLibrary* fonts) : fonts_(fonts) {
    // A finger on a widget (or anywhere while a dialog is open) is the UI's, not a model's.
    ColliderTaps::SetUIHitTest([](Vector2 point) {
        return NativeDialog::IsOpen() || UILayout::Raycast(point) != nullptr;
    });
}

void UIEventSystem::PointerDown(int pointerId, Vector2 position) {
    // Assigning a fresh Pointer clears whatever an earlier press with the same id left behind.
    Pointer& pointer = pointers_[pointerId] = Pointer{};
    pointer.data.pointerId = pointerId;
    pointer.data.position = pointer.data.pressPosition = position;
    if (NativeDialog::IsOpen()) {
        DialogDown(pointer, position);
        return;
    }
    UILayout::ApplyWidgetVisuals();
    Graphic* hit = UILayout::Raycast(position);
    if (!hit) {
        return;
    }
    pointer.overUI = true;
    GameObject* object = &hit->gameObject();
    if (Component* down = FindHandler<IPointerDownHandler>(object)) {
        pointer.downHandler = down;
        dynamic_cast<IPointerDownHandler*>(down)->OnPointerDown(pointer.data);
    }
    // One component is kept for the release. The up handler is used only when no down handler was
    // found; otherwise the down handler gets OnPointerUp, provided it implements that interface
    // too.
    if (Component* up = FindHandler<IPointerUpHandler>(object); up && !pointer.downHandler) {
        pointer.downHandler = up;
    }
    if (Component* click = FindClickTarget(object)) {
        pointer.clickTarget = click;
    }
    // The static_cast is valid because FindHandler has already checked the type with dynamic_cast.
    // The nearest selectable decides: if it is not interactable, the search doesn't go on to its
    // parents.
    if (auto* selectable = static_cast<Selectable*>(FindHandler<Selectable>(object));
        selectable && selectable->IsInteractable()) {
        pointer.pressedSelectable = selectable;
        if (auto* slider = dynamic_cast<Slider*>(selectable)) {
            pointer.slider = slider;
            // The slider jumps to the finger at once, without waiting for a move.
            DragSlider(*slider, position);
        }
    }
    if (Component* drag = FindHandler<IDragHandler>(object)) {
        pointer.dragHandler = drag;
    }
}

void UIEventSystem::PointerMove(int pointerId, Vector2 position) {
    const auto it = pointers_.find(pointerId);
    if (it == pointers_.end()) {
        return;
    }
    Pointer& pointer = it->second;
    // The delta must be taken before the stored position is overwritten.
    pointer.data.delta = position - pointer.data.position;
    pointer.data.position = position;
    if (pointer.onDialog) {
        return;
    }
    if (Slider* slider = pointer.slider.TryGet()) {
        DragSlider(*slider, position);
    }
    Component* drag = pointer.dragHandler.TryGet();
    if (!drag) {
        return;
    }
    // Distance is measured from the press, not from the last move: with a threshold of 10, two
    // moves of 6 in one direction start the drag on the second. Once started, it lasts until
    // release, even if the finger comes back.
    if (!pointer.data.dragging &&
        glm::length(position - pointer.data.pressPosition) >= dragThreshold) {
        pointer.data.dragging = true;
        if (auto* begin = dynamic_cast<IBeginDragHandler*>(drag)) {
            begin->OnBeginDrag(pointer.data);
        }
    }
    // The handle is tested again because OnBeginDrag may have destroyed the component. The move
    // that starts a drag also delivers the first OnDrag.
    if (pointer.data.dragging && pointer.dragHandler) {
        dynamic_cast<IDragHandler*>(drag)->OnDrag(pointer.data);
    }
}

void UIEventSystem::PointerUp(int pointerId, Vector2 position) {
    const auto it = pointers_.find(pointerId);
    if (it == pointers_.end()) {
        return;
    }
    // The record is copied and erased before any handler runs, so handlers already see this
    // pointer as released, and changes they make to pointers_ can't invalidate the data used
    // below.
    Pointer pointer = it->second;
    pointers_.erase(it);
    pointer.data.delta = position - pointer.data.position;
    pointer.data.position = position;
    if (pointer.onDialog) {
        DialogUp(pointer, position);
        return;
    }
    if (Component* handler = pointer.downHandler.TryGet()) {
        if (auto* up = dynamic_cast<IPointerUpHandler*>(handler)) {
            up->OnPointerUp(pointer.data);
        }
    }
    if (pointer.data.dragging) {
        if (Component* drag = pointer.dragHandler.TryGet()) {
            if (auto* end = dynamic_cast<IEndDragHandler*>(drag)) {
                end->OnEndDrag(pointer.data);
            }
        }
    }
    // A click needs the release over what was pressed; a slider drag is no click, and neither
    // is a drag (a list scrolled by a finger that came down on one of its rows).
    Component* target = pointer.clickTarget.TryGet();
    if (!target || pointer.slider || pointer.data.dragging || !UnderPointer(*target, position)) {
        return;
    }
    // Interactability is checked at release, so a button disabled during the press doesn't fire.
    if (auto* button = dynamic_cast<Button*>(target)) {
        if (button->IsInteractable()) {
            UIInput::Press(*button);
        }
    } else if (auto* toggle = dynamic_cast<Toggle*>(target)) {
        if (toggle->IsInteractable()) {
            UIInput::Press(*toggle);
        }
    } else if (auto* click = dynamic_cast<IPointerClickHandler*>(target)) {
        click->OnPointerClick(pointer.data);
    }
}

bool UIEventSystem::IsPointerOverUI(int pointerId) const {
    const auto it = pointers_.find(pointerId);
    // The answer is fixed at the press: a finger that slides off a widget still counts as over the
    // UI until it lifts.
    return it != pointers_.end() && (it->second.overUI || it->second.onDialog);
}

std::set<const Selectable*> UIEventSystem::pressed() const {
    std::set<const Selectable*> out;
    for (const auto& [id, pointer] : pointers_) {
        if (const Selectable* s = pointer.pressedSelectable.TryGet()) {
            out.insert(s);
        }
    }
    return out;
}

void UIEventSystem::DragSlider(Slider& slider, Vector2 position) {
    const Rect track = UILayout::SliderTrack(slider);
    const bool vertical = slider.direction == Slider::Direction::BottomToTop ||
                          slider.direction == Slider::Direction::TopToBottom;
    const bool reversed = slider.direction == Slider::Direction::RightToLeft ||
                          slider.direction == Slider::Direction::TopToBottom;
    const float length = vertical ? track.height : track.width;
    // Avoids dividing by zero for a track that has no size.
    if (length <= 0.0f) {
        return;
    }
    float t = vertical ? (position.y - track.y) / length : (position.x - track.x) / length;
    t = std::clamp(t, 0.0f, 1.0f);
    // For a range of 0 to 10 on a track at x 100 with width 200, a finger at 150 gives t 0.25 and
    // the value 2.5; right to left, t becomes 0.75 and the value 7.5.
    if (reversed) {
        t = 1.0f - t;
    }
    UIInput::Drag(slider, slider.minValue + t * (slider.maxValue - slider.minValue));
}

void UIEventSystem::DialogDown(Pointer& pointer, Vector2 position) {
    // Set before the font check, so that the move and release are kept from the widgets even when
    // no layout can be made.
    pointer.onDialog = true;
    const auto dialogs = NativeDialog::ShownDialogs();
    if (!fonts_) {
        return;
    }
    const DialogView view =
        DialogView::Layout(dialogs.back(), Screen::width(), Screen::height(), *fonts_);
    pointer.dialogButton = view.ButtonAt(position);
    pointer.outsidePanel = !view.panel.Contains(position);
}

void UIEventSystem::DialogUp(Pointer& pointer, Vector2 position) {
    // The dialog may have been closed between press and release.
    if (!NativeDialog::IsOpen() || !fonts_) {
        return;
    }
    // Laid out as drawn, answered by the code's own label.
    const DialogInfo top = NativeDialog::ShownDialogs().back();
    const DialogView view = DialogView::Layout(top, Screen::width(), Screen::height(), *fonts_);
    // A button answers only if press and release fall on the same one. Its index comes from the
    // shown dialog and is used on the open one, so both must list their buttons in the same order.
    if (pointer.dialogButton >= 0 && view.ButtonAt(position) == pointer.dialogButton) {
        NativeDialog::Answer(NativeDialog::OpenDialogs().back().buttons.at(
            static_cast<std::size_t>(pointer.dialogButton)));
    } else if (pointer.outsidePanel && !view.panel.Contains(position)) {
        NativeDialog::Dismiss();
    }
}

} // namespace lumora
