#pragma once

#include <map>

#include "platform/engine/Rendering.h"
#include "platform/render/BackgroundPass.h"
#include "platform/render/Shaders.h"

namespace lumora {

class GpuResourceCache;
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

private:
    void Clear(const Camera& camera, bool toScreen, bool firstOnScreen);
    // The variant's program, built the first time it is asked for; nullptr when it does not
    // build (its meshes are not drawn).
    const MeshProgram* ProgramFor(const MeshProgram::Variant& variant);

    GpuResourceCache& resources_;
    RenderStats& stats_;
    std::map<int, MeshProgram> programs_;
};

} // namespace lumora
