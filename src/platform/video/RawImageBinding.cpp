/*
 * Hands the player's texture to a UI raw image and picks the part of it to draw, again on every
 * frame so that a change of media or hints is followed.
 */
#include "platform/video/RawImageBinding.h"

namespace lumora {

void RawImageBinding::Awake() {
    // An image assigned beforehand is kept.
    if (!rawImage) {
        rawImage = GetComponent<RawImage>();
    }
}

void RawImageBinding::Apply() {
    MediaPlayer* source = player.TryGet();
    RawImage* target = rawImage.TryGet();
    if (!source || !target || source->texture()->width() == 0) {
        return; // until the first picture the image keeps what it shows
    }
    if (target->texture != source->texture()) {
        target->texture = source->texture();
    }
    const bool packed = source->hints().alphaPacking == AlphaPacking::LeftRight;
    target->uvRect = packed ? Rect{0.0f, 0.0f, 0.5f, 1.0f} : Rect{0.0f, 0.0f, 1.0f, 1.0f};
}

} // namespace lumora
