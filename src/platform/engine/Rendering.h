#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <glm/vec4.hpp>

#include "platform/engine/ClassValue.h"
#include "platform/engine/Color.h"
#include "platform/engine/GameObject.h"

namespace lumora {

// RGB24 and RGBA32 hold interleaved pixels. YCbCr holds a video picture as the decoder gives it:
// two 8-bit planes, luma, then the blue and red differences in pairs (Cb, Cr), each bottom row
// first, that the renderer turns into colour as it samples them, as `YCbCrLayout` says.
enum class TextureFormat { RGB24, RGBA32, YCbCr };

// The colour matrix of a YCbCr picture: how luma and the two differences make red, green, blue.
enum class YCbCrMatrix { BT601, BT709, BT2020, SMPTE240M, FCC };

// The shape and colour of a YCbCr picture's planes. The difference plane is the picture's
// size divided by 2^chromaShiftX across and 2^chromaShiftY down, rounded up; a limited-range
// picture keeps luma within 16..235 and the differences within 16..240, a full-range one uses
// 0..255.
struct YCbCrLayout {
    int chromaShiftX = 1;
    int chromaShiftY = 1;
    YCbCrMatrix matrix = YCbCrMatrix::BT601;
    bool fullRange = false;

    int chromaWidth(int width) const { return (width + (1 << chromaShiftX) - 1) >> chromaShiftX; }
    int chromaHeight(int height) const {
        return (height + (1 << chromaShiftY) - 1) >> chromaShiftY;
    }
    // The affine map from (Y, Cb, Cr) in 0..1 to (R, G, B) in 0..1 (unclamped): three rows of
    // four, the fourth column the offset.
    std::array<float, 12> ToRgb() const;
    friend bool operator==(const YCbCrLayout&, const YCbCrLayout&) = default;
};

// How texture coordinates outside 0..1 read: the edge texel, the picture again, or the picture
// mirrored every other time.
enum class TextureWrapMode { Clamp, Repeat, Mirror };
// How texels are picked: the nearest, a blend of four; minification may also pick from or blend
// between the mipmap levels (which the renderer then makes when it uploads the picture).
enum class TextureFilter {
    Nearest,
    Linear,
    NearestMipmapNearest,
    LinearMipmapNearest,
    NearestMipmapLinear,
    LinearMipmapLinear
};

// Pixel data the renderer uploads and the app reads back. Rows run bottom to top, as the
// component model stores them.
class Texture {
public:
    virtual ~Texture() = default;
    std::string name;
    int width() const { return width_; }
    int height() const { return height_; }
    // Sampling, read by the renderer when it uploads the pixels. The defaults suit pictures
    // drawn whole (video frames, UI): clamped at the edges, bilinear, no mipmaps.
    TextureWrapMode wrapModeU = TextureWrapMode::Clamp;
    TextureWrapMode wrapModeV = TextureWrapMode::Clamp;
    TextureFilter minFilter = TextureFilter::Linear;
    TextureFilter magFilter = TextureFilter::Linear; // Nearest or Linear
    bool usesMipmaps() const {
        return minFilter != TextureFilter::Nearest && minFilter != TextureFilter::Linear;
    }

protected:
    int width_ = 0;
    int height_ = 0;
};

struct Rect;

class Texture2D : public Texture {
public:
    Texture2D() = default;
    Texture2D(int width, int height, TextureFormat format = TextureFormat::RGBA32);

    TextureFormat format() const { return format_; }
    // Of the interleaved formats; a YCbCr picture's luma plane has one byte a pixel.
    int bytesPerPixel() const {
        return format_ == TextureFormat::RGB24 ? 3 : format_ == TextureFormat::RGBA32 ? 4 : 1;
    }
    void Reinitialize(int width, int height, TextureFormat format);
    // A YCbCr picture of that size and layout; its planes follow each other in pixels().
    void ReinitializeYCbCr(int width, int height, const YCbCrLayout& layout);
    const YCbCrLayout& ycbcrLayout() const { return ycbcr_; }
    // Where plane 0 (luma) or 1 (the Cb, Cr pairs) of a YCbCr picture starts in pixels(), and its
    // size in samples (pairs for plane 1).
    std::size_t PlaneOffset(int plane) const;
    int PlaneWidth(int plane) const;
    int PlaneHeight(int plane) const;
    std::vector<std::uint8_t>& pixels() { return pixels_; }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    // A YCbCr picture reads as the colour its pixel shows (the difference plane's nearest
    // sample), opaque; it cannot be written pixel by pixel.
    Color32 GetPixel32(int x, int y) const;
    void SetPixel32(int x, int y, Color32 color);
    std::vector<Color32> GetPixels32() const;
    void SetPixels32(const std::vector<Color32>& colors);
    // Marks the pixels changed so the renderer uploads them again.
    void Apply() { ++version_; }
    std::uint64_t version() const { return version_; }

    // Copies the pixels of `source` (screen pixels, origin at the bottom left) of the finished
    // frame to (destX, destY) of this texture; call Apply afterwards as with any pixel change.
    // False, with an error line, when no renderer is drawing or the rectangle does not fit.
    bool ReadPixels(const Rect& source, int destX, int destY);
    using FrameReader =
        std::function<bool(Texture2D& target, const Rect& source, int destX, int destY)>;
    // The renderer installs the reader of its frames; an empty function removes it.
    static void SetFrameReader(FrameReader reader);

    // The picture as RGBA32 (a copy; YCbCr converted as GetPixel32 reads it).
    Texture2D ToRGBA32() const;

private:
    TextureFormat format_ = TextureFormat::RGBA32;
    YCbCrLayout ycbcr_;
    std::vector<std::uint8_t> pixels_;
    std::uint64_t version_ = 0;
};

// A texture the renderer draws into; its pixels are filled by the renderer's read-back.
class RenderTexture : public Texture2D {
public:
    RenderTexture(int width, int height) : Texture2D(width, height, TextureFormat::RGBA32) {}
};

struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    bool Contains(Vector2 point) const {
        return point.x >= x && point.y >= y && point.x <= x + width && point.y <= y + height;
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

class Sprite {
public:
    static std::shared_ptr<Sprite> Create(std::shared_ptr<Texture2D> texture, Rect rect,
                                          Vector2 pivot = {0.5f, 0.5f});
    std::string name;
    std::shared_ptr<Texture2D> texture;
    Rect rect;
    Vector2 pivot{0.5f, 0.5f};
    // Texture pixels per world unit, for sprites placed in the scene.
    float pixelsPerUnit = 100.0f;
};

// Named texture slots ("_MainTex"), colours and floats of a shader.
class Material {
public:
    Material() = default;
    explicit Material(std::string shaderName) : shader(std::move(shaderName)) {}
    std::string name;
    std::string shader = "Standard";
    Color color = Color::white();
    std::map<std::string, std::shared_ptr<Texture>> textures;
    std::map<std::string, float> floats;

    void SetTexture(const std::string& slot, std::shared_ptr<Texture> texture) {
        textures[slot] = std::move(texture);
    }
    std::shared_ptr<Texture> GetTexture(const std::string& slot) const;
    std::shared_ptr<Texture> mainTexture() const { return GetTexture("_MainTex"); }
    void setMainTexture(std::shared_ptr<Texture> texture) {
        SetTexture("_MainTex", std::move(texture));
    }
    void SetFloat(const std::string& key, float value) { floats[key] = value; }
    float GetFloat(const std::string& key) const;
    bool HasFloat(const std::string& key) const { return floats.count(key) != 0; }
    // Named colours besides the main one ("_EmissionColor"); black when never set.
    std::map<std::string, Color> colors;
    void SetColor(const std::string& key, Color value) { colors[key] = value; }
    Color GetColor(const std::string& key) const;

    // Texture coordinates of a slot are uv * scale + offset; (1, 1) and (0, 0) when never set.
    void SetTextureScale(const std::string& slot, Vector2 scale) { textureScales[slot] = scale; }
    void SetTextureOffset(const std::string& slot, Vector2 offset) {
        textureOffsets[slot] = offset;
    }
    Vector2 GetTextureScale(const std::string& slot) const;
    Vector2 GetTextureOffset(const std::string& slot) const;
    std::map<std::string, Vector2> textureScales;
    std::map<std::string, Vector2> textureOffsets;
};

class Mesh {
public:
    std::string name;
    std::vector<Vector3> vertices;
    std::vector<Vector3> normals;
    std::vector<Vector2> uv;
    // A second set of texture coordinates, for maps that name it; empty for none.
    std::vector<Vector2> uv2;
    // Per vertex tangents along the texture's u (xyz) and the sign of the bitangent
    // (cross(normal, tangent) * w), for normal maps; empty for none.
    std::vector<Vector4> tangents;
    // Vertex colours, multiplied into the material's colour; empty for none (white).
    std::vector<Color> colors;
    std::vector<int> triangles;
    // Skinning, for a SkinnedMeshRenderer: up to four bones per vertex (indices into the
    // renderer's bones, weights summing to one) and each bone's bind pose (mesh space to bone
    // space). Empty for rigid meshes.
    std::vector<glm::ivec4> boneIndices;
    std::vector<Vector4> boneWeights;
    std::vector<Matrix4x4> bindposes;
    // Blend shapes (morph targets): per vertex offsets of the position, the normal and the
    // tangent, added in proportion to a SkinnedMeshRenderer's weights. Empty for none.
    struct BlendShape {
        std::string name;
        std::vector<Vector3> deltaVertices;
        std::vector<Vector3> deltaNormals;  // empty: the normals stay
        std::vector<Vector3> deltaTangents; // empty: the tangents stay (their sign always does)
    };
    std::vector<BlendShape> blendShapes;
    // Raised whenever the vertices change in place, so the renderer uploads them again.
    std::uint64_t version = 0;

    std::size_t triangleCount() const { return triangles.size() / 3; }

    // Built-in shapes: a unit quad in the XY plane facing -Z, and a unit cube.
    static std::shared_ptr<Mesh> Quad();
    static std::shared_ptr<Mesh> Cube();
};

class MeshFilter : public Component {
public:
    std::shared_ptr<Mesh> mesh;
};

class MeshRenderer : public Component {
public:
    std::vector<std::shared_ptr<Material>> materials;
    std::shared_ptr<Material> material() const {
        return materials.empty() ? nullptr : materials.front();
    }
    void setMaterial(std::shared_ptr<Material> value) {
        if (materials.empty()) {
            materials.push_back(std::move(value));
        } else {
            materials.front() = std::move(value);
        }
    }
    int sortingOrder = 0;
};

// A mesh deformed by bones: each vertex follows its bones' transforms (on the GPU). The mesh
// is taken from the object's MeshFilter; its bind poses pair with `bones` by index.
class SkinnedMeshRenderer : public MeshRenderer {
public:
    std::vector<Ref<Transform>> bones;
    Ref<Transform> rootBone;
    // The weight of each of the mesh's blend shapes, 0 (none) to 1 (all of it); missing
    // entries are 0.
    std::vector<float> blendShapeWeights;
    void SetBlendShapeWeight(int index, float weight) {
        if (index >= 0) {
            if (blendShapeWeights.size() <= static_cast<std::size_t>(index)) {
                blendShapeWeights.resize(static_cast<std::size_t>(index) + 1, 0.0f);
            }
            blendShapeWeights[static_cast<std::size_t>(index)] = weight;
        }
    }
    float GetBlendShapeWeight(int index) const {
        return index >= 0 && static_cast<std::size_t>(index) < blendShapeWeights.size()
                   ? blendShapeWeights[static_cast<std::size_t>(index)]
                   : 0.0f;
    }
    // The renderer's copy of the mesh with the weighted blend shapes applied, and the weights
    // it was made with (renderer use only).
    std::shared_ptr<Mesh> blendedMesh;
    std::vector<float> blendedWeights;
    // The most bones one mesh may use; a skin with more is refused where it is made.
    static constexpr int kMaxBones = 64;
};

enum class LightType { Directional };

// A light of the scene. The renderer lights "Standard" materials with the first enabled
// directional light (along its forward axis) plus the ambient light; without one, with a light
// at the camera.
class Light : public Component {
public:
    LightType type = LightType::Directional;
    Color color = Color::white();
    float intensity = 1.0f;
};

// Scene-wide lighting values.
class RenderSettings {
public:
    static inline ClassValue<Color> ambientLight{Color{0.35f, 0.35f, 0.38f, 1.0f}};
};

// The renderer's queue for GPU uploads ahead of a first draw, so that a large model's textures
// and meshes go up a few at a time over several frames instead of all in the frame it first
// shows. Without a renderer nothing is queued: Enqueue returns false and the item will upload
// whenever it is drawn.
// A mesh as a model will draw it, for the renderer to ready the drawing programs (and the
// driver's state for them) before the model is shown: its mesh (already queued), its material
// and whether it is drawn through a skin.
struct MeshWarmup {
    std::shared_ptr<Mesh> mesh;
    std::shared_ptr<Material> material;
    bool skinned = false;
};

class GpuUploads {
public:
    // A warm-up is taken once everything queued before it is up, one a frame.
    using Item = std::variant<std::shared_ptr<Texture>, std::shared_ptr<Mesh>,
                              std::shared_ptr<const MeshWarmup>>;
    // `done` runs on the main thread once the item is on the GPU (or gone). A texture's pixels
    // stay as they are until then: a large one may go up from another thread.
    using Queue = std::function<void(Item item, std::function<void()> done)>;
    // The renderer installs its queue; an empty function removes it.
    static void SetQueue(Queue queue);
    static bool Enqueue(Item item, std::function<void()> done);
    // Items queued and not yet uploaded.
    static std::size_t Pending();
    static void SetPendingCounter(std::function<std::size_t()> counter);
};

struct Ray {
    Vector3 origin{0.0f};
    Vector3 direction{0.0f, 0.0f, 1.0f};
    Vector3 GetPoint(float distance) const { return origin + direction * distance; }
};

enum class CameraClearFlags { Skybox, SolidColor, Depth, Nothing };

// A view into the scene. Camera space: x right, y up, z forward (the transform's forward).
class Camera : public Component {
public:
    float fieldOfView = 60.0f; // vertical, degrees
    float nearClipPlane = 0.3f;
    float farClipPlane = 1000.0f;
    bool orthographic = false;
    float orthographicSize = 5.0f;
    float depth = 0.0f;
    CameraClearFlags clearFlags = CameraClearFlags::SolidColor;
    Color backgroundColor = Color::black();
    std::shared_ptr<RenderTexture> targetTexture;
    int cullingMask = -1;

    // The first enabled camera tagged "MainCamera", or nullptr.
    static Camera* main();

    int pixelWidth() const;
    int pixelHeight() const;
    float aspect() const;
    Ray ScreenPointToRay(Vector3 screenPoint) const;
    Ray ViewportPointToRay(Vector3 viewportPoint) const;
    Vector3 WorldToScreenPoint(Vector3 worldPoint) const;

    // The projection the camera was last drawn with when it is not its field of view's: the
    // AR camera's is fitted to the camera picture's intrinsics, so that taps and projected
    // points meet the content where it is drawn. Set by whoever draws.
    void SetProjectionMatrix(const Matrix4x4& projection) { customProjection_ = projection; }
    void ResetProjectionMatrix() { customProjection_.reset(); }
    bool hasCustomProjection() const { return customProjection_.has_value(); }

private:
    std::optional<Matrix4x4> customProjection_;
};

} // namespace lumora
