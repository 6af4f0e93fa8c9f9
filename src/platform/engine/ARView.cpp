/*
 * Computes how the camera picture is laid over the screen and the projections that make 3D content
 * match it. PictureToScreen yields the affine map of the background; ProjectionFromIntrinsics
 * chains that same map with the camera's intrinsics, so both must be given the same screen size.
 * Either projection can then go to DefaultTargetPose, whose camera-space result PlaceAtCameraPose
 * turns into a world placement. Matrices are indexed column first, as glm stores them, while
 * Affine2D is indexed row first.
 */
#include "platform/engine/ARView.h"

#include <algorithm>
#include <cmath>

namespace lumora {
namespace {

// Applies inner first, then outer. The unwritten third row of both is (0, 0, 1), so outer's
// translation enters the last column only.
Affine2D Compose(const Affine2D& outer, const Affine2D& inner) {
    Affine2D r;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = outer.m[i][0] * inner.m[0][j] + outer.m[i][1] * inner.m[1][j] +
                        (j == 2 ? outer.m[i][2] : 0.0f);
        }
    }
    return r;
}

// Brings any angle to 0..3 turns: -90 gives -1, then 3; 450 gives 5, then 1. The added 4 is needed
// because % keeps the sign.
int QuarterTurns(int rotation) {
    return ((rotation / 90) % 4 + 4) % 4;
}

// Fills the depth row and sets clip w to camera z. With n = 1 and f = 3 the terms are 2 and -3, so
// z = 1 gives -1 and z = 3 gives (6 - 3) / 3 = 1. The planes must differ.
Matrix4x4 WithDepth(Matrix4x4 p, float n, float f) {
    p[0][2] = p[1][2] = p[3][2] = 0.0f;
    p[2][2] = (f + n) / (f - n);
    p[3][2] = -2.0f * f * n / (f - n);
    p[0][3] = p[1][3] = p[3][3] = 0.0f;
    p[2][3] = 1.0f;
    return p;
}

} // namespace

Affine2D PictureToScreen(int pictureWidth, int pictureHeight, int rotation, bool mirrored,
                         int screenWidth, int screenHeight) {
    const float pw = static_cast<float>(pictureWidth);
    const float ph = static_cast<float>(pictureHeight);
    Affine2D turn; // picture (y down) to the turned picture (y down)
    float rw = pw;
    float rh = ph;
    switch (QuarterTurns(rotation)) {
    case 1:
        // The top left corner (0, 0) goes to (ph, 0), the top right, and width and height swap.
        turn.m[0][0] = 0, turn.m[0][1] = -1, turn.m[0][2] = ph;
        turn.m[1][0] = 1, turn.m[1][1] = 0, turn.m[1][2] = 0;
        rw = ph, rh = pw;
        break;
    case 2:
        turn.m[0][0] = -1, turn.m[0][1] = 0, turn.m[0][2] = pw;
        turn.m[1][0] = 0, turn.m[1][1] = -1, turn.m[1][2] = ph;
        break;
    case 3:
        turn.m[0][0] = 0, turn.m[0][1] = 1, turn.m[0][2] = 0;
        turn.m[1][0] = -1, turn.m[1][1] = 0, turn.m[1][2] = pw;
        rw = ph, rh = pw;
        break;
    default:
        break;
    }
    if (mirrored) {
        Affine2D flip;
        // Mirrors across the width after the turn, hence rw and not pw.
        flip.m[0][0] = -1, flip.m[0][2] = rw;
        turn = Compose(flip, turn);
    }
    const float sw = static_cast<float>(screenWidth);
    const float sh = static_cast<float>(screenHeight);
    // The larger ratio makes the picture cover the screen: 1080x1920 on 1080x2400 scales by 1.25
    // to a width of 1350, and the offset of -135 crops both sides equally.
    const float scale = (rw > 0 && rh > 0) ? std::max(sw / rw, sh / rh) : 1.0f;
    Affine2D fit; // turned picture (y down) to screen (y up), centred
    fit.m[0][0] = scale, fit.m[0][2] = (sw - rw * scale) * 0.5f;
    fit.m[1][1] = -scale, fit.m[1][2] = sh - (sh - rh * scale) * 0.5f;
    return Compose(fit, turn);
}

Matrix4x4 PerspectiveProjection(float fieldOfViewDegrees, float aspect, float nearPlane,
                                float farPlane) {
    // The field of view is vertical: at 90 degrees t is 1, and a point with y = z lands on the top
    // edge.
    const float t = std::tan(glm::radians(fieldOfViewDegrees) * 0.5f);
    Matrix4x4 p(0.0f);
    p[0][0] = 1.0f / (t * (aspect > 0 ? aspect : 1.0f));
    p[1][1] = 1.0f / t;
    return WithDepth(p, nearPlane, farPlane);
}

Matrix4x4 ProjectionFromIntrinsics(const CameraIntrinsics& k, const Affine2D& pictureToScreen,
                                   int screenWidth, int screenHeight, float nearPlane,
                                   float farPlane) {
    // (x/z, y/z) -> picture pixels -> screen pixels -> NDC, all affine in (x/z, y/z).
    Affine2D intrinsic;
    intrinsic.m[0][0] = k.fx, intrinsic.m[0][1] = 0, intrinsic.m[0][2] = k.cx;
    // fy is negated because camera y points up and picture y down.
    intrinsic.m[1][0] = 0, intrinsic.m[1][1] = -k.fy, intrinsic.m[1][2] = k.cy;
    Affine2D ndc;
    ndc.m[0][0] = 2.0f / static_cast<float>(screenWidth), ndc.m[0][2] = -1.0f;
    ndc.m[1][1] = 2.0f / static_cast<float>(screenHeight), ndc.m[1][2] = -1.0f;
    const Affine2D n = Compose(ndc, Compose(pictureToScreen, intrinsic));
    Matrix4x4 p(0.0f);
    for (int row = 0; row < 2; ++row) {
        p[0][row] = n.m[row][0];
        p[1][row] = n.m[row][1];
        // The constant term goes into the z column, because the later divide by w = z turns it
        // back into a constant.
        p[2][row] = n.m[row][2];
    }
    return WithDepth(p, nearPlane, farPlane);
}

Pose DefaultTargetPose(const Matrix4x4& projection, float targetWidth, float screenFraction) {
    const glm::mat2 m(projection[0][0], projection[0][1], projection[1][0], projection[1][1]);
    const glm::vec2 centreTerm(projection[2][0], projection[2][1]);
    const glm::mat2 inv = glm::inverse(m);
    // The camera-space direction that appears as screen right, which also holds when the
    // projection contains a turn.
    const glm::vec2 right = glm::normalize(inv * glm::vec2(1, 0));
    // Solves for the distance at which the width spans 2 * screenFraction in NDC. With a factor of
    // 1, width 0.2 and fraction 0.5 it is 0.2.
    const float distance =
        glm::length(m * right) * targetWidth / (2.0f * std::max(screenFraction, 1e-3f));
    // Offsets the target so that it cancels the projection's off-centre term and lands at NDC (0,
    // 0).
    const glm::vec2 centre = -distance * (inv * centreTerm);
    const Vector3 xAxis(right, 0.0f);
    const Vector3 yAxis(0.0f, 0.0f, -1.0f); // the picture's front looks back at the camera
    const Vector3 zAxis = glm::cross(xAxis, yAxis);
    Pose pose;
    pose.position = Vector3(centre, distance);
    pose.rotation = glm::quat_cast(glm::mat3(xAxis, yAxis, zAxis));
    return pose;
}

void PlaceAtCameraPose(Transform& target, const Transform& camera, const Pose& pose) {
    target.setPosition(camera.TransformPoint(pose.position));
    // The camera's rotation stands on the left to carry the pose's camera-space axes into the
    // world; the target's scale is not touched.
    target.setRotation(camera.rotation() * pose.rotation);
}

} // namespace lumora
