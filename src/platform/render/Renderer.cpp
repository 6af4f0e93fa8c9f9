#include "platform/render/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <epoxy/gl.h>

#include "platform/device/NativeDialog.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/UI.h"
#include "platform/render/DialogView.h"
#include "platform/render/MaterialShaders.h"
#include "platform/render/TextLayout.h"
#include "platform/render/UIEventSystem.h"
#include "platform/render/UILayout.h"

namespace lumora {
namespace {

const char* kUiVertex = R"(#version 330 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec4 aColor;
uniform vec2 uScreen;
out vec2 vUV;
out vec4 vColor;
void main() {
    gl_Position = vec4(aPos / uScreen * 2.0 - 1.0, 0.0, 1.0);
    vUV = aUV;
    vColor = aColor;
}
)";

// Modes: 0 texture times colour, 1 glyph coverage, 2 left-right packed alpha.
const char* kUiFragment = R"(#version 330 core
uniform sampler2D uTex;
uniform int uMode;
in vec2 vUV;
in vec4 vColor;
out vec4 fragColor;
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
}
)";

const char* kMeshVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUV;
uniform mat4 uMVP;
uniform mat3 uNormalView;
out vec2 vUV;
out vec3 vNormal;
void main() {
    gl_Position = uMVP * vec4(aPos, 1.0);
    vUV = aUV;
    vNormal = uNormalView * aNormal;
}
)";

// Modes: 0 unlit, 1 lit by a light at the camera, 2 left-right packed alpha.
const char* kMeshFragment = R"(#version 330 core
uniform sampler2D uTex;
uniform vec4 uColor;
uniform int uMode;
in vec2 vUV;
in vec3 vNormal;
out vec4 fragColor;
void main() {
    vec4 c;
    if (uMode == 2) {
        float halfTexel = 0.5 / float(textureSize(uTex, 0).x);
        vec2 colourUV = vec2(clamp(vUV.x * 0.5, halfTexel, 0.5 - halfTexel), vUV.y);
        vec3 a = texture(uTex, colourUV + vec2(0.5, 0.0)).rgb;
        c = vec4(texture(uTex, colourUV).rgb, dot(a, vec3(0.299, 0.587, 0.114))) * uColor;
    } else {
        c = texture(uTex, vUV) * uColor;
    }
    if (uMode == 1 && dot(vNormal, vNormal) > 0.0) {
        vec3 n = normalize(vNormal);
        float light = 0.55 + 0.45 * abs(dot(n, normalize(vec3(0.3, 0.4, -1.0))));
        c.rgb *= light;
    }
    fragColor = c;
}
)";

struct UIVertex {
    float x, y, u, v, r, g, b, a;
};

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

struct MaterialStyle {
    int mode = 1;
    bool transparent = false;
};

MaterialStyle Classify(const Material& material) {
    const std::string& s = material.shader;
    if (s == shaders::kVideoAlphaPackedLR) {
        return {2, true};
    }
    if (s == shaders::kUnlitTexture || s == shaders::kUnlitColor) {
        return {0, false};
    }
    if (s.find("Transparent") != std::string::npos || s == "Sprites/Default" || s == "UI/Default") {
        return {s.rfind("Unlit", 0) == 0 || s.rfind("Sprites", 0) == 0 || s.rfind("UI", 0) == 0 ? 0
                                                                                                : 1,
                true};
    }
    if (s.rfind("Unlit", 0) == 0) {
        return {0, false};
    }
    const float mode = material.GetFloat("_Mode");
    return {1, mode >= 2.0f};
}

Color Mul(Color a, Color b) {
    return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

struct Target {
    GLuint fbo = 0;
    GLuint color = 0; // renderbuffer for the frame, texture for render textures
    GLuint depth = 0;
    int width = 0;
    int height = 0;
    bool colorIsTexture = false;

    void Release() {
        if (fbo) {
            glDeleteFramebuffers(1, &fbo);
        }
        if (color) {
            if (colorIsTexture) {
                glDeleteTextures(1, &color);
            } else {
                glDeleteRenderbuffers(1, &color);
            }
        }
        if (depth) {
            glDeleteRenderbuffers(1, &depth);
        }
        *this = Target{};
    }

    bool Ensure(int w, int h, bool asTexture) {
        if (fbo && width == w && height == h) {
            return true;
        }
        Release();
        width = w;
        height = h;
        colorIsTexture = asTexture;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        if (asTexture) {
            glGenTextures(1, &color);
            glBindTexture(GL_TEXTURE_2D, color);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
        } else {
            glGenRenderbuffers(1, &color);
            glBindRenderbuffer(GL_RENDERBUFFER, color);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        }
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  depth);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (!complete) {
            Debug::LogError("Renderer: framebuffer " + std::to_string(w) + "x" + std::to_string(h) +
                            " is not complete");
        }
        return complete;
    }
};

struct TextureEntry {
    std::weak_ptr<Texture> owner;
    GLuint id = 0;
    int width = 0;
    int height = 0;
    TextureFormat format = TextureFormat::RGBA32;
    std::uint64_t version = 0;
};

struct MeshEntry {
    std::weak_ptr<Mesh> owner;
    GLuint vao = 0;
    GLuint vbo = 0;
    GLuint ebo = 0;
    GLsizei indexCount = 0;
    std::size_t vertexCount = 0;
    std::size_t triangleCount = 0;
    bool valid = false;
};

struct RenderTextureEntry {
    std::weak_ptr<RenderTexture> owner;
    Target target;
};

struct TextCacheEntry {
    std::string text;
    TextStyle style;
    Rect rect;
    TextLayoutResult layout;
};

bool SameStyle(const TextStyle& a, const TextStyle& b) {
    return a.fontSize == b.fontSize && a.fontStyle == b.fontStyle && a.alignment == b.alignment &&
           a.lineSpacing == b.lineSpacing && a.richText == b.richText &&
           a.horizontalOverflow == b.horizontalOverflow &&
           a.verticalOverflow == b.verticalOverflow && a.color == b.color;
}

} // namespace

struct Renderer::Impl {
    std::unique_ptr<GraphicsContext> context;
    bool ok = false;
    GLuint uiProgram = 0;
    GLint uiScreen = -1;
    GLint uiMode = -1;
    GLuint meshProgram = 0;
    GLint meshMVP = -1;
    GLint meshNormal = -1;
    GLint meshColor = -1;
    GLint meshMode = -1;
    GLuint uiVao = 0;
    GLuint uiVbo = 0;
    GLsizeiptr uiVboSize = 0;
    GLuint white = 0;
    Target frame;
    bool frameDrawn = false;
    std::map<const Texture*, TextureEntry> textures;
    std::map<const Mesh*, MeshEntry> meshes;
    std::map<const RenderTexture*, RenderTextureEntry> renderTextures;
    std::vector<GLuint> glyphPages;
    GlyphAtlas atlas;
    std::vector<std::uint8_t> staging; // RGB pictures widened to RGBA for upload
    std::map<const Text*, TextCacheEntry> textCache;
    ARRenderSource* arSource = nullptr;
    const UIEventSystem* events = nullptr;
    Runtime* runtime = nullptr;
    std::uint64_t hook = 0;
    RenderStats stats;
    int screenW = 0;
    int screenH = 0;

    // UI batch.
    std::vector<UIVertex> batch;
    GLuint batchTexture = 0;
    int batchMode = 0;

    void Init();
    void Release();
    GLuint TextureFor(const std::shared_ptr<Texture>& texture);
    GLuint TextureFor(const Texture* texture);
    MeshEntry* MeshFor(const std::shared_ptr<Mesh>& mesh);
    void Sweep();

    void Flush();
    void Quad(const Vector2 pos[4], const Vector2 uv[4], Color color, GLuint texture, int mode);
    void Quad(const Rect& r, const Rect& uv, Color color, GLuint texture, int mode);
    void DrawText(const std::string& text, const TextStyle& style, const Rect& rect, float alpha,
                  const Text* cacheKey);
    void BeginUI();
    void DrawCanvas(Canvas& canvas);
    void DrawElement(const UIElement& element);
    void DrawDialogs();
    void DrawBackground(const BackgroundFrame& frame);
    void DrawCamera(Camera& camera, bool toScreen, bool first, Camera* arCamera,
                    const std::optional<CameraIntrinsics>& intrinsics,
                    const BackgroundFrame& background);
    void UploadGlyphPages();
};

void Renderer::Impl::Init() {
    if (!context->MakeCurrent()) {
        Debug::LogError("Renderer: cannot make the graphics context current");
        return;
    }
    if (epoxy_gl_version() < 33) {
        Debug::LogError("Renderer: OpenGL 3.3 is needed, the context gives " +
                        std::to_string(epoxy_gl_version()));
        return;
    }
    uiProgram = Link(kUiVertex, kUiFragment);
    meshProgram = Link(kMeshVertex, kMeshFragment);
    if (!uiProgram || !meshProgram) {
        return;
    }
    uiScreen = glGetUniformLocation(uiProgram, "uScreen");
    uiMode = glGetUniformLocation(uiProgram, "uMode");
    meshMVP = glGetUniformLocation(meshProgram, "uMVP");
    meshNormal = glGetUniformLocation(meshProgram, "uNormalView");
    meshColor = glGetUniformLocation(meshProgram, "uColor");
    meshMode = glGetUniformLocation(meshProgram, "uMode");
    glUseProgram(uiProgram);
    glUniform1i(glGetUniformLocation(uiProgram, "uTex"), 0);
    glUseProgram(meshProgram);
    glUniform1i(glGetUniformLocation(meshProgram, "uTex"), 0);

    glGenVertexArrays(1, &uiVao);
    glGenBuffers(1, &uiVbo);
    glBindVertexArray(uiVao);
    glBindBuffer(GL_ARRAY_BUFFER, uiVbo);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(UIVertex), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(UIVertex),
                          reinterpret_cast<void*>(2 * sizeof(float)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(UIVertex),
                          reinterpret_cast<void*>(4 * sizeof(float)));
    glBindVertexArray(0);

    glGenTextures(1, &white);
    glBindTexture(GL_TEXTURE_2D, white);
    const std::uint8_t pixel[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    ok = true;
}

void Renderer::Impl::Release() {
    if (!context || !context->MakeCurrent()) {
        return;
    }
    for (auto& [key, entry] : textures) {
        glDeleteTextures(1, &entry.id);
    }
    for (auto& [key, entry] : meshes) {
        glDeleteVertexArrays(1, &entry.vao);
        glDeleteBuffers(1, &entry.vbo);
        glDeleteBuffers(1, &entry.ebo);
    }
    for (auto& [key, entry] : renderTextures) {
        entry.target.Release();
    }
    if (!glyphPages.empty()) {
        glDeleteTextures(static_cast<GLsizei>(glyphPages.size()), glyphPages.data());
    }
    frame.Release();
    glDeleteTextures(1, &white);
    glDeleteBuffers(1, &uiVbo);
    glDeleteVertexArrays(1, &uiVao);
    glDeleteProgram(uiProgram);
    glDeleteProgram(meshProgram);
}

GLuint Renderer::Impl::TextureFor(const std::shared_ptr<Texture>& texture) {
    if (!texture) {
        return white;
    }
    const GLuint id = TextureFor(texture.get());
    auto it = textures.find(texture.get());
    if (it != textures.end() && it->second.owner.expired()) {
        it->second.owner = texture;
    }
    return id;
}

GLuint Renderer::Impl::TextureFor(const Texture* texture) {
    if (!texture) {
        return white;
    }
    if (const auto* rt = dynamic_cast<const RenderTexture*>(texture)) {
        if (const auto it = renderTextures.find(rt);
            it != renderTextures.end() && !it->second.owner.expired()) {
            return it->second.target.color;
        }
    }
    const auto* tex2d = dynamic_cast<const Texture2D*>(texture);
    if (!tex2d || tex2d->width() == 0 || tex2d->height() == 0 || tex2d->pixels().empty()) {
        return white;
    }
    TextureEntry& entry = textures[texture];
    const bool sameShape = entry.id && entry.width == tex2d->width() &&
                           entry.height == tex2d->height() && entry.format == tex2d->format();
    if (sameShape && entry.version == tex2d->version()) {
        return entry.id;
    }
    // Three-byte pixels go up as four: drivers convert RGB uploads slowly (the software
    // rasteriser at a third of the speed), and video frames come every frame.
    const std::uint8_t* data = tex2d->pixels().data();
    if (tex2d->format() == TextureFormat::RGB24) {
        const std::size_t count =
            static_cast<std::size_t>(tex2d->width()) * static_cast<std::size_t>(tex2d->height());
        staging.resize(count * 4);
        const std::uint8_t* src = data;
        std::uint8_t* dst = staging.data();
        for (std::size_t i = 0; i < count; ++i, src += 3, dst += 4) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 255;
        }
        data = staging.data();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (!entry.id) {
        glGenTextures(1, &entry.id);
        glBindTexture(GL_TEXTURE_2D, entry.id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else {
        glBindTexture(GL_TEXTURE_2D, entry.id);
    }
    if (sameShape) {
        // Same size and layout: the GPU texture is reused, as video frames need.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tex2d->width(), tex2d->height(), GL_RGBA,
                        GL_UNSIGNED_BYTE, data);
        ++stats.textureUpdates;
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tex2d->width(), tex2d->height(), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, data);
        ++stats.textureAllocations;
    }
    entry.width = tex2d->width();
    entry.height = tex2d->height();
    entry.format = tex2d->format();
    entry.version = tex2d->version();
    return entry.id;
}

MeshEntry* Renderer::Impl::MeshFor(const std::shared_ptr<Mesh>& mesh) {
    if (!mesh) {
        return nullptr;
    }
    MeshEntry& entry = meshes[mesh.get()];
    if (entry.vao && !entry.owner.expired() && entry.vertexCount == mesh->vertices.size() &&
        entry.triangleCount == mesh->triangles.size()) {
        return entry.valid ? &entry : nullptr;
    }
    entry.owner = mesh;
    entry.vertexCount = mesh->vertices.size();
    entry.triangleCount = mesh->triangles.size();
    entry.valid = false;
    const std::size_t n = mesh->vertices.size();
    for (const int index : mesh->triangles) {
        if (index < 0 || static_cast<std::size_t>(index) >= n) {
            Debug::LogError("Renderer: mesh '" + mesh->name + "' has a triangle index " +
                            std::to_string(index) + " outside its " + std::to_string(n) +
                            " vertices; not drawn");
            return nullptr;
        }
    }
    std::vector<float> data;
    data.reserve(n * 8);
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 p = mesh->vertices[i];
        const Vector3 nn = i < mesh->normals.size() ? mesh->normals[i] : Vector3(0.0f);
        const Vector2 uv = i < mesh->uv.size() ? mesh->uv[i] : Vector2(0.0f);
        data.insert(data.end(), {p.x, p.y, p.z, nn.x, nn.y, nn.z, uv.x, uv.y});
    }
    std::vector<GLuint> indices(mesh->triangles.begin(), mesh->triangles.end());
    if (!entry.vao) {
        glGenVertexArrays(1, &entry.vao);
        glGenBuffers(1, &entry.vbo);
        glGenBuffers(1, &entry.ebo);
    }
    glBindVertexArray(entry.vao);
    glBindBuffer(GL_ARRAY_BUFFER, entry.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, entry.ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLuint)),
                 indices.data(), GL_STATIC_DRAW);
    const GLsizei stride = 8 * sizeof(float);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(6 * sizeof(float)));
    glBindVertexArray(0);
    entry.indexCount = static_cast<GLsizei>(indices.size());
    entry.valid = entry.indexCount > 0;
    return entry.valid ? &entry : nullptr;
}

void Renderer::Impl::Sweep() {
    for (auto it = textures.begin(); it != textures.end();) {
        if (it->second.owner.expired()) {
            glDeleteTextures(1, &it->second.id);
            it = textures.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = meshes.begin(); it != meshes.end();) {
        if (it->second.owner.expired()) {
            glDeleteVertexArrays(1, &it->second.vao);
            glDeleteBuffers(1, &it->second.vbo);
            glDeleteBuffers(1, &it->second.ebo);
            it = meshes.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = renderTextures.begin(); it != renderTextures.end();) {
        if (it->second.owner.expired()) {
            it->second.target.Release();
            it = renderTextures.erase(it);
        } else {
            ++it;
        }
    }
    if (Runtime::HasCurrent()) {
        const auto live = FindObjectsOfType<Text>(true);
        for (auto it = textCache.begin(); it != textCache.end();) {
            if (std::find(live.begin(), live.end(), it->first) == live.end()) {
                it = textCache.erase(it);
            } else {
                ++it;
            }
        }
    } else {
        textCache.clear();
    }
}

void Renderer::Impl::Flush() {
    if (batch.empty()) {
        return;
    }
    glBindVertexArray(uiVao);
    glBindBuffer(GL_ARRAY_BUFFER, uiVbo);
    const auto bytes = static_cast<GLsizeiptr>(batch.size() * sizeof(UIVertex));
    if (bytes > uiVboSize) {
        uiVboSize = std::max<GLsizeiptr>(bytes, 64 * 1024);
        glBufferData(GL_ARRAY_BUFFER, uiVboSize, nullptr, GL_STREAM_DRAW);
    }
    glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, batch.data());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, batchTexture);
    glUniform1i(uiMode, batchMode);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(batch.size()));
    ++stats.drawCalls;
    batch.clear();
}

void Renderer::Impl::Quad(const Vector2 pos[4], const Vector2 uv[4], Color c, GLuint texture,
                          int mode) {
    if (c.a <= 0.0f) {
        return;
    }
    if (texture != batchTexture || mode != batchMode) {
        Flush();
        batchTexture = texture;
        batchMode = mode;
    }
    const int order[6] = {0, 1, 2, 0, 2, 3};
    for (const int k : order) {
        batch.push_back({pos[k].x, pos[k].y, uv[k].x, uv[k].y, c.r, c.g, c.b, c.a});
    }
}

void Renderer::Impl::Quad(const Rect& r, const Rect& uv, Color color, GLuint texture, int mode) {
    const Vector2 pos[4] = {
        {r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}};
    const Vector2 tex[4] = {{uv.x, uv.y},
                            {uv.x + uv.width, uv.y},
                            {uv.x + uv.width, uv.y + uv.height},
                            {uv.x, uv.y + uv.height}};
    Quad(pos, tex, color, texture, mode);
}

void Renderer::Impl::BeginUI() {
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(uiProgram);
    glUniform2f(uiScreen, static_cast<float>(screenW), static_cast<float>(screenH));
    batchTexture = 0;
    batchMode = -1;
}

void Renderer::Impl::UploadGlyphPages() {
    auto& pages = atlas.pages();
    while (glyphPages.size() < pages.size()) {
        GLuint id = 0;
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, GlyphAtlas::kPageSize, GlyphAtlas::kPageSize, 0,
                     GL_RED, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glyphPages.push_back(id);
        ++stats.textureAllocations;
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!pages[i].dirty) {
            continue;
        }
        // A page in use by the pending batch must get its new glyphs before that batch draws.
        if (batchTexture == glyphPages[i]) {
            Flush();
        }
        glBindTexture(GL_TEXTURE_2D, glyphPages[i]);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GlyphAtlas::kPageSize, GlyphAtlas::kPageSize,
                        GL_RED, GL_UNSIGNED_BYTE, pages[i].pixels.data());
        pages[i].dirty = false;
    }
}

void Renderer::Impl::DrawText(const std::string& text, const TextStyle& style, const Rect& rect,
                              float alpha, const Text* cacheKey) {
    FontLibrary& fonts = FontLibrary::Shared();
    const TextLayoutResult* layout = nullptr;
    TextLayoutResult local;
    if (cacheKey) {
        TextCacheEntry& entry = textCache[cacheKey];
        if (entry.text != text || !SameStyle(entry.style, style) || !(entry.rect == rect)) {
            entry.text = text;
            entry.style = style;
            entry.rect = rect;
            entry.layout = fonts.Layout(text, style, rect);
        }
        layout = &entry.layout;
    } else {
        local = fonts.Layout(text, style, rect);
        layout = &local;
    }
    std::vector<const GlyphAtlas::Entry*> entries;
    entries.reserve(layout->glyphs.size());
    for (const PositionedGlyph& g : layout->glyphs) {
        entries.push_back(&atlas.Get(fonts, g));
    }
    UploadGlyphPages();
    const float inv = 1.0f / static_cast<float>(GlyphAtlas::kPageSize);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const GlyphAtlas::Entry& e = *entries[i];
        if (e.width == 0) {
            continue;
        }
        const PositionedGlyph& g = layout->glyphs[i];
        const float x0 = std::round(g.origin.x) + static_cast<float>(e.left);
        const float y1 = std::round(g.origin.y) + static_cast<float>(e.top);
        const Rect r{x0, y1 - static_cast<float>(e.height), static_cast<float>(e.width),
                     static_cast<float>(e.height)};
        // Atlas rows run top to bottom: the glyph's top row is at the smaller v.
        const Rect uv{static_cast<float>(e.x) * inv, static_cast<float>(e.y + e.height) * inv,
                      static_cast<float>(e.width) * inv, -static_cast<float>(e.height) * inv};
        Color c = g.color;
        c.a *= alpha;
        Quad(r, uv, c, glyphPages[static_cast<std::size_t>(e.page)], 1);
    }
}

void Renderer::Impl::DrawElement(const UIElement& element) {
    Graphic& graphic = *element.graphic;
    Color color = Mul(graphic.color, element.tint);
    color.a *= element.alpha;
    const Rect& r = element.rect;
    if (auto* text = dynamic_cast<Text*>(&graphic)) {
        TextStyle style = TextStyle::Of(*text);
        style.color = Mul(text->color, element.tint);
        DrawText(text->text, style, r, element.alpha, text);
        return;
    }
    if (auto* raw = dynamic_cast<RawImage*>(&graphic)) {
        Quad(r, raw->uvRect, color, TextureFor(raw->texture), 0);
        return;
    }
    if (auto* image = dynamic_cast<Image*>(&graphic)) {
        GLuint texture = white;
        Rect uv{0, 0, 1, 1};
        Rect rect = r;
        if (image->sprite && image->sprite->texture) {
            const auto& tex = image->sprite->texture;
            texture = TextureFor(std::static_pointer_cast<Texture>(tex));
            const Rect& s = image->sprite->rect;
            if (s.width > 0 && s.height > 0 && tex->width() > 0 && tex->height() > 0) {
                const float tw = static_cast<float>(tex->width());
                const float th = static_cast<float>(tex->height());
                uv = {s.x / tw, s.y / th, s.width / tw, s.height / th};
            }
            if (image->preserveAspect) {
                const float spriteW = s.width > 0 ? s.width : static_cast<float>(tex->width());
                const float spriteH = s.height > 0 ? s.height : static_cast<float>(tex->height());
                if (spriteW > 0 && spriteH > 0 && rect.width > 0 && rect.height > 0) {
                    const float scale = std::min(rect.width / spriteW, rect.height / spriteH);
                    const float w = spriteW * scale;
                    const float h = spriteH * scale;
                    rect = {rect.x + (rect.width - w) * 0.5f, rect.y + (rect.height - h) * 0.5f, w,
                            h};
                }
            }
        }
        if (image->type == Image::Type::Filled) {
            const float f = std::clamp(image->fillAmount, 0.0f, 1.0f);
            const bool fromEnd = image->fillOrigin == 1;
            if (image->fillMethod == Image::FillMethod::Horizontal) {
                const float cut = rect.width * (1.0f - f);
                const float uvCut = uv.width * (1.0f - f);
                if (fromEnd) {
                    rect.x += cut;
                    uv.x += uvCut;
                }
                rect.width -= cut;
                uv.width -= uvCut;
            } else {
                const float cut = rect.height * (1.0f - f);
                const float uvCut = uv.height * (1.0f - f);
                if (fromEnd) {
                    rect.y += cut;
                    uv.y += uvCut;
                }
                rect.height -= cut;
                uv.height -= uvCut;
            }
        }
        Quad(rect, uv, color, texture, 0);
    }
}

void Renderer::Impl::DrawCanvas(Canvas& canvas) {
    std::set<const Selectable*> pressed;
    if (events) {
        pressed = events->pressed();
    }
    for (const UIElement& element : UILayout::Collect(canvas, pressed)) {
        DrawElement(element);
    }
}

void Renderer::Impl::DrawDialogs() {
    const auto dialogs = NativeDialog::OpenDialogs();
    FontLibrary& fonts = FontLibrary::Shared();
    const Rect full{0, 0, static_cast<float>(screenW), static_cast<float>(screenH)};
    for (const DialogInfo& dialog : dialogs) {
        const DialogView view = DialogView::Layout(dialog, screenW, screenH, fonts);
        Quad(full, {0, 0, 1, 1}, {0, 0, 0, 0.5f}, white, 0);
        Quad(view.panel, {0, 0, 1, 1}, {0.98f, 0.98f, 0.98f, 1}, white, 0);
        DrawText(dialog.title, view.titleStyle, view.title, 1.0f, nullptr);
        DrawText(dialog.message, view.messageStyle, view.message, 1.0f, nullptr);
        for (std::size_t i = 0; i < view.buttons.size(); ++i) {
            const Rect& b = view.buttons[i];
            Quad({b.x + 4, b.y + 4, b.width - 8, b.height - 8}, {0, 0, 1, 1},
                 {0.9f, 0.94f, 0.97f, 1}, white, 0);
            DrawText(dialog.buttons[i], view.buttonStyle, b, 1.0f, nullptr);
        }
    }
}

void Renderer::Impl::DrawBackground(const BackgroundFrame& background) {
    const auto* tex = dynamic_cast<const Texture2D*>(background.texture.get());
    if (!tex || tex->width() == 0 || tex->height() == 0) {
        return;
    }
    const GLuint id = TextureFor(background.texture);
    const Affine2D map = PictureToScreen(tex->width(), tex->height(), background.rotation,
                                         background.mirrored, screenW, screenH);
    // Texture rows run bottom to top: uv (0, 0) is the picture's bottom-left pixel.
    const float w = static_cast<float>(tex->width());
    const float h = static_cast<float>(tex->height());
    const Vector2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    Vector2 pos[4];
    for (int k = 0; k < 4; ++k) {
        pos[k] = map.Apply({uv[k].x * w, (1.0f - uv[k].y) * h});
    }
    BeginUI();
    glDisable(GL_BLEND);
    Quad(pos, uv, Color::white(), id, 0);
    Flush();
    glEnable(GL_BLEND);
}

void Renderer::Impl::DrawCamera(Camera& camera, bool toScreen, bool first, Camera* arCamera,
                                const std::optional<CameraIntrinsics>& intrinsics,
                                const BackgroundFrame& background) {
    const int w = toScreen ? screenW : camera.targetTexture->width();
    const int h = toScreen ? screenH : camera.targetTexture->height();
    if (!toScreen || !first) {
        const Color bg = camera.backgroundColor;
        if (camera.clearFlags == CameraClearFlags::SolidColor ||
            camera.clearFlags == CameraClearFlags::Skybox) {
            glClearColor(bg.r, bg.g, bg.b, toScreen ? 1.0f : bg.a);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        } else if (camera.clearFlags == CameraClearFlags::Depth) {
            glClear(GL_DEPTH_BUFFER_BIT);
        }
    } else {
        glClear(GL_DEPTH_BUFFER_BIT);
    }
    const float n = camera.nearClipPlane;
    const float f = camera.farClipPlane;
    Matrix4x4 projection;
    if (&camera == arCamera && intrinsics && intrinsics->width > 0 && intrinsics->height > 0) {
        projection = ProjectionFromIntrinsics(*intrinsics,
                                              PictureToScreen(intrinsics->width, intrinsics->height,
                                                              background.rotation,
                                                              background.mirrored, w, h),
                                              w, h, n, f);
    } else if (camera.orthographic) {
        const float aspect = h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;
        const float s = camera.orthographicSize;
        projection = Matrix4x4(0.0f);
        projection[0][0] = 1.0f / (s * aspect);
        projection[1][1] = 1.0f / s;
        projection[2][2] = 2.0f / (f - n);
        projection[3][2] = -(f + n) / (f - n);
        projection[3][3] = 1.0f;
    } else {
        projection = PerspectiveProjection(
            camera.fieldOfView, h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f, n, f);
    }
    const Transform& ct = camera.transform();
    const Matrix4x4 view = glm::inverse(glm::translate(Matrix4x4(1.0f), ct.position()) *
                                        glm::mat4_cast(ct.rotation()));

    struct Item {
        MeshRenderer* renderer;
        MeshEntry* mesh;
        Matrix4x4 model;
        float depth;
        MaterialStyle style;
    };
    std::vector<Item> opaque;
    std::vector<Item> transparent;
    for (MeshRenderer* renderer : FindObjectsOfType<MeshRenderer>()) {
        if (!renderer->enabled() || !renderer->material()) {
            continue;
        }
        const GameObject& object = renderer->gameObject();
        if ((camera.cullingMask & (1 << (object.layer & 31))) == 0) {
            continue;
        }
        auto* filter = object.GetComponent<MeshFilter>();
        MeshEntry* mesh = filter ? MeshFor(filter->mesh) : nullptr;
        if (!mesh) {
            continue;
        }
        const Matrix4x4 model = renderer->transform().localToWorldMatrix();
        const Vector4 viewPos = view * model[3];
        const MaterialStyle style = Classify(*renderer->material());
        Item item{renderer, mesh, model, viewPos.z, style};
        (style.transparent ? transparent : opaque).push_back(item);
    }
    std::stable_sort(transparent.begin(), transparent.end(), [](const Item& a, const Item& b) {
        if (a.renderer->sortingOrder != b.renderer->sortingOrder) {
            return a.renderer->sortingOrder < b.renderer->sortingOrder;
        }
        return a.depth > b.depth;
    });
    if (opaque.empty() && transparent.empty()) {
        return;
    }
    glUseProgram(meshProgram);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glActiveTexture(GL_TEXTURE0);
    auto draw = [&](const Item& item) {
        const Material& material = *item.renderer->material();
        const Matrix4x4 mv = view * item.model;
        glUniformMatrix4fv(meshMVP, 1, GL_FALSE, &(projection * mv)[0][0]);
        const glm::mat3 normal = glm::transpose(glm::inverse(glm::mat3(mv)));
        glUniformMatrix3fv(meshNormal, 1, GL_FALSE, &normal[0][0]);
        const Color c = material.color;
        glUniform4f(meshColor, c.r, c.g, c.b, c.a);
        glUniform1i(meshMode, item.style.mode);
        const bool colourOnly = material.shader == shaders::kUnlitColor;
        glBindTexture(GL_TEXTURE_2D, colourOnly ? white : TextureFor(material.mainTexture()));
        glBindVertexArray(item.mesh->vao);
        glDrawElements(GL_TRIANGLES, item.mesh->indexCount, GL_UNSIGNED_INT, nullptr);
        ++stats.drawCalls;
    };
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    for (const Item& item : opaque) {
        draw(item);
    }
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    for (const Item& item : transparent) {
        draw(item);
    }
    glDepthMask(GL_TRUE);
    glBindVertexArray(0);
}

Renderer::Renderer(std::unique_ptr<GraphicsContext> context) : impl_(std::make_unique<Impl>()) {
    impl_->context = std::move(context);
    if (impl_->context) {
        impl_->Init();
    }
}

namespace {
const Renderer* gReaderOwner = nullptr;
}

Renderer::~Renderer() {
    Detach();
    impl_->Release();
}

std::unique_ptr<Renderer> Renderer::CreateHeadless(std::string* error) {
    auto context = CreateHeadlessContext(error);
    if (!context) {
        return nullptr;
    }
    auto renderer = std::make_unique<Renderer>(std::move(context));
    if (!renderer->ok()) {
        if (error) {
            *error = "the OpenGL context cannot run the renderer";
        }
        return nullptr;
    }
    return renderer;
}

bool Renderer::ok() const {
    return impl_->ok;
}

void Renderer::RenderFrame() {
    Impl& d = *impl_;
    if (!d.ok || !d.context->MakeCurrent()) {
        return;
    }
    d.stats.drawCalls = 0;
    d.screenW = std::max(1, Screen::width());
    d.screenH = std::max(1, Screen::height());
    if (!d.frame.Ensure(d.screenW, d.screenH, false)) {
        return;
    }
    const bool live = Runtime::HasCurrent();
    std::vector<Camera*> cameras;
    if (live) {
        for (Camera* camera : FindObjectsOfType<Camera>()) {
            if (camera->enabled()) {
                cameras.push_back(camera);
            }
        }
    }
    std::stable_sort(cameras.begin(), cameras.end(),
                     [](const Camera* a, const Camera* b) { return a->depth < b->depth; });
    Camera* arCamera = nullptr;
    BackgroundFrame background;
    std::optional<CameraIntrinsics> intrinsics;
    if (live) {
        arCamera = d.arSource && d.arSource->arCamera() ? d.arSource->arCamera() : Camera::main();
        if (!arCamera) {
            for (Camera* camera : cameras) {
                if (!camera->targetTexture) {
                    arCamera = camera;
                    break;
                }
            }
        }
        if (d.arSource) {
            background = d.arSource->backgroundFrame();
            intrinsics = d.arSource->intrinsics();
        }
    }

    // Cameras that draw into textures.
    for (Camera* camera : cameras) {
        const auto& rt = camera->targetTexture;
        if (!rt || rt->width() <= 0 || rt->height() <= 0) {
            continue;
        }
        RenderTextureEntry& entry = d.renderTextures[rt.get()];
        entry.owner = rt;
        if (!entry.target.Ensure(rt->width(), rt->height(), true)) {
            continue;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, entry.target.fbo);
        glViewport(0, 0, rt->width(), rt->height());
        d.DrawCamera(*camera, false, false, arCamera, intrinsics, background);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (rt->format() == TextureFormat::RGBA32 && !rt->pixels().empty()) {
            glReadPixels(0, 0, rt->width(), rt->height(), GL_RGBA, GL_UNSIGNED_BYTE,
                         rt->pixels().data());
            rt->Apply();
        }
    }

    // The screen.
    glBindFramebuffer(GL_FRAMEBUFFER, d.frame.fbo);
    glViewport(0, 0, d.screenW, d.screenH);
    std::vector<Camera*> screenCameras;
    for (Camera* camera : cameras) {
        if (!camera->targetTexture) {
            screenCameras.push_back(camera);
        }
    }
    Color clear = Color::black();
    if (!screenCameras.empty() &&
        (screenCameras.front()->clearFlags == CameraClearFlags::SolidColor ||
         screenCameras.front()->clearFlags == CameraClearFlags::Skybox)) {
        clear = screenCameras.front()->backgroundColor;
    }
    glDepthMask(GL_TRUE);
    glClearColor(clear.r, clear.g, clear.b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (background.texture && (!arCamera || !arCamera->targetTexture)) {
        d.DrawBackground(background);
    }
    if (live) {
        UILayout::ApplyWidgetVisuals();
        // Camera-space canvases are the backdrop the 3D content stands in front of.
        d.BeginUI();
        for (Canvas* canvas : UILayout::Canvases(RenderMode::ScreenSpaceCamera)) {
            d.DrawCanvas(*canvas);
        }
        d.Flush();
        for (std::size_t i = 0; i < screenCameras.size(); ++i) {
            d.DrawCamera(*screenCameras[i], true, i == 0, arCamera, intrinsics, background);
        }
        d.BeginUI();
        for (Canvas* canvas : UILayout::Canvases(RenderMode::ScreenSpaceOverlay)) {
            d.DrawCanvas(*canvas);
        }
        d.DrawDialogs();
        d.Flush();
    }
    d.frameDrawn = true;
    ++d.stats.frames;
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        static bool reported = false;
        if (!reported) {
            reported = true;
            Debug::LogError("Renderer: OpenGL error " + std::to_string(error) + " in a frame");
        }
    }
    d.context->Present(d.frame.fbo, d.screenW, d.screenH);
    d.Sweep();
}

void Renderer::Attach(Runtime& runtime) {
    Detach();
    impl_->runtime = &runtime;
    impl_->hook = runtime.AddFrameHook(FramePhase::Render, [this] { RenderFrame(); });
    gReaderOwner = this;
    Texture2D::SetFrameReader([this](Texture2D& target, const Rect& source, int x, int y) {
        return ReadPixels(target, source, x, y);
    });
}

void Renderer::Detach() {
    if (impl_->runtime && Runtime::HasCurrent() && &Runtime::Current() == impl_->runtime) {
        impl_->runtime->RemoveFrameHook(impl_->hook);
    }
    impl_->runtime = nullptr;
    impl_->hook = 0;
    if (gReaderOwner == this) {
        Texture2D::SetFrameReader({});
        gReaderOwner = nullptr;
    }
}

bool Renderer::ReadPixels(Texture2D& target, const Rect& source, int destX, int destY) {
    Impl& d = *impl_;
    if (!d.ok || !d.frameDrawn || !d.context->MakeCurrent()) {
        Debug::LogError("ReadPixels: no finished frame to read");
        return false;
    }
    const int sx = static_cast<int>(std::lround(source.x));
    const int sy = static_cast<int>(std::lround(source.y));
    const int w = static_cast<int>(std::lround(source.width));
    const int h = static_cast<int>(std::lround(source.height));
    if (w <= 0 || h <= 0 || sx < 0 || sy < 0 || sx + w > d.frame.width || sy + h > d.frame.height ||
        destX < 0 || destY < 0 || destX + w > target.width() || destY + h > target.height()) {
        Debug::LogError("ReadPixels: rectangle " + std::to_string(w) + "x" + std::to_string(h) +
                        " at " + std::to_string(sx) + "," + std::to_string(sy) +
                        " does not fit the frame or the texture");
        return false;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.frame.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const int bpp = target.bytesPerPixel();
    auto& pixels = target.pixels();
    const std::size_t rowBytes = static_cast<std::size_t>(target.width()) * bpp;
    if (w == target.width() && destX == 0) {
        // Whole rows: straight into the texture.
        glReadPixels(sx, sy, w, h, bpp == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE,
                     pixels.data() + static_cast<std::size_t>(destY) * rowBytes);
    } else {
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * h * bpp);
        glReadPixels(sx, sy, w, h, bpp == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, rows.data());
        for (int y = 0; y < h; ++y) {
            std::memcpy(pixels.data() + static_cast<std::size_t>(destY + y) * rowBytes +
                            static_cast<std::size_t>(destX) * bpp,
                        rows.data() + static_cast<std::size_t>(y) * w * bpp,
                        static_cast<std::size_t>(w) * bpp);
        }
    }
    return true;
}

bool Renderer::ReadFrameTopDown(std::vector<std::uint8_t>& rgba, int& width, int& height) {
    Impl& d = *impl_;
    if (!d.ok || !d.frameDrawn || !d.context->MakeCurrent()) {
        return false;
    }
    width = d.frame.width;
    height = d.frame.height;
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    rgba.resize(row * static_cast<std::size_t>(height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.frame.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<std::uint8_t> swap(row);
    for (int y = 0; y < height / 2; ++y) {
        std::uint8_t* a = rgba.data() + static_cast<std::size_t>(y) * row;
        std::uint8_t* b = rgba.data() + static_cast<std::size_t>(height - 1 - y) * row;
        std::memcpy(swap.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, swap.data(), row);
    }
    return true;
}

void Renderer::Finish() {
    if (impl_->ok && impl_->context->MakeCurrent()) {
        glFinish();
    }
}

void Renderer::SetARSource(ARRenderSource* source) {
    impl_->arSource = source;
}
void Renderer::SetEventSystem(const UIEventSystem* events) {
    impl_->events = events;
}
FontLibrary& Renderer::fonts() {
    return FontLibrary::Shared();
}
const RenderStats& Renderer::stats() const {
    return impl_->stats;
}
GraphicsContext& Renderer::context() {
    return *impl_->context;
}
int Renderer::frameWidth() const {
    return impl_->frame.width;
}
int Renderer::frameHeight() const {
    return impl_->frame.height;
}

} // namespace lumora
