#pragma once

#include <memory>
#include <optional>

#include "platform/engine/Rendering.h"

namespace lumora {

// Pinhole intrinsics of the AR camera's picture, in its pixels (origin at the top left, y down).
struct CameraIntrinsics {
    float fx = 0.0f;
    float fy = 0.0f;
    float cx = 0.0f;
    float cy = 0.0f;
    int width = 0;
    int height = 0;
};

// The AR camera's current picture, drawn behind everything.
struct BackgroundFrame {
    std::shared_ptr<Texture> texture; // none: the camera's plain background colour
    // Clockwise turn (0, 90, 180 or 270 degrees) that shows the picture upright on the screen
    // in its current orientation, and a left-right flip after it (front cameras).
    int rotation = 0;
    bool mirrored = false;
};

// What the AR facility hands the renderer every frame. It lives here, below both: the AR
// facility implements it, the renderer reads it, and the composition root connects the two, so
// neither links the other. Poses need no channel of their own: the tracking facility writes
// each tracked target's pose into the target's transform (relative to the AR camera's, see
// PlaceAtCameraPose) and the renderer draws whatever hangs under it.
class ARRenderSource {
public:
    virtual ~ARRenderSource() = default;
    virtual BackgroundFrame backgroundFrame() = 0;
    // Intrinsics of the background picture; none: the AR camera's field of view applies.
    virtual std::optional<CameraIntrinsics> intrinsics() = 0;
    // The camera the AR view is seen through; nullptr: Camera::main().
    virtual Camera* arCamera() { return nullptr; }
};

// A 2D affine map: out = m * (x, y, 1).
struct Affine2D {
    float m[2][3] = {{1, 0, 0}, {0, 1, 0}};
    Vector2 Apply(Vector2 p) const {
        return {m[0][0] * p.x + m[0][1] * p.y + m[0][2], m[1][0] * p.x + m[1][1] * p.y + m[1][2]};
    }
};

// Picture pixels (y down) to screen pixels (y up) for a background that fills the screen
// keeping its aspect (cropped on the long side, centred), turned and flipped as given.
Affine2D PictureToScreen(int pictureWidth, int pictureHeight, int rotation, bool mirrored,
                         int screenWidth, int screenHeight);

// Projections for camera space as the engine has it (x right, y up, z forward); depth maps
// near..far to -1..1.
Matrix4x4 PerspectiveProjection(float fieldOfViewDegrees, float aspect, float nearPlane,
                                float farPlane);
// The projection that lays 3D content exactly over the background picture fitted by
// pictureToScreen.
Matrix4x4 ProjectionFromIntrinsics(const CameraIntrinsics& intrinsics,
                                   const Affine2D& pictureToScreen, int screenWidth,
                                   int screenHeight, float nearPlane, float farPlane);

struct Pose {
    Vector3 position{0.0f};
    Quaternion rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

// A printed picture lies in its target's local XZ plane, its front towards local +Y, its right
// along +X and its top along +Z (content made for markers assumes this). The default pose of a
// target nothing better is known of: facing the camera, centred on the screen, upright, its
// width covering screenFraction of the screen's width. Camera space.
Pose DefaultTargetPose(const Matrix4x4& projection, float targetWidth, float screenFraction = 0.5f);

// Writes a camera-space pose into a transform as its world placement.
void PlaceAtCameraPose(Transform& target, const Transform& camera, const Pose& pose);

} // namespace lumora
