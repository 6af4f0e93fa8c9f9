/*
 * Renders a white quad on black, finds its bounds by pixel colour, and compares them with the
 * bounds the camera projects from the quad's own transform. The settings, the current marker
 * record and the object hierarchy are set up before the first frame, because the pinch code under
 * test works on that shared state. Ten frames of scripted touches then enlarge the plane, and the
 * same two measurements are taken again. Comparing picture with projection catches a scale that
 * changes in the transform but does not reach the screen.
 */
#include <algorithm>
#include <memory>

#include "EngineFixture.h"
#include "content/ContentTransform.h"
#include "content/PinchToZoom.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Input.h"
#include "platform/engine/Rendering.h"
#include "platform/render/RenderFixture.h"
#include "tracking/MarkerDataProcessor.h"

namespace lumora::test {
namespace {

// A content's video plane drawn by the headless renderer: after a pinch its corners land on
// screen where the scaled plane projects them.
class ContentTouchRenderTest : public RenderTest {
protected:
    // Pixel bounds with both ends included. The start values are inside out, so the first pixel
    // found sets all four edges. If nothing is found, right - left is -1 - 1048576, which fails a
    // minimum width check instead of passing as a small plane.
    struct Box {
        int left = 1 << 20, bottom = 1 << 20, right = -1, top = -1;
    };
    // The pixels the white plane covers.
    Box PlaneOnScreen() {
        const Texture2D frame = Frame();
        Box box;
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                const Color32 c = frame.GetPixel32(x, y);
                // A pixel counts only when all three channels exceed 200, so the black background
                // is left out, and so is an edge pixel blended down to 200 or less.
                if (c.r > 200 && c.g > 200 && c.b > 200) {
                    box.left = std::min(box.left, x);
                    box.right = std::max(box.right, x);
                    box.bottom = std::min(box.bottom, y);
                    box.top = std::max(box.top, y);
                }
            }
        }
        return box;
    }
    // Where the camera projects the plane's corners.
    Box Projected(const Camera& camera, const Transform& plane) {
        Box box;
        // Two opposite corners are enough for an upright rectangle. Taking min and max over both
        // keeps the box right when the plane is turned by 180 degrees and its local left corner
        // projects to the right.
        for (const Vector2 corner : {Vector2(-0.5f, -0.5f), Vector2(0.5f, 0.5f)}) {
            const Vector3 p =
                camera.WorldToScreenPoint(plane.TransformPoint(Vector3(corner, 0.0f)));
            box.left = std::min(box.left, static_cast<int>(std::lround(p.x)));
            // A projected edge lies between pixels, while Box holds the last covered pixel: edges
            // at 40 and 88 give 40 to 87, which is 48 pixels.
            box.right = std::max(box.right, static_cast<int>(std::lround(p.x)) - 1);
            box.bottom = std::min(box.bottom, static_cast<int>(std::lround(p.y)));
            box.top = std::max(box.top, static_cast<int>(std::lround(p.y)) - 1);
        }
        return box;
    }
};

TEST_F(ContentTouchRenderTest, PinchedPlaneCornersLandWhereItsScaleProjectsThem) {
    auto settings = std::make_shared<AppSettings>();
    settings->ZoomSpeed = 0.01f;
    UserData::UserSettings = settings;
    auto marker = std::make_shared<MarkerData>();
    marker->MarkerTransformData = std::make_shared<MarkerTransformData>();
    MarkerTransformData& record = *marker->MarkerTransformData;
    record.Scale = Vector3(1.0f);
    record.Rotation = Vector3(0.0f, 180.0f, 0.0f); // its face towards the camera
    record.IsZoomable = true;
    record.ZoomMarkerData = std::make_shared<ZoomMarkerData>(0.5f, 0.5f, 0.5f, 3.0f, 3.0f, 3.0f);
    MarkerDataProcessor::SetCurrentMarkerData(marker);

    GameObject& cameraObject = GameObject::Create("Camera");
    cameraObject.tag = "MainCamera";
    auto& camera = cameraObject.AddComponent<Camera>();
    camera.backgroundColor = Color{0.0f, 0.0f, 0.0f, 1.0f};
    GameObject& content = GameObject::Create("Content");
    content.transform().setLocalPosition({0.0f, 0.0f, 5.0f});
    auto& placement = content.AddComponent<ContentTransform>();
    GameObject& holder = GameObject::Create("ContentHolder", &content.transform());
    GameObject& plane = GameObject::Create("VideoPlane", &holder.transform());
    plane.AddComponent<MeshFilter>().mesh = Mesh::Quad();
    auto material = std::make_shared<Material>("Unlit/Color");
    material->color = Color::white();
    plane.AddComponent<MeshRenderer>().setMaterial(material);
    placement.targetTransform = holder.transform();
    placement.videoPlaneTransfrom = plane.transform();
    placement.InitializeVideoPlaneTransform();

    const Box before = PlaneOnScreen();
    ASSERT_GE(before.right - before.left, 15) << "the plane is drawn";
    const Box expectedBefore = Projected(camera, plane.transform());
    EXPECT_NEAR(before.left, expectedBefore.left, 1);
    EXPECT_NEAR(before.right, expectedBefore.right, 1);

    // Two fingers spreading by 100 pixels over ten frames: one more unit of scale.
    for (int i = 1; i <= 10; ++i) {
        Touch a;
        a.phase = TouchPhase::Moved;
        a.position = {64.0f + 5.0f * static_cast<float>(i), 64.0f};
        a.deltaPosition = {5.0f, 0.0f};
        // The copy keeps the Moved phase; the finger id must differ for the two to count as
        // separate fingers.
        Touch b = a;
        b.fingerId = 1;
        b.position = {64.0f - 5.0f * static_cast<float>(i), 64.0f};
        b.deltaPosition = {-5.0f, 0.0f};
        // Set before the frame runs, so that this frame sees the new positions. In the first one
        // the fingers are at 69 and 59, and their deltas put both at 64 before it.
        Input::SetTouches({a, b});
        RunFrames(1);
    }
    // The gap grows by 10 pixels a frame, 100 in all; at a ZoomSpeed of 0.01 that adds 1 to the
    // starting scale of 1.
    ASSERT_NEAR(plane.transform().localScale().x, 2.0f, 1e-4f);
    const Box after = PlaneOnScreen();
    const Box expected = Projected(camera, plane.transform());
    EXPECT_NEAR(after.left, expected.left, 1);
    EXPECT_NEAR(after.right, expected.right, 1);
    EXPECT_NEAR(after.bottom, expected.bottom, 1);
    EXPECT_NEAR(after.top, expected.top, 1);
    // The + 1 turns inclusive bounds into a width. The tolerance is 2 because an error of one
    // pixel in the first width is doubled: 48 before allows 94 to 98 after.
    EXPECT_NEAR(after.right - after.left + 1, 2 * (before.right - before.left + 1), 2)
        << "twice as wide on screen";
}

} // namespace
} // namespace lumora::test
