#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/json/Json.h"

namespace tinygltf {
class Model;
}

namespace lumora::tools {

// Builds glTF 2.0 models in code (tinygltf) for the sample content and the tests: meshes,
// materials with generated pictures, node trees, skins and animations, then writes a ".glb" or
// a ".gltf" text. Coordinates are glTF's own (right-handed, +Y up).
class GltfBuilder {
public:
    struct Vertex {
        float x, y, z;
        float nx, ny, nz;
        float u, v;
    };
    struct MeshDesc {
        std::string name;
        std::vector<Vertex> vertices;
        std::vector<std::uint32_t> indices;
        int material = -1;
        // Skinning: four joints and weights per vertex.
        std::vector<std::uint16_t> joints;
        std::vector<float> weights;
        // Vertex colours (COLOR_0): `colorComponents` (3 or 4) per vertex, 0..1, written as
        // `colorType` (5126 float, 5121 normalized unsigned byte, 5123 unsigned short).
        std::vector<float> colors;
        int colorComponents = 4;
        int colorType = 5126;
        bool interleaved = true; // one buffer view with a stride for position, normal, uv
        // A second set of texture coordinates (TEXCOORD_1, u v per vertex) and tangents
        // (TANGENT, x y z w per vertex); empty for none.
        std::vector<float> uv2;
        std::vector<float> tangents;
    };
    // How a map reads its texture coordinates: the set (texCoord) and a KHR_texture_transform.
    struct MapCoordinates {
        int texCoord = 0;
        bool transform = false;
        float offset[2] = {0, 0};
        float scale[2] = {1, 1};
        float rotation = 0;
    };
    struct MaterialDesc {
        std::string name;
        float color[4] = {1, 1, 1, 1};
        int image = -1;
        float emissive[3] = {0, 0, 0};
        std::string alphaMode = "OPAQUE";
        float alphaCutoff = 0.5f;
        bool doubleSided = false;
        bool unlit = false;
        int sampler = -1; // AddSampler's, -1 for none (the format's default: repeat)
        // Pictures of the other maps, -1 for none.
        int normalImage = -1;
        int metallicRoughnessImage = -1;
        int occlusionImage = -1;
        int emissiveImage = -1;
        // KHR_texture_transform on the base colour texture, when set.
        bool uvTransform = false;
        float uvOffset[2] = {0, 0};
        float uvScale[2] = {1, 1};
        float uvRotation = 0;
        float metallic = 0.0f;
        float roughness = 0.8f;
        float normalScale = 1.0f;
        // The other maps' coordinates.
        MapCoordinates normalCoords;
        MapCoordinates metallicRoughnessCoords;
        MapCoordinates occlusionCoords;
        MapCoordinates emissiveCoords;
    };

    GltfBuilder();
    ~GltfBuilder();
    GltfBuilder(const GltfBuilder&) = delete;
    GltfBuilder& operator=(const GltfBuilder&) = delete;

    // A picture kept in the binary buffer (embedded) or named by a relative file address.
    int AddImage(const std::vector<std::uint8_t>& png, const std::string& name);
    int AddExternalImage(const std::string& uri, const std::string& name);
    int AddMaterial(const MaterialDesc& desc);
    // A texture sampler with the format's numbers (wrap 10497 repeat, 33648 mirrored repeat,
    // 33071 clamp; filters 9728 nearest, 9729 linear, 9984..9987 the mipmap ones; -1 unset).
    int AddSampler(int wrapS, int wrapT, int minFilter = -1, int magFilter = -1);
    // Marks an extension used (and required).
    void UseExtension(const std::string& name, bool required);
    int AddMesh(const MeshDesc& desc);
    // The same mesh compressed (KHR_draco_mesh_compression, libdraco; marked required):
    // position, normal, uv and colours.
    int AddCompressedMesh(const MeshDesc& desc);
    // A node with translation, rotation (x, y, z, w) and scale; parent -1 for a scene root.
    int AddNode(const std::string& name, int parent, const float t[3] = nullptr,
                const float r[4] = nullptr, const float s[3] = nullptr, int mesh = -1);
    void SetSkin(int node, const std::vector<int>& joints,
                 const std::vector<float>& inverseBindMatrices);
    // The node's extras as given (the components go under "lumora").
    void SetExtras(int node, const JsonValue& extras);
    void AddComponents(int node, const JsonValue& components);
    // One channel of the named animation; path "translation", "rotation", "scale" or
    // "weights" (one value per morph target and key);
    // interpolation "LINEAR", "STEP" or "CUBICSPLINE".
    void AddChannel(const std::string& animation, int node, const std::string& path,
                    const std::string& interpolation, const std::vector<float>& times,
                    const std::vector<float>& values);
    // A morph target of every primitive of the mesh: an offset (x, y, z) per vertex, and its
    // default weight; with `tangentOffsets`, the tangents' offsets (x, y, z) too.
    void AddMorphTarget(int mesh, const std::vector<float>& positionOffsets, float weight = 0.0f,
                        const std::vector<float>& tangentOffsets = {});
    // Replaces some positions of a mesh through a sparse accessor on top of its own.
    void MakePositionsSparse(int mesh, const std::vector<std::uint32_t>& indices,
                             const std::vector<float>& positions);

    tinygltf::Model& model();
    std::vector<std::uint8_t> WriteGlb();
    // A text glTF whose buffer is the file `bufferUri` beside it (returned in *buffer).
    std::string WriteGltf(const std::string& bufferUri, std::vector<std::uint8_t>* buffer);

    // Shapes: a box centred on the origin, a quad in the XY plane facing +Z, and a strip
    // along +Y cut into `segments` rows (for skins).
    static MeshDesc Box(const std::string& name, float sx, float sy, float sz, int material);
    static MeshDesc Quad(const std::string& name, float sx, float sy, int material);
    // A sphere of `rings` x `segments` quads, its u round the equator and its v from the top.
    static MeshDesc Sphere(const std::string& name, float radius, int rings, int segments,
                           int material);
    static MeshDesc Strip(const std::string& name, float width, float height, int segments,
                          int material);

private:
    int AddView(const void* data, std::size_t bytes, int stride = 0, int target = 0);
    int AddAccessor(int view, std::size_t offset, int componentType, int type, std::size_t count,
                    const std::vector<double>& min = {}, const std::vector<double>& max = {});
    std::vector<unsigned char>& Bin();
    std::unique_ptr<tinygltf::Model> model_;
};

// A picture of the given size: a two-colour check of `cells` squares with a border, as PNG.
std::vector<std::uint8_t> CheckerPng(int width, int height, int cells, std::uint32_t colourA,
                                     std::uint32_t colourB);
// A tone as 16-bit WAV bytes (libsndfile).
std::vector<std::uint8_t> ToneWav(float seconds, float frequency, int rate = 44100);

} // namespace lumora::tools
