#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/engine/Rendering.h"

namespace lumora::app {

// The viewer's icons, drawn by its own code: white shapes on transparent ground, tinted by
// the image that shows them.
enum class Icon {
    Menu,
    QR,
    Camera,
    Record,
    Stop,
    Rotate,
    Close,
    About,
    History,
    Home,
    Social,
    Settings,
    HowTo,
    Marker,
    ArrowUp,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    Delete,
    Save,
    Share,
    Back,
    Next,
    Viewfinder,
    Lock,
    Mouse,
    Pinch,
    Disc,       // a filled circle, for round buttons and dots
    Ring,       // a circle outline
    RoundedBox, // a filled square with round corners, for switches and cards
    Play,
    Pause,
    Replay,
};

// The icon's sprite (square, 128 pixels), made once per process.
std::shared_ptr<Sprite> IconSprite(Icon icon);
// The icon's coverage (0..255, rows top to bottom, size x size); for tests.
std::vector<std::uint8_t> IconCoverage(Icon icon, int size);
// A filled box of that shape with round corners (sizes in reference units), for buttons,
// switches and cards: a sprite of its own shape keeps the corners round when it is stretched.
std::shared_ptr<Sprite> RoundedBoxSprite(float width, float height, float radius);

} // namespace lumora::app
