/*
 * Gives the render tests a headless renderer, a base fixture and helpers for building scenes and
 * comparing pixels. SetUp attaches the one shared renderer to the test's runtime and resets its
 * sources and the screen to 128 x 128; TearDown undoes the attachment. A test builds objects with
 * the Make and Place helpers, calls Frame() to run one frame and read it back, then checks pixels
 * with Near and Show.
 */
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "EngineFixture.h"
#include "platform/engine/Application.h"
#include "platform/engine/UI.h"
#include "platform/render/Renderer.h"

namespace lumora::test {

// One headless renderer on the software rasteriser for the whole test program (contexts are
// slow to make), attached to each test's fresh runtime.
inline Renderer* SharedRenderer(std::string* error) {
    // Creation runs on the first call only, so only that call can fill in the error; after a
    // failure later calls return null and leave their string empty.
    static std::unique_ptr<Renderer> renderer = [error] {
        // The last argument 0 keeps a value already set in the environment; both must be set
        // before the context is created.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        setenv("EGL_PLATFORM", "surfaceless", 0);
        return Renderer::CreateHeadless(error);
    }();
    return renderer.get();
}

// A fixed picture source for the AR view.
class FixedARSource : public ARRenderSource {
public:
    BackgroundFrame frame;
    std::optional<CameraIntrinsics> cameraIntrinsics;
    BackgroundFrame backgroundFrame() override { return frame; }
    std::optional<CameraIntrinsics> intrinsics() override { return cameraIntrinsics; }
};

class RenderTest : public EngineTest {
protected:
    void SetUp() override {
        std::string error;
        renderer = SharedRenderer(&error);
        ASSERT_NE(renderer, nullptr) << "no headless OpenGL: " << error;
        renderer->Attach(*runtime);
        renderer->SetARSource(nullptr);
        renderer->SetEventSystem(nullptr);
        Screen::SetSize(128, 128);
    }
    // gtest runs this even after a fatal failure in SetUp, when the renderer may be null. A source
    // made in the test body is already destroyed here, so its pointer is cleared.
    void TearDown() override {
        if (renderer) {
            renderer->SetARSource(nullptr);
            renderer->SetEventSystem(nullptr);
            renderer->Detach();
        }
    }

    // Runs one frame and reads it back (rows bottom to top).
    Texture2D Frame() {
        RunFrames(1);
        Texture2D frame(Screen::width(), Screen::height(), TextureFormat::RGBA32);
        // gtest's ASSERT macros need a void function, so a failed read is recorded and the frame
        // still returned.
        EXPECT_TRUE(frame.ReadPixels(
            Rect{0, 0, static_cast<float>(Screen::width()), static_cast<float>(Screen::height())},
            0, 0));
        return frame;
    }

    static std::shared_ptr<Texture2D> Solid(int w, int h, Color32 c) {
        auto t = std::make_shared<Texture2D>(w, h, TextureFormat::RGBA32);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                t->SetPixel32(x, y, c);
            }
        }
        t->Apply();
        return t;
    }

    // A screen-space canvas and an image on it at a fixed pixel rectangle.
    Canvas& MakeCanvas(int sortingOrder = 0) {
        auto& go = GameObject::Create("Canvas");
        go.AddComponent<RectTransform>().Stretch();
        auto& canvas = go.AddComponent<Canvas>();
        canvas.sortingOrder = sortingOrder;
        return canvas;
    }
    static RectTransform& Place(GameObject& go, Rect r) {
        auto* rect = go.GetComponent<RectTransform>();
        if (!rect) {
            rect = &go.AddComponent<RectTransform>();
        }
        // With both anchors and the pivot at the parent's lower left corner, the position is that
        // of the lower left corner and sizeDelta is the whole size.
        rect->anchorMin = rect->anchorMax = {0, 0};
        rect->pivot = {0, 0};
        rect->anchoredPosition = {r.x, r.y};
        rect->sizeDelta = {r.width, r.height};
        return *rect;
    }
    Image& MakeImage(Transform& parent, Rect r, Color color, const char* name = "Image") {
        auto& go = GameObject::Create(name, &parent);
        Place(go, r);
        auto& image = go.AddComponent<Image>();
        image.color = color;
        return image;
    }

    Renderer* renderer = nullptr;
};

// Alpha is not compared.
inline bool Near(Color32 a, Color32 b) {
    constexpr int tolerance = 3;
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

inline std::string Show(Color32 c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a) + ")";
}

} // namespace lumora::test
