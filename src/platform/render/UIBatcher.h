#pragma once

#include <vector>

#include <epoxy/gl.h>

#include "platform/engine/Rendering.h"
#include "platform/render/GpuResourceCache.h"
#include "platform/render/Shaders.h"

namespace lumora {

struct RenderStats;

// Collects screen-space quads into one vertex stream and draws each run of quads that share a
// texture and a UI program mode in one call (internal to the renderer). Begin sets the blending
// UI needs; a change of texture or mode, or Flush, draws what is pending.
class UIBatcher {
public:
    explicit UIBatcher(RenderStats& stats);
    UIBatcher(const UIBatcher&) = delete;
    UIBatcher& operator=(const UIBatcher&) = delete;

    // `ycbcr` draws the quads of YCbCr pictures.
    void Init(const UIProgram& program, const UIProgram& opaque, const UIProgram& ycbcr);
    void Release();

    // Straight alpha over the target, no depth, the UI program for a target of that size.
    void Begin(int screenWidth, int screenHeight);
    // Opaque copies of whole pictures (the camera background): no blending, no depth, the
    // opaque program, which ignores the quads' colours and modes.
    void BeginOpaque(int screenWidth, int screenHeight);
    // As Begin, for quads given in a plane of the scene: planeToClip maps the plane's (x, y, 0,
    // 1) to clip space, so the perspective is exact. The next Begin returns to pixels.
    void BeginPlane(const Matrix4x4& planeToClip);
    // pos and uv run counter-clockwise from the bottom left; a fully transparent colour draws
    // nothing. With `planes`, texture is a YCbCr picture's luma plane, drawn in colour (times
    // the colour, whatever the mode) through the YCbCr program.
    void Quad(const Vector2 pos[4], const Vector2 uv[4], Color color, GLuint texture,
              UIProgram::Mode mode, const YCbCrPlanes* planes = nullptr);
    void Quad(const Rect& rect, const Rect& uv, Color color, GLuint texture, UIProgram::Mode mode,
              const YCbCrPlanes* planes = nullptr);
    void Flush();
    // Draws what follows only inside clip (screen pixels), or everywhere for none; Begin
    // clears it.
    void SetClip(const Rect* clip);

    // The texture of the current run of quads, pending or just drawn; 0 right after Begin.
    GLuint currentTexture() const { return texture_; }

private:
    struct Vertex {
        float x, y, u, v, r, g, b, a;
    };

    RenderStats& stats_;
    void Use(const UIProgram& program, int screenWidth, int screenHeight);

    UIProgram program_;
    UIProgram opaque_;
    UIProgram ycbcr_;
    const UIProgram* active_ = &program_;
    // What the active program was set up with, for the YCbCr program to draw the same way.
    float screen_[2] = {1.0f, 1.0f};
    bool inPlane_ = false;
    Matrix4x4 plane_{1.0f};
    const YCbCrPlanes* planes_ = nullptr;
    GLuint vao_ = 0;
    GLuint vbo_ = 0;
    GLsizeiptr vboSize_ = 0;
    std::vector<Vertex> vertices_;
    GLuint texture_ = 0;
    int mode_ = -1;
    bool clipped_ = false;
    Rect clip_;
};

} // namespace lumora
