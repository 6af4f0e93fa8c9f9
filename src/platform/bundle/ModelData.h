#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/AnimationClip.h"
#include "platform/engine/Audio.h"
#include "platform/engine/Rendering.h"
#include "platform/json/Json.h"

namespace lumora {

// A model read from a bundle, in the engine's coordinates, before any scene object exists:
// plain data made on the loading thread and turned into objects on the main thread.

enum class ModelAlphaMode { Opaque, Mask, Blend };

// A material's use of a texture: which one (an index into ModelData::textures, -1 for none)
// and how its coordinates map (the file's texture transform: uv' = offset + rotate(uv * scale)
// in glTF's own uv space, rows top to bottom).
struct ModelTextureRef {
    int texture = -1;
    int texCoord = 0;
    Vector2 offset{0.0f};
    Vector2 scale{1.0f};
    float rotation = 0.0f; // radians
    bool transformed() const {
        return offset != Vector2(0.0f) || scale != Vector2(1.0f) || rotation != 0.0f;
    }
};

struct ModelMaterial {
    std::string name;
    Color baseColor = Color::white();
    int baseColorTexture = -1; // index into ModelData::textures
    ModelTextureRef baseColorMap;
    float metallic = 1.0f;
    float roughness = 1.0f;
    ModelTextureRef metallicRoughnessMap;
    ModelTextureRef normalMap;
    float normalScale = 1.0f;
    ModelTextureRef occlusionMap;
    float occlusionStrength = 1.0f;
    ModelTextureRef emissiveMap;
    Color emissive = Color::black();
    ModelAlphaMode alphaMode = ModelAlphaMode::Opaque;
    float alphaCutoff = 0.5f;
    bool doubleSided = false;
    bool unlit = false;
};

struct ModelPrimitive {
    std::shared_ptr<Mesh> mesh;
    int material = -1; // -1: the default material
};

struct ModelMesh {
    std::string name;
    std::vector<ModelPrimitive> primitives;
    std::vector<float> weights; // its morph targets' default weights
};

struct ModelSkin {
    std::string name;
    std::vector<int> joints; // node indices; the mesh's bind poses pair with them by index
    int skeleton = -1;
};

// One component a node declares in its extras, checked against its kind's fields.
struct ComponentDeclaration {
    std::string kind;
    JsonDictionary fields;
};

struct ModelNode {
    std::string name; // unique among its siblings, without '/'
    int parent = -1;
    std::vector<int> children;
    Vector3 position{0.0f};
    Quaternion rotation{1.0f, 0.0f, 0.0f, 0.0f};
    Vector3 scale{1.0f};
    int mesh = -1;
    int skin = -1;
    std::vector<float> weights; // its mesh's morph target weights, when it sets its own
    std::vector<ComponentDeclaration> components;
};

// A clip's channel before it is bound to an animating object: it names its node by index.
struct ModelChannel {
    int node = -1;
    AnimationClip::Channel channel;
};

struct ModelAnimation {
    std::string name;
    float length = 0.0f;
    std::vector<ModelChannel> channels;
};

struct ModelData {
    std::string name;
    std::vector<ModelNode> nodes;
    std::vector<int> roots; // the scene's root nodes
    std::vector<ModelMesh> meshes;
    std::vector<ModelMaterial> materials;
    std::vector<std::shared_ptr<Texture2D>> textures;
    std::vector<ModelSkin> skins;
    std::vector<ModelAnimation> animations;
    // The animation that plays when the model is shown: unset for the first, empty for none
    // (the bundle's manifest says).
    std::optional<std::string> playAnimation;
    // The file's glTF extensions (used and required), for listings.
    std::vector<std::string> extensions;
    // What the file holds that the viewer reads past and does not show, one sentence each.
    std::vector<std::string> warnings;
    std::map<std::string, std::shared_ptr<AudioClip>> sounds; // by path in the bundle

    std::size_t TriangleCount() const;
    // The node's path of names from the model's root object ("Body/Arm").
    std::string PathOf(int node) const;
    // The node of that name; -1 when none or when several nodes share it.
    int FindNode(const std::string& name) const;
    // Each mesh's primitives and each texture, for GPU uploads: with `secondary` false, the
    // meshes and the textures drawn as a base colour (or by no material); with it true, the
    // textures only ever drawn as a normal, metallic-roughness, occlusion or emission map, which
    // the renderer draws as a neutral map until they are on the GPU.
    std::vector<GpuUploads::Item> UploadItems(bool secondary = false) const;
};

} // namespace lumora
