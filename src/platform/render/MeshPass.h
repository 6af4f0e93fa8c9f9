#pragma once

#include <map>

#include "platform/engine/Rendering.h"
#include "platform/render/BackgroundPass.h"
#include "platform/render/RenderTarget.h"
#include "platform/render/Shaders.h"

namespace lumora {

class GpuResourceCache;
struct GpuMesh;
struct RenderStats;

// How a material's shader name draws: the mesh program's mode and whether it blends.
struct MaterialStyle {
    MeshProgram::Mode mode = MeshProgram::kLit;
    bool transparent = false;
    float cutoff = -1.0f; // alpha test threshold, -1 for none
};
MaterialStyle ClassifyMaterial(const Material& material);

// The projection a camera draws a target of width x height with: the AR camera's from the
// picture's intrinsics (so content lands on the picture's pixels), else orthographic or from
// its field of view.
Matrix4x4 CameraProjection(const Camera& camera, int width, int height, const ARViewFrame& ar);
// World space to the camera's clip space: its projection times its view.
Matrix4x4 CameraViewProjection(const Camera& camera, int width, int height, const ARViewFrame& ar);

// The mesh pass of one camera (internal to the renderer): clears as the camera asks (only the
// depth for the first screen camera, whose colour the frame's clear already set), then draws
// the enabled mesh renderers its culling mask lets through: opaque ones, then transparent ones
// by sorting order and back to front; skinned ones through their bones, back faces culled where
// the material's "_Cull" asks (2 back, 1 front; 0 or unset draws both sides).
class MeshPass {
public:
    MeshPass(GpuResourceCache& resources, RenderStats& stats);

    // Builds the lit program, the one every renderer needs; false when it does not build.
    bool Init();
    void Release();
    // Into the bound framebuffer; toScreen: the frame, else the camera's target texture.
    void Draw(Camera& camera, bool toScreen, bool firstOnScreen, int width, int height,
              const ARViewFrame& ar);
    // Readies what drawing the mesh with the material will need, before it is first drawn:
    // the program of its variant (under the scene's light as it is now) built, and one of its
    // triangles drawn into a small off-screen target with the material's state and the maps it
    // would be drawn with now (neutral ones for maps not yet on the GPU), or, asResident, with
    // maps as they will be once up; so that the driver compiles its state for both ahead
    // rather than in the frames that show the model. Leaves the framebuffer binding at 0.
    // False when the mesh or the program cannot be made (the mesh is then drawn, or not, as
    // it would have been without).
    bool Warm(const MeshWarmup& warmup, bool asResident);

private:
    struct Item {
        const Material* material;
        const MeshRenderer* renderer; // null for a warm-up
        const GpuMesh* mesh;
        Matrix4x4 model;
        float depth;
        MaterialStyle style;
        const SkinnedMeshRenderer* skin; // its joints; null for rigid and warm-up meshes
        bool skinned;
        GLsizei indexCount;
    };
    // What every item of one camera's pass is drawn with.
    struct PassState {
        Matrix4x4 projection{1.0f};
        Matrix4x4 view{1.0f};
        bool hasLight = false;
        bool orthographic = false;
        Vector3 towardLight{0.0f};
        Vector3 lightColour{0.0f};
        Vector3 linearLight{0.0f};
        Vector3 ambient{0.0f};
        Vector3 linearAmbient{0.0f};
        float projectionSign = 1.0f;
        const MeshProgram* current = nullptr;
        std::vector<Matrix4x4> joints;
    };
    static PassState StateFor(const Light* light, const Matrix4x4& view);
    void DrawItem(PassState& pass, const Item& item);
    // A material's secondary map as drawn now, or (warming) as it will be once on the GPU.
    GLuint MapTexture(const std::shared_ptr<Texture>& map, GLuint neutral);
    void Clear(const Camera& camera, bool toScreen, bool firstOnScreen);
    // The variant's program, built the first time it is asked for; nullptr when it does not
    // build (its meshes are not drawn).
    const MeshProgram* ProgramFor(const MeshProgram::Variant& variant);

    GpuResourceCache& resources_;
    RenderStats& stats_;
    std::map<int, MeshProgram> programs_;
    RenderTarget warmTarget_;
    GLuint warmStandIn_ = 0; // while warming: what stands in for a map not yet on the GPU
};

} // namespace lumora
