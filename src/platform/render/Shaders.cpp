#include "platform/render/Shaders.h"

#include <string>

#include "platform/engine/Debug.h"

namespace lumora {
namespace {

// In pixel mode the position is scaled into clip space: with uScreen 720 by 1280, the point (360,
// 320) becomes (0.5, 0.25) of the screen, then (0, -0.5) in clip space. Planar mode skips that and
// lets uPlane supply position and depth.
const char* kUiVertex = R"(#version 330 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec4 aColor;
uniform vec2 uScreen;
uniform int uPlanar;
uniform mat4 uPlane;
out vec2 vUV;
out vec4 vColor;
void main() {
    if (uPlanar == 1) {
        gl_Position = uPlane * vec4(aPos, 0.0, 1.0);
    } else {
        gl_Position = vec4(aPos / uScreen * 2.0 - 1.0, 0.0, 1.0);
    }
    vUV = aUV;
    vColor = aColor;
}
)";

// uMode is a UIProgram::Mode.
const char* kUiFragment = R"(#version 330 core
uniform sampler2D uTex;
uniform int uMode;
in vec2 vUV;
in vec4 vColor;
layout(location = 0) out vec4 fragColor;
// The same colour for a second target, when one is bound (the recorded AR view).
layout(location = 1) out vec4 viewColor;
vec4 PackedAlpha(vec2 uv) {
    float halfTexel = 0.5 / float(textureSize(uTex, 0).x);
    vec2 colourUV = vec2(clamp(uv.x * 0.5, halfTexel, 0.5 - halfTexel), uv.y);
    vec3 rgb = texture(uTex, colourUV).rgb;
    vec3 a = texture(uTex, colourUV + vec2(0.5, 0.0)).rgb;
    return vec4(rgb, dot(a, vec3(0.299, 0.587, 0.114)));
}
void main() {
    if (uMode == 1) {
        fragColor = vec4(vColor.rgb, vColor.a * texture(uTex, vUV).r);
    } else if (uMode == 2) {
        fragColor = PackedAlpha(vUV) * vColor;
    } else {
        fragColor = texture(uTex, vUV) * vColor;
    }
    viewColor = fragColor;
}
)";

// A picture copied as it is: no mode, no colour, no blending. The software rasteriser draws a
// program this plain over twice as fast as the branching UI program, which matters for the
// one quad that covers the whole screen every frame (the camera picture).
const char* kOpaqueFragment = R"(#version 330 core
uniform sampler2D uTex;
in vec2 vUV;
in vec4 vColor;
layout(location = 0) out vec4 fragColor;
// The same colour for a second target, when one is bound (the recorded AR view).
layout(location = 1) out vec4 viewColor;
void main() {
    fragColor = texture(uTex, vUV);
    viewColor = fragColor;
}
)";

// The base colour at a texture coordinate, BaseColour(uv), after "uniform sampler2D uTex;": the
// texture's, or a YCbCr picture's (luma in uTex, the colour differences in the red and green of
// uChromaTex, unit 5 of a mesh program, 1 of the UI's, at their own coordinates through
// uChromaUV, made RGB by the affine uYCbCr and clamped as an 8-bit texture would hold it).
const char* kPlainBaseColour = R"(
vec4 BaseColour(vec2 uv) {
    return texture(uTex, uv);
}
)";
const char* kYCbCrBaseColour = R"(
uniform sampler2D uChromaTex;
uniform mat4 uYCbCr;
uniform vec4 uChromaUV;
vec4 BaseColour(vec2 uv) {
    vec2 c = uv * uChromaUV.xy + uChromaUV.zw;
    vec3 ycc = vec3(texture(uTex, uv).r, texture(uChromaTex, c).rg);
    return vec4(clamp((uYCbCr * vec4(ycc, 1.0)).rgb, 0.0, 1.0), 1.0);
}
)";

// A YCbCr picture's quads: its colour times the vertex colour.
const char* kYCbCrUiFragment = R"(
in vec2 vUV;
in vec4 vColor;
layout(location = 0) out vec4 fragColor;
// The same colour for a second target, when one is bound (the recorded AR view).
layout(location = 1) out vec4 viewColor;
void main() {
    fragColor = BaseColour(vUV) * vColor;
    viewColor = fragColor;
}
)";

// The mesh programs' sources without their first line: each variant puts "#version" and its
// defines ahead of them (MODE: a MeshProgram::Mode; SKINNED, CUTOFF, HAS_LIGHT,
// VERTEX_COLOR, EMISSION_MAP, OCCLUSION_MAP, METALLIC_ROUGHNESS, METAL_ROUGH_MAP, NORMAL_MAP:
// 0 or 1). The software rasteriser runs both sides of every branch, uniform or not, so each
// variant holds only what it draws with. Each map has its own coordinates: its set (uXSet, 0 or
// 1) through its transform (uXUV).
const char* kMeshVertex = R"(
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUV;
layout(location = 6) in vec2 aUV1; // the second set; (0, 0) for a mesh without one
uniform mat4 uMVP;
uniform mat3 uUV; // the base colour's texture coordinate transform
uniform float uUVSet;
out vec2 vUV;
#if VERTEX_COLOR
layout(location = 5) in vec4 aColor;
out vec4 vColor;
#endif
#if MODE == 1
uniform mat3 uNormalView;
out vec3 vNormal;
#if EMISSION_MAP
uniform mat3 uEmissionUV;
uniform float uEmissionSet;
out vec2 vEmissionUV;
#endif
#if OCCLUSION_MAP
uniform mat3 uOcclusionUV;
uniform float uOcclusionSet;
out vec2 vOcclusionUV;
#endif
#if METALLIC_ROUGHNESS
uniform mat4 uModelView;
out vec3 vViewPos;
#if METAL_ROUGH_MAP
uniform mat3 uMetalRoughUV;
uniform float uMetalRoughSet;
out vec2 vMetalRoughUV;
#endif
#if NORMAL_MAP
layout(location = 7) in vec4 aTangent;
uniform mat3 uNormalMapUV;
uniform float uNormalMapSet;
out vec2 vNormalMapUV;
out vec4 vTangent;
#endif
#endif
#endif
#if SKINNED
layout(location = 3) in ivec4 aJoints;
layout(location = 4) in vec4 aWeights;
uniform mat4 uJoints[64];
#endif
vec2 MapUV(mat3 transform, float set) {
    return (transform * vec3(mix(aUV, aUV1, set), 1.0)).xy;
}
void main() {
    vec4 pos = vec4(aPos, 1.0);
    vec3 normal = aNormal;
#if MODE == 1 && METALLIC_ROUGHNESS && NORMAL_MAP
    vec3 tangent = aTangent.xyz;
#endif
#if SKINNED
    mat4 skin = aWeights.x * uJoints[aJoints.x] + aWeights.y * uJoints[aJoints.y] +
                aWeights.z * uJoints[aJoints.z] + aWeights.w * uJoints[aJoints.w];
    pos = skin * pos;
    normal = mat3(skin) * normal;
#if MODE == 1 && METALLIC_ROUGHNESS && NORMAL_MAP
    tangent = mat3(skin) * tangent;
#endif
#endif
    gl_Position = uMVP * pos;
    vUV = MapUV(uUV, uUVSet);
#if VERTEX_COLOR
    vColor = aColor;
#endif
#if MODE == 1
    vNormal = uNormalView * normal;
#if EMISSION_MAP
    vEmissionUV = MapUV(uEmissionUV, uEmissionSet);
#endif
#if OCCLUSION_MAP
    vOcclusionUV = MapUV(uOcclusionUV, uOcclusionSet);
#endif
#if METALLIC_ROUGHNESS
    vViewPos = (uModelView * pos).xyz;
#if METAL_ROUGH_MAP
    vMetalRoughUV = MapUV(uMetalRoughUV, uMetalRoughSet);
#endif
#if NORMAL_MAP
    vNormalMapUV = MapUV(uNormalMapUV, uNormalMapSet);
    vTangent = vec4(mat3(uModelView) * tangent, aTangent.w < 0.0 ? -1.0 : 1.0);
#endif
#endif
#endif
}
)";

// LINEAR_COLOR (a model's materials, whose maps and colours mean what glTF says): the base
// colour and emission maps hold sRGB-encoded colours, turned linear as they are read; factors
// and vertex colours are linear already; the light is worked out on linear values and the
// result encoded back into the display's sRGB (alpha as it is). Without it colours are taken
// as the display shows them, as the viewer's own materials and pictures are.
// Lit: ambient plus one directional light (uLightDir, towards the light in view space) with
// HAS_LIGHT, else a light near the camera; then the emission. A mesh without normals is drawn
// unlit. CUTOFF drops fragments whose alpha is below uCutoff. METALLIC_ROUGHNESS shades with
// the metallic-roughness model: a diffuse part of the base colour the metal leaves, a specular
// one (microfacets, Fresnel) sharper the smoother the surface, and the ambient light through an
// approximation of the same over all directions; its metallic and roughness are the factors
// times the map's blue and green, its normal the normal map's in the tangent frame.
const char* kMeshFragment = R"(
uniform vec4 uColor;
#if LINEAR_COLOR
// sRGB's curves, their linear toes exact and the rest fitted (within a tenth and two fifths of
// a display step), which the software rasteriser works out several times faster than pow.
vec3 ToLinear(vec3 c) {
    vec3 curve = 0.0011368432 +
                 c * (0.0266131704 + c * (0.5689747659 + c * (0.5131717498 - c * 0.1105381254)));
    return mix(c / 12.92, curve, step(vec3(0.04045), c));
}
vec3 ToDisplay(vec3 c) {
    c = clamp(c, 0.0, 1.0);
    vec3 s1 = sqrt(c);
    vec3 s2 = sqrt(s1);
    vec3 curve = 0.585122381 * s1 + 0.783140355 * s2 - 0.368262736 * sqrt(s2);
    return mix(c * 12.92, curve, step(vec3(0.0031308), c));
}
#define MAP_COLOR(c) ToLinear(c)
#else
#define MAP_COLOR(c) (c)
#endif
// The light near the camera, when the scene has none: a white matte surface facing it shows its
// colour, one turned away from it the ambient part (0.55 of it as the display shows it).
#if LINEAR_COLOR
const float kCameraAmbient = 0.2633;
#else
const float kCameraAmbient = 0.55;
#endif
const float kCameraLight = 1.0 - kCameraAmbient;
#if CUTOFF
uniform float uCutoff;
#endif
#if MODE == 1
uniform vec3 uEmission;
in vec3 vNormal;
#if EMISSION_MAP
uniform sampler2D uEmissionTex; // unit 1: times uEmission
in vec2 vEmissionUV;
#endif
#if OCCLUSION_MAP
uniform sampler2D uOcclusionTex; // unit 2: its red darkens the ambient light
uniform float uOcclusionStrength;
in vec2 vOcclusionUV;
#endif
#if HAS_LIGHT
uniform vec3 uLightDir;
uniform vec3 uLightColor;
uniform vec3 uAmbient;
#endif
#if METALLIC_ROUGHNESS
uniform float uMetallic;
uniform float uRoughness;
uniform float uOrthographic; // 1: the view direction is the camera's axis
in vec3 vViewPos;
#if METAL_ROUGH_MAP
uniform sampler2D uMetalRoughTex; // unit 3: roughness in green, metallic in blue
in vec2 vMetalRoughUV;
#endif
#if NORMAL_MAP
uniform sampler2D uNormalMapTex; // unit 4: tangent-space normals
uniform float uNormalScale;
in vec2 vNormalMapUV;
in vec4 vTangent;
#endif
const float kPi = 3.14159265;
// The light leaving towards v: from the light l of colour `light` (its intensity such that a
// white matte surface facing it shows its colour) and from the ambient light all round.
vec3 Shade(vec3 base, vec3 n, vec3 v, vec3 l, vec3 light, vec3 ambient, float metallic,
           float roughness) {
    metallic = clamp(metallic, 0.0, 1.0);
    float r = clamp(roughness, 0.03, 1.0);
    float a2 = r * r * r * r; // the distribution's alpha is roughness squared
    vec3 f0 = mix(vec3(0.04), base, metallic);
    vec3 diffuse = base * (1.0 - metallic);
    float nv = clamp(dot(n, v), 1e-4, 1.0);
    float nl = clamp(dot(n, l), 0.0, 1.0);
    vec3 h = normalize(l + v);
    float nh = clamp(dot(n, h), 0.0, 1.0);
    float vh = clamp(dot(v, h), 0.0, 1.0);
    vec3 f = f0 + (1.0 - f0) * pow(1.0 - vh, 5.0);
    float d = nh * nh * (a2 - 1.0) + 1.0;
    float distribution = a2 / (kPi * d * d);
    float visibility =
        0.5 / max(nl * sqrt(nv * nv * (1.0 - a2) + a2) + nv * sqrt(nl * nl * (1.0 - a2) + a2),
                  1e-5);
    vec3 direct = ((1.0 - f) * diffuse + kPi * distribution * visibility * f) * light * nl;
    // The specular part's average over the hemisphere, fitted in roughness and nv.
    vec4 k = r * vec4(-1.0, -0.0275, -0.572, 0.022) + vec4(1.0, 0.0425, 1.04, -0.04);
    float a004 = min(k.x * k.x, exp2(-9.28 * nv)) * k.x + k.y;
    vec2 ab = vec2(-1.04, 1.04) * a004 + k.zw;
    return direct + ambient * (diffuse + f0 * ab.x + ab.y);
}
#endif
#endif
in vec2 vUV;
#if VERTEX_COLOR
in vec4 vColor;
#endif
layout(location = 0) out vec4 fragColor;
// The same colour for a second target, when one is bound (the recorded AR view).
layout(location = 1) out vec4 viewColor;
void main() {
#if MODE == 2
    float halfTexel = 0.5 / float(textureSize(uTex, 0).x);
    vec2 colourUV = vec2(clamp(vUV.x * 0.5, halfTexel, 0.5 - halfTexel), vUV.y);
    vec3 a = BaseColour(colourUV + vec2(0.5, 0.0)).rgb;
    vec4 c = vec4(BaseColour(colourUV).rgb, dot(a, vec3(0.299, 0.587, 0.114))) * uColor;
#else
    vec4 c = BaseColour(vUV);
    c.rgb = MAP_COLOR(c.rgb);
    c *= uColor;
#endif
#if VERTEX_COLOR
    c *= vColor;
#endif
#if CUTOFF
    if (c.a < uCutoff) {
        discard;
    }
#endif
#if MODE == 1
    if (dot(vNormal, vNormal) > 0.0) {
        vec3 n = normalize(vNormal);
#if OCCLUSION_MAP
        float ao = mix(1.0, texture(uOcclusionTex, vOcclusionUV).r, uOcclusionStrength);
#else
        float ao = 1.0;
#endif
#if METALLIC_ROUGHNESS
#if NORMAL_MAP
        vec3 t = vTangent.xyz - n * dot(n, vTangent.xyz);
        if (dot(t, t) > 1e-12) {
            t = normalize(t);
            vec3 b = cross(n, t) * vTangent.w;
            vec3 m = texture(uNormalMapTex, vNormalMapUV).rgb * 2.0 - 1.0;
            m.xy *= uNormalScale;
            n = normalize(t * m.x + b * m.y + n * m.z);
        }
#endif
        // A back face shades as its front turned round.
        if (!gl_FrontFacing) {
            n = -n;
        }
        vec3 v = normalize(mix(-vViewPos, vec3(0.0, 0.0, -1.0), uOrthographic));
        float metallic = uMetallic;
        float roughness = uRoughness;
#if METAL_ROUGH_MAP
        vec4 mr = texture(uMetalRoughTex, vMetalRoughUV);
        metallic *= mr.b;
        roughness *= mr.g;
#endif
#if HAS_LIGHT
        c.rgb = Shade(c.rgb, n, v, uLightDir, uLightColor, uAmbient * ao, metallic, roughness);
#else
        c.rgb = Shade(c.rgb, n, v, normalize(vec3(0.3, 0.4, -1.0)), vec3(kCameraLight),
                      vec3(kCameraAmbient * ao), metallic, roughness);
#endif
#elif HAS_LIGHT
        if (!gl_FrontFacing) {
            n = -n;
        }
        c.rgb *= uAmbient * ao + uLightColor * max(dot(n, uLightDir), 0.0);
#else
        c.rgb *= kCameraAmbient * ao +
                 kCameraLight * abs(dot(n, normalize(vec3(0.3, 0.4, -1.0))));
#endif
#if EMISSION_MAP
        c.rgb += uEmission * MAP_COLOR(texture(uEmissionTex, vEmissionUV).rgb);
#else
        c.rgb += uEmission;
#endif
    }
#endif
#if LINEAR_COLOR
    c.rgb = ToDisplay(c.rgb);
#endif
    fragColor = c;
    viewColor = c;
}
)";

// Returns the shader name even when compilation fails. The error is only logged here; linking with
// such a shader then fails too, so callers need to test nothing but Link's result.
GLuint Compile(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024];
        // GL cuts the log to the buffer and ends it with a zero, so a very long message loses its
        // tail.
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        Debug::LogError(std::string("Renderer: shader does not compile: ") + log);
    }
    return shader;
}

// Returns the linked program, which the caller owns and must delete, or 0 after logging the
// reason.
GLuint Link(const char* vertex, const char* fragment) {
    const GLuint vs = Compile(GL_VERTEX_SHADER, vertex);
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Attached shaders are only marked for deletion here and go away together with the program, so
    // neither the success path nor the failure path has to keep their names.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024];
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        Debug::LogError(std::string("Renderer: shaders do not link: ") + log);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Links a program for the UI quads and finds its uniforms (those its fragment lacks stay -1,
// which the GL passes over); pictures are read from unit 0, a YCbCr picture's colour plane
// from unit 1.
UIProgram LinkUi(const char* fragment) {
    UIProgram p;
    p.id = Link(kUiVertex, fragment);
    if (!p.id) {
        return p;
    }
    p.screen = glGetUniformLocation(p.id, "uScreen");
    p.mode = glGetUniformLocation(p.id, "uMode");
    p.planar = glGetUniformLocation(p.id, "uPlanar");
    p.plane = glGetUniformLocation(p.id, "uPlane");
    p.ycbcr = glGetUniformLocation(p.id, "uYCbCr");
    p.chromaUV = glGetUniformLocation(p.id, "uChromaUV");
    glUseProgram(p.id);
    glUniform1i(p.planar, 0);
    glUniform1i(glGetUniformLocation(p.id, "uTex"), 0);
    glUniform1i(glGetUniformLocation(p.id, "uChromaTex"), 1);
    return p;
}

} // namespace

UIProgram UIProgram::Build() {
    return LinkUi(kUiFragment);
}

UIProgram UIProgram::BuildOpaque() {
    return LinkUi(kOpaqueFragment);
}

UIProgram UIProgram::BuildYCbCr() {
    const std::string fragment = std::string("#version 330 core\nuniform sampler2D uTex;\n") +
                                 kYCbCrBaseColour + kYCbCrUiFragment;
    return LinkUi(fragment.c_str());
}

// glDeleteProgram ignores 0, so this may follow a failed build or an earlier Release. The uniform
// locations keep their old numbers and mean nothing once id is 0.
void UIProgram::Release() {
    glDeleteProgram(id);
    id = 0;
}

int MeshProgram::Variant::Key() const {
    // The light only matters to lit programs.
    const bool lit = mode == kLit;
    const bool light = hasLight && lit;
    const bool pbr = lit && metallicRoughness;
    return static_cast<int>(mode) | (skinned ? 4 : 0) | (cutoff ? 8 : 0) | (light ? 16 : 0) |
           (vertexColor ? 32 : 0) | (lit && emissionMap ? 64 : 0) |
           (lit && occlusionMap ? 128 : 0) | (pbr ? 256 : 0) | (pbr && metalRoughMap ? 512 : 0) |
           (pbr && normalMap ? 1024 : 0) | (ycbcr ? 2048 : 0) | (linearColor ? 4096 : 0);
}

MeshProgram MeshProgram::Build(const Variant& variant) {
    MeshProgram p;
    p.variant = variant;
    const std::string defines =
        "#version 330 core\n#define MODE " + std::to_string(static_cast<int>(variant.mode)) +
        "\n#define SKINNED " + (variant.skinned ? "1" : "0") + "\n#define CUTOFF " +
        (variant.cutoff ? "1" : "0") + "\n#define HAS_LIGHT " + (variant.hasLight ? "1" : "0") +
        "\n#define VERTEX_COLOR " + (variant.vertexColor ? "1" : "0") + "\n#define EMISSION_MAP " +
        (variant.emissionMap ? "1" : "0") + "\n#define OCCLUSION_MAP " +
        (variant.occlusionMap ? "1" : "0") + "\n#define METALLIC_ROUGHNESS " +
        (variant.metallicRoughness ? "1" : "0") + "\n#define METAL_ROUGH_MAP " +
        (variant.metalRoughMap ? "1" : "0") + "\n#define NORMAL_MAP " +
        (variant.normalMap ? "1" : "0") + "\n#define LINEAR_COLOR " +
        (variant.linearColor ? "1" : "0") + "\n";
    const std::string fragment = defines + "uniform sampler2D uTex;\n" +
                                 (variant.ycbcr ? kYCbCrBaseColour : kPlainBaseColour) +
                                 kMeshFragment;
    p.id = Link((defines + kMeshVertex).c_str(), fragment.c_str());
    if (!p.id) {
        return p;
    }
    p.mvp = glGetUniformLocation(p.id, "uMVP");
    p.normalView = glGetUniformLocation(p.id, "uNormalView");
    p.color = glGetUniformLocation(p.id, "uColor");
    p.joints = glGetUniformLocation(p.id, "uJoints");
    p.lightDir = glGetUniformLocation(p.id, "uLightDir");
    p.lightColor = glGetUniformLocation(p.id, "uLightColor");
    p.ambient = glGetUniformLocation(p.id, "uAmbient");
    p.emission = glGetUniformLocation(p.id, "uEmission");
    p.cutoff = glGetUniformLocation(p.id, "uCutoff");
    p.occlusionStrength = glGetUniformLocation(p.id, "uOcclusionStrength");
    p.metallic = glGetUniformLocation(p.id, "uMetallic");
    p.roughness = glGetUniformLocation(p.id, "uRoughness");
    p.normalScale = glGetUniformLocation(p.id, "uNormalScale");
    p.modelView = glGetUniformLocation(p.id, "uModelView");
    p.orthographic = glGetUniformLocation(p.id, "uOrthographic");
    p.ycbcr = glGetUniformLocation(p.id, "uYCbCr");
    p.chromaUV = glGetUniformLocation(p.id, "uChromaUV");
    static const char* const kMapNames[kMapCount] = {"", "Emission", "Occlusion", "MetalRough",
                                                     "NormalMap"};
    for (int i = 0; i < kMapCount; ++i) {
        const std::string name = kMapNames[i];
        p.mapUV[i] = glGetUniformLocation(p.id, ("u" + name + "UV").c_str());
        p.mapSet[i] = glGetUniformLocation(p.id, ("u" + name + (i ? "Set" : "UVSet")).c_str());
    }
    glUseProgram(p.id);
    glUniform1i(glGetUniformLocation(p.id, "uTex"), 0);
    glUniform1i(glGetUniformLocation(p.id, "uEmissionTex"), 1);
    glUniform1i(glGetUniformLocation(p.id, "uOcclusionTex"), 2);
    glUniform1i(glGetUniformLocation(p.id, "uMetalRoughTex"), 3);
    glUniform1i(glGetUniformLocation(p.id, "uNormalMapTex"), 4);
    glUniform1i(glGetUniformLocation(p.id, "uChromaTex"), 5);
    return p;
}

// Same rules as UIProgram::Release: 0 is accepted, and the locations are stale afterwards.
void MeshProgram::Release() {
    glDeleteProgram(id);
    id = 0;
}

} // namespace lumora
