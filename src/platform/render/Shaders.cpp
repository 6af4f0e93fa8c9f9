#include "platform/render/Shaders.h"

#include <string>

#include "platform/engine/Debug.h"

namespace lumora {
namespace {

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

// The mesh programs' sources without their first line: each variant puts "#version" and its
// defines ahead of them (MODE: a MeshProgram::Mode; SKINNED, CUTOFF, HAS_LIGHT,
// VERTEX_COLOR, EMISSION_MAP, OCCLUSION_MAP: 0 or 1). The
// software rasteriser runs both sides of every branch, uniform or not, so each variant holds
// only what it draws with.
const char* kMeshVertex = R"(
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUV;
uniform mat4 uMVP;
uniform mat3 uUV; // the material's texture coordinate transform
out vec2 vUV;
#if VERTEX_COLOR
layout(location = 5) in vec4 aColor;
out vec4 vColor;
#endif
#if MODE == 1
uniform mat3 uNormalView;
out vec3 vNormal;
#endif
#if SKINNED
layout(location = 3) in ivec4 aJoints;
layout(location = 4) in vec4 aWeights;
uniform mat4 uJoints[64];
#endif
void main() {
    vec4 pos = vec4(aPos, 1.0);
    vec3 normal = aNormal;
#if SKINNED
    mat4 skin = aWeights.x * uJoints[aJoints.x] + aWeights.y * uJoints[aJoints.y] +
                aWeights.z * uJoints[aJoints.z] + aWeights.w * uJoints[aJoints.w];
    pos = skin * pos;
    normal = mat3(skin) * normal;
#endif
    gl_Position = uMVP * pos;
    vUV = (uUV * vec3(aUV, 1.0)).xy;
#if VERTEX_COLOR
    vColor = aColor;
#endif
#if MODE == 1
    vNormal = uNormalView * normal;
#endif
}
)";

// Lit: ambient plus one directional light (uLightDir, towards the light in view space) with
// HAS_LIGHT, else the light at the camera; then the emission. A mesh without normals is drawn
// unlit. CUTOFF drops fragments whose alpha is below uCutoff.
const char* kMeshFragment = R"(
uniform sampler2D uTex;
uniform vec4 uColor;
#if CUTOFF
uniform float uCutoff;
#endif
#if MODE == 1
uniform vec3 uEmission;
in vec3 vNormal;
#if EMISSION_MAP
uniform sampler2D uEmissionTex; // unit 1: times uEmission
#endif
#if OCCLUSION_MAP
uniform sampler2D uOcclusionTex; // unit 2: its red darkens the ambient light
uniform float uOcclusionStrength;
#endif
#if HAS_LIGHT
uniform vec3 uLightDir;
uniform vec3 uLightColor;
uniform vec3 uAmbient;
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
    vec3 a = texture(uTex, colourUV + vec2(0.5, 0.0)).rgb;
    vec4 c = vec4(texture(uTex, colourUV).rgb, dot(a, vec3(0.299, 0.587, 0.114))) * uColor;
#else
    vec4 c = texture(uTex, vUV) * uColor;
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
        float ao = mix(1.0, texture(uOcclusionTex, vUV).r, uOcclusionStrength);
#else
        float ao = 1.0;
#endif
#if HAS_LIGHT
        if (!gl_FrontFacing) {
            n = -n;
        }
        c.rgb *= uAmbient * ao + uLightColor * max(dot(n, uLightDir), 0.0);
#else
        c.rgb *= 0.55 * ao + 0.45 * abs(dot(n, normalize(vec3(0.3, 0.4, -1.0))));
#endif
#if EMISSION_MAP
        c.rgb += uEmission * texture(uEmissionTex, vUV).rgb;
#else
        c.rgb += uEmission;
#endif
    }
#endif
    fragColor = c;
    viewColor = c;
}
)";

GLuint Compile(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024];
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        Debug::LogError(std::string("Renderer: shader does not compile: ") + log);
    }
    return shader;
}

GLuint Link(const char* vertex, const char* fragment) {
    const GLuint vs = Compile(GL_VERTEX_SHADER, vertex);
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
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

} // namespace

UIProgram UIProgram::Build() {
    UIProgram p;
    p.id = Link(kUiVertex, kUiFragment);
    if (!p.id) {
        return p;
    }
    p.screen = glGetUniformLocation(p.id, "uScreen");
    p.mode = glGetUniformLocation(p.id, "uMode");
    p.planar = glGetUniformLocation(p.id, "uPlanar");
    p.plane = glGetUniformLocation(p.id, "uPlane");
    glUseProgram(p.id);
    glUniform1i(p.planar, 0);
    glUniform1i(glGetUniformLocation(p.id, "uTex"), 0);
    return p;
}

UIProgram UIProgram::BuildOpaque() {
    UIProgram p;
    p.id = Link(kUiVertex, kOpaqueFragment);
    if (!p.id) {
        return p;
    }
    p.screen = glGetUniformLocation(p.id, "uScreen");
    p.planar = glGetUniformLocation(p.id, "uPlanar");
    glUseProgram(p.id);
    glUniform1i(glGetUniformLocation(p.id, "uTex"), 0);
    return p;
}

void UIProgram::Release() {
    glDeleteProgram(id);
    id = 0;
}

int MeshProgram::Variant::Key() const {
    // The light only matters to lit programs.
    const bool lit = mode == kLit;
    const bool light = hasLight && lit;
    return static_cast<int>(mode) | (skinned ? 4 : 0) | (cutoff ? 8 : 0) | (light ? 16 : 0) |
           (vertexColor ? 32 : 0) | (lit && emissionMap ? 64 : 0) | (lit && occlusionMap ? 128 : 0);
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
        (variant.occlusionMap ? "1" : "0") + "\n";
    p.id = Link((defines + kMeshVertex).c_str(), (defines + kMeshFragment).c_str());
    if (!p.id) {
        return p;
    }
    p.mvp = glGetUniformLocation(p.id, "uMVP");
    p.uv = glGetUniformLocation(p.id, "uUV");
    p.normalView = glGetUniformLocation(p.id, "uNormalView");
    p.color = glGetUniformLocation(p.id, "uColor");
    p.joints = glGetUniformLocation(p.id, "uJoints");
    p.lightDir = glGetUniformLocation(p.id, "uLightDir");
    p.lightColor = glGetUniformLocation(p.id, "uLightColor");
    p.ambient = glGetUniformLocation(p.id, "uAmbient");
    p.emission = glGetUniformLocation(p.id, "uEmission");
    p.cutoff = glGetUniformLocation(p.id, "uCutoff");
    p.occlusionStrength = glGetUniformLocation(p.id, "uOcclusionStrength");
    glUseProgram(p.id);
    glUniform1i(glGetUniformLocation(p.id, "uTex"), 0);
    glUniform1i(glGetUniformLocation(p.id, "uEmissionTex"), 1);
    glUniform1i(glGetUniformLocation(p.id, "uOcclusionTex"), 2);
    return p;
}

void MeshProgram::Release() {
    glDeleteProgram(id);
    id = 0;
}

} // namespace lumora
