#include <gtest/gtest.h>

#include "platform/engine/ARView.h"

namespace lumora::test {
namespace {

// Screen pixel (y up) of a camera-space point under a projection.
Vector2 ToScreen(const Matrix4x4& p, Vector3 point, int w, int h) {
    const Vector4 clip = p * Vector4(point, 1.0f);
    return {(clip.x / clip.w + 1.0f) * 0.5f * static_cast<float>(w),
            (clip.y / clip.w + 1.0f) * 0.5f * static_cast<float>(h)};
}

void ExpectNear(Vector2 a, Vector2 b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 0.05f) << what;
    EXPECT_NEAR(a.y, b.y, 0.05f) << what;
}

TEST(ARViewTest, ProjectionPutsPointsOnTheirPicturePixelsAfterTheFit) {
    // 640x480 picture, turned a quarter for a 480x960 portrait screen: the turned picture is
    // 480x640, scaled by 1.5 to 720x960 and centred, 120 pixels cut on each side.
    const CameraIntrinsics k{500, 500, 320, 240, 640, 480};
    const Affine2D fit = PictureToScreen(640, 480, 90, false, 480, 960);
    ExpectNear(fit.Apply({0, 0}), {480 + 120 - 0.0f, 960}, "top-left goes to the top-right");
    ExpectNear(fit.Apply({640, 480}), {-120, 0}, "bottom-right goes to the bottom-left");
    const Matrix4x4 p = ProjectionFromIntrinsics(k, fit, 480, 960, 0.1f, 10.0f);
    // The optical axis lands on the picture's principal point.
    ExpectNear(ToScreen(p, {0, 0, 2}, 480, 960), fit.Apply({320, 240}), "centre");
    // A point right of the axis lands on the pixel the intrinsics give it.
    const Vector3 right{0.4f, 0.1f, 2.0f};
    const Vector2 pixel{500 * 0.4f / 2 + 320, 240 - 500 * 0.1f / 2};
    ExpectNear(ToScreen(p, right, 480, 960), fit.Apply(pixel), "off axis");
    // Depth maps near and far to -1 and 1.
    const Vector4 n = p * Vector4(0, 0, 0.1f, 1);
    const Vector4 f = p * Vector4(0, 0, 10.0f, 1);
    EXPECT_NEAR(n.z / n.w, -1.0f, 1e-4f);
    EXPECT_NEAR(f.z / f.w, 1.0f, 1e-4f);
}

TEST(ARViewTest, DefaultPoseFacesTheCameraHalfTheScreenWideAndUpright) {
    struct Case {
        const char* name;
        Matrix4x4 projection;
        int w, h;
    };
    const CameraIntrinsics k{500, 520, 300, 260, 640, 480};
    const Case cases[] = {
        {"field of view", PerspectiveProjection(60, 720.0f / 1280.0f, 0.1f, 100), 720, 1280},
        {"intrinsics, turned",
         ProjectionFromIntrinsics(k, PictureToScreen(640, 480, 90, false, 720, 1280), 720, 1280,
                                  0.1f, 100),
         720, 1280},
        {"intrinsics, landscape",
         ProjectionFromIntrinsics(k, PictureToScreen(640, 480, 0, false, 1280, 720), 1280, 720,
                                  0.1f, 100),
         1280, 720},
    };
    for (const Case& c : cases) {
        const float width = 0.3f;
        const Pose pose = DefaultTargetPose(c.projection, width);
        const glm::mat3 r = glm::mat3_cast(pose.rotation);
        auto corner = [&](float x, float z) {
            return ToScreen(c.projection, pose.position + r * Vector3(x, 0, z), c.w, c.h);
        };
        const float fw = static_cast<float>(c.w);
        const float fh = static_cast<float>(c.h);
        ExpectNear(ToScreen(c.projection, pose.position, c.w, c.h), {fw / 2, fh / 2}, c.name);
        const Vector2 left = corner(-width / 2, 0);
        const Vector2 right = corner(width / 2, 0);
        EXPECT_NEAR(right.x - left.x, fw / 2, 0.5f) << c.name;
        EXPECT_NEAR(right.y, left.y, 0.5f) << c.name;
        EXPECT_GT(corner(0, width / 2).y, fh / 2) << c.name << ": the picture's top is up";
        // Its front (+Y) looks back at the camera.
        EXPECT_LT((r * Vector3(0, 1, 0)).z, -0.999f) << c.name;
        EXPECT_GT(pose.position.z, 0.0f) << c.name;
    }
}

} // namespace
} // namespace lumora::test
