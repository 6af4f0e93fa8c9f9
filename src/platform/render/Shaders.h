#pragma once

#include <epoxy/gl.h>

namespace lumora {

// The GLSL programs the renderer draws with (internal to the renderer). Building one compiles
// and links its sources, looks its uniforms up and points its sampler at texture unit 0; a
// program that does not build logs why and has id 0.

// Screen-space quads in pixels (origin at the bottom left), texture times vertex colour; or,
// planar, quads in a plane of the scene (a world-space canvas) through a plane-to-clip matrix.
struct UIProgram {
    enum Mode : GLint {
        kTexture = 0,     // texture times colour
        kGlyph = 1,       // colour with the texture's red channel as coverage
        kPackedAlpha = 2, // colour from the left half, alpha from the grey of the right half
    };
    GLuint id = 0;
    GLint screen = -1; // vec2: the target's size in pixels
    GLint mode = -1;
    GLint planar = -1;   // int: 1 maps positions through plane, 0 takes them as pixels
    GLint plane = -1;    // mat4: the plane's (x, y, 0, 1) to clip space
    GLint ycbcr = -1;    // mat4: a YCbCr picture's conversion (YCbCr programs only)
    GLint chromaUV = -1; // vec4: its colour plane's coordinates from luma's

    static UIProgram Build();
    // The same quads copying their texture as it is, opaque: colour and mode are left out (its
    // mode location is -1, which the mode uniform's updates pass over).
    static UIProgram BuildOpaque();
    // The same quads showing a YCbCr picture (luma on unit 0, the colour differences on 1)
    // times their colour; no mode.
    static UIProgram BuildYCbCr();
    void Release();
};

// Meshes: position, normal and uv through a model-view-projection matrix; skinned meshes
// blend up to four of 64 joint matrices per vertex first (joints and weights at locations 3
// and 4). One program per variant, holding only the parts it draws with; a uniform the variant
// does not use has location -1, which its updates pass over.
struct MeshProgram {
    static constexpr int kMaxJoints = 64;
    enum Mode : GLint {
        kUnlit = 0,
        kLit = 1,         // ambient plus a directional light (or one at the camera), emission
        kPackedAlpha = 2, // as UIProgram::kPackedAlpha, unlit
    };
    struct Variant {
        Mode mode = kLit;
        bool skinned = false;
        bool cutoff = false;       // alpha-tested against uCutoff
        bool hasLight = false;     // lit by uLightDir/uLightColor/uAmbient, else the camera's light
        bool vertexColor = false;  // colour times the vertex colour (location 5)
        bool emissionMap = false;  // lit: emission times the texture on unit 1
        bool occlusionMap = false; // lit: ambient times the red of the texture on unit 2
        bool metallicRoughness = false; // lit: the metallic-roughness model (uMetallic ...)
        bool metalRoughMap = false;     // with it: metallic and roughness maps on unit 3
        bool normalMap = false;         // with it: the normal map on unit 4 (tangents at 7)
        bool ycbcr = false; // the base colour is a YCbCr picture (its colour plane on unit 5)
        // Colour maps sRGB-encoded, colours linear, the light on linear values and the result
        // encoded for the display (a model's materials).
        bool linearColor = false;
        // Equal for variants that build the same program.
        int Key() const;
    };
    GLuint id = 0;
    Variant variant;
    GLint mvp = -1;
    // The maps' texture coordinates: each its transform (mat3) and its set (float, 0 or 1).
    enum Map { kBaseMap = 0, kEmissionMap, kOcclusionMap, kMetalRoughMap, kNormalMap, kMapCount };
    GLint mapUV[kMapCount] = {-1, -1, -1, -1, -1};
    GLint mapSet[kMapCount] = {-1, -1, -1, -1, -1};
    GLint normalView = -1; // mat3: normals into view space
    GLint color = -1;
    GLint joints = -1;
    GLint lightDir = -1;
    GLint lightColor = -1;
    GLint ambient = -1;
    GLint emission = -1;
    GLint cutoff = -1;
    GLint occlusionStrength = -1;
    GLint metallic = -1;
    GLint roughness = -1;
    GLint normalScale = -1;
    GLint modelView = -1;    // mat4: positions into view space
    GLint orthographic = -1; // float: 1 for an orthographic camera
    GLint ycbcr = -1;        // mat4 and vec4: a YCbCr base colour's conversion and its colour
    GLint chromaUV = -1;     // plane's coordinates (see YCbCrPlanes)

    static MeshProgram Build(const Variant& variant);
    void Release();
};

} // namespace lumora
