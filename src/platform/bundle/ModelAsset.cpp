/*
 * Turns a parsed model into live scene objects. The cached materials come first, then each
 * instantiation hands them to a fresh Builder, which creates one object per node reached from the
 * roots, binds skins to those objects, attaches declared components and finally adds a default
 * animator. Node indices are the shared key: the file's data, the Builder's object table and the
 * component context all use them. Warm-up entries are derived from the same materials and mesh
 * data without creating objects.
 */
#include "platform/bundle/ModelAsset.h"

#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "platform/bundle/BundleComponents.h"
#include "platform/engine/Animator.h"

namespace lumora {
namespace {

// The map's texture coordinates in the slot: its set and its transform. The file's transform
// is in glTF's uv space (v downwards); the same in the engine's (v upwards) is the scale, the
// rotation the other way round, and an offset that carries the flip.
void SetCoordinates(Material& material, const std::string& slot, const ModelTextureRef& t) {
    // The set is stored before the early return below because a map can use the second set without
    // having a transform.
    if (t.texCoord == 1) {
        material.SetFloat(slot + "UVSet", 1.0f);
    }
    if (!t.transformed()) {
        return;
    }
    const float c = std::cos(t.rotation);
    const float s = std::sin(t.rotation);
    material.SetTextureScale(slot, t.scale);
    // The offset is where the engine's origin (u 0, v 0), which is glTF's (0, 1), ends up once v
    // is flipped back. With rotation 0, scale 2 and offset (0.1, 0.25), glTF's v of 1 becomes
    // 2.25, so the engine's offset is (0.1, 1 - 0.25 - 2) = (0.1, -1.25).
    material.SetTextureOffset(
        slot, Vector2(t.offset.x - s * t.scale.y, 1.0f - t.offset.y - c * t.scale.y));
    material.SetFloat(slot + "Rotation", -t.rotation);
}

std::shared_ptr<Material> MakeMaterial(const ModelMaterial& m,
                                       const std::vector<std::shared_ptr<Texture2D>>& textures) {
    const bool blend = m.alphaMode == ModelAlphaMode::Blend;
    // An unlit cut-out shares the opaque unlit shader; only blending selects the transparent one.
    // Lit materials use one shader and tell the cases apart by "_Mode" below.
    auto material = std::make_shared<Material>(
        m.unlit ? (blend ? "Unlit/Transparent" : "Unlit/Texture") : "Standard");
    material->name = m.name;
    material->color = m.baseColor;
    // As glTF means its colours: maps sRGB-encoded, factors and vertex colours linear, the
    // light on linear values (the renderer's "_LinearColor").
    material->SetFloat("_LinearColor", 1.0f);
    auto map = [&](const ModelTextureRef& ref, const char* slot) {
        // A negative index means the slot has no map. An index past the end is treated the same
        // way, so the slot and its coordinates keep the material's defaults.
        if (ref.texture >= 0 && static_cast<std::size_t>(ref.texture) < textures.size()) {
            material->SetTexture(slot, textures[static_cast<std::size_t>(ref.texture)]);
            SetCoordinates(*material, slot, ref);
        }
    };
    map(m.baseColorMap, "_MainTex");
    if (!m.unlit) {
        material->SetFloat("_Mode", blend                                 ? 3.0f
                                    : m.alphaMode == ModelAlphaMode::Mask ? 1.0f
                                                                          : 0.0f);
    }
    // Stands outside the lit-only blocks so that unlit cut-outs get their threshold too.
    if (m.alphaMode == ModelAlphaMode::Mask) {
        material->SetFloat("_Cutoff", m.alphaCutoff);
    }
    material->SetFloat("_Cull", m.doubleSided ? 0.0f : 2.0f);
    if (!m.unlit) {
        material->SetColor("_EmissionColor", m.emissive);
        map(m.emissiveMap, "_EmissionMap");
        map(m.occlusionMap, "_OcclusionMap");
        material->SetFloat("_OcclusionStrength", m.occlusionStrength);
        // The metallic-roughness model and its maps.
        material->SetFloat("_Metallic", m.metallic);
        material->SetFloat("_Roughness", m.roughness);
        map(m.metallicRoughnessMap, "_MetallicRoughnessMap");
        map(m.normalMap, "_NormalMap");
        material->SetFloat("_NormalScale", m.normalScale);
    }
    return material;
}

// Serves one Build call for one instance. It keeps references to the model data and the root, so
// both must outlive it, and components query it through the ModelBuildContext interface while they
// are being attached.
class Builder : public ModelBuildContext {
public:
    Builder(const ModelData& data, GameObject& root) : data_(data), root_(root) {}

    // Gives null for an unknown name and also for a node that no root leads to, since such a node
    // never gets an object. The lookup works only once Build has sized the table.
    GameObject* NodeObject(const std::string& name) const override {
        const int node = data_.FindNode(name);
        return node >= 0 ? objects_[static_cast<std::size_t>(node)] : nullptr;
    }
    std::shared_ptr<AudioClip> Sound(const std::string& path) const override {
        const auto it = data_.sounds.find(path);
        return it == data_.sounds.end() ? nullptr : it->second;
    }
    // Makes new clips whose channel paths are relative to the given node; -1 keeps the full paths,
    // for an animator on the model root. An animation left without channels still yields a clip,
    // so the result keeps the order and number of the file's animations.
    std::vector<std::shared_ptr<AnimationClip>> ClipsFor(int node) const override {
        const std::string base = node >= 0 ? data_.PathOf(node) : std::string();
        std::vector<std::shared_ptr<AnimationClip>> clips;
        for (const ModelAnimation& animation : data_.animations) {
            auto clip = std::make_shared<AnimationClip>();
            clip->name = animation.name;
            clip->length = animation.length;
            for (const ModelChannel& c : animation.channels) {
                const std::string path = data_.PathOf(c.node);
                AnimationClip::Channel channel = c.channel;
                if (base.empty()) {
                    channel.path = path;
                } else if (path == base) {
                    // The animating object itself is addressed by an empty path.
                    channel.path.clear();
                } else if (path.rfind(base + "/", 0) == 0) {
                    // The slash is part of the prefix test and is cut off with it: for base
                    // "Body", "Body/Arm" becomes "Arm", while "Body2/Arm" does not match and is
                    // dropped.
                    channel.path = path.substr(base.size() + 1);
                } else {
                    continue; // outside the animating object
                }
                clip->channels.push_back(std::move(channel));
            }
            clips.push_back(std::move(clip));
        }
        return clips;
    }
    GameObject& ModelRoot() const override { return root_; }
    // Compares addresses, so the model root and the extra objects made for single primitives give
    // -1: they stand for no node.
    int NodeIndex(const GameObject& object) const override {
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            if (objects_[i] == &object) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    void Build(const std::vector<std::shared_ptr<Material>>& materials) {
        // Sized before any object is made, because MakeNode writes by node index and a null entry
        // later marks a node that was not reached.
        objects_.assign(data_.nodes.size(), nullptr);
        // Depth first in the file's order, on a stack of our own: a model's tree may be as deep
        // as the reader allows, which is no concern of the thread's stack.
        std::vector<std::pair<int, Transform*>> pending;
        // Pushed in reverse so that the first root is popped first; the children below are treated
        // alike.
        for (auto it = data_.roots.rbegin(); it != data_.roots.rend(); ++it) {
            pending.emplace_back(*it, &root_.transform());
        }
        while (!pending.empty()) {
            // Copied out of the stack before the pop, since pushing the children reuses or
            // reallocates that storage.
            const auto [index, parent] = pending.back();
            pending.pop_back();
            GameObject& object = MakeNode(index, *parent, materials);
            const std::vector<int>& children =
                data_.nodes[static_cast<std::size_t>(index)].children;
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                pending.emplace_back(*it, &object.transform());
            }
        }
        // Skins wait until the whole tree exists, because a joint may come later in the tree than
        // the mesh it moves.
        for (std::size_t i = 0; i < data_.nodes.size(); ++i) {
            if (objects_[i] && data_.nodes[i].skin >= 0) {
                BindSkin(i);
            }
        }
        bool declaresAnimator = false;
        // Components come after all nodes and skins, so a declaration can look up any built node
        // through this context, wherever it stands in the tree.
        for (std::size_t i = 0; i < data_.nodes.size(); ++i) {
            if (!objects_[i]) {
                continue;
            }
            for (const ComponentDeclaration& d : data_.nodes[i].components) {
                declaresAnimator = declaresAnimator || d.kind == "Animator";
                BundleComponents::Attach(d, *objects_[i], *this);
            }
        }
        // An unset playAnimation leaves the default clip name empty, a name selects that clip, and
        // a set but empty string means no automatic animation. An Animator declared on any built
        // node also suppresses the default one.
        const bool none = data_.playAnimation && data_.playAnimation->empty();
        if (!declaresAnimator && !data_.animations.empty() && !none) {
            // The file's own animations: the first (or the one the bundle names) loops.
            auto& animator = root_.AddComponent<Animator>();
            animator.clips = ClipsFor(-1);
            animator.defaultClip = data_.playAnimation.value_or(std::string());
            animator.setEnabled(false); // content starts its animators when it is shown
        }
    }

private:
    GameObject& MakeNode(int index, Transform& parent,
                         const std::vector<std::shared_ptr<Material>>& materials) {
        const ModelNode& node = data_.nodes[static_cast<std::size_t>(index)];
        GameObject& object = GameObject::Create(node.name, &parent);
        object.transform().setLocalPosition(node.position);
        object.transform().setLocalRotation(node.rotation);
        object.transform().setLocalScale(node.scale);
        objects_[static_cast<std::size_t>(index)] = &object;
        if (node.mesh >= 0) {
            const ModelMesh& mesh = data_.meshes[static_cast<std::size_t>(node.mesh)];
            const bool one = mesh.primitives.size() == 1;
            // A single primitive is put on the node's own object. Several each get a child holder:
            // "Body" with two primitives gets "Body_0" and "Body_1".
            for (std::size_t p = 0; p < mesh.primitives.size(); ++p) {
                GameObject& holder = one ? object
                                         : GameObject::Create(node.name + "_" + std::to_string(p),
                                                              &object.transform());
                const ModelPrimitive& primitive = mesh.primitives[p];
                holder.AddComponent<MeshFilter>().mesh = primitive.mesh;
                // Skinned or morphed meshes take a skinned renderer (a morphed one without
                // bones is drawn rigid, its blend shapes applied).
                const bool morphed = !primitive.mesh->blendShapes.empty();
                MeshRenderer& renderer = node.skin >= 0 || morphed
                                             ? holder.AddComponent<SkinnedMeshRenderer>()
                                             : holder.AddComponent<MeshRenderer>();
                if (morphed) {
                    // The node's own weights take precedence over the mesh's. The cast holds
                    // because morphed is one of the conditions that chose the skinned renderer
                    // above.
                    static_cast<SkinnedMeshRenderer&>(renderer).blendShapeWeights =
                        !node.weights.empty() ? node.weights : mesh.weights;
                }
                // No material means the last entry, the fallback that Materials() appends. Warmups
                // picks its material by the same rule, and the two must stay in step.
                const std::size_t m = primitive.material >= 0
                                          ? static_cast<std::size_t>(primitive.material)
                                          : materials.size() - 1;
                renderer.setMaterial(materials[m]);
            }
        }
        return object;
    }

    void BindSkin(std::size_t index) {
        const ModelSkin& skin = data_.skins[static_cast<std::size_t>(data_.nodes[index].skin)];
        std::vector<Ref<Transform>> bones;
        for (const int joint : skin.joints) {
            GameObject* bone = objects_[static_cast<std::size_t>(joint)];
            // A joint without an object still takes a place, so that bone i stays joint i of the
            // skin.
            bones.push_back(bone ? Ref<Transform>(&bone->transform()) : Ref<Transform>{});
        }
        // Without a named skeleton the first joint serves as root bone, so the joint list must not
        // be empty.
        const int rootJoint = skin.skeleton >= 0 ? skin.skeleton : skin.joints.front();
        // Searches below the node as well, because the renderers of a mesh with several primitives
        // sit on child holders.
        for (SkinnedMeshRenderer* renderer :
             objects_[index]->GetComponentsInChildren<SkinnedMeshRenderer>(true)) {
            renderer->bones = bones;
            if (GameObject* r = objects_[static_cast<std::size_t>(rootJoint)]) {
                renderer->rootBone = r->transform();
            }
        }
    }

    const ModelData& data_;
    GameObject& root_;
    // By node index, not owned; null where no root leads to the node.
    std::vector<GameObject*> objects_;
};

} // namespace

ModelAsset::ModelAsset(std::string name, std::shared_ptr<const ModelData> data)
    : name_(std::move(name)), data_(std::move(data)) {}

// Built on first use and then shared by all instances. The fallback is always appended, so an
// empty list can only mean "not built yet". With three materials in the file, they keep indices 0
// to 2 and the fallback is 3.
const std::vector<std::shared_ptr<Material>>& ModelAsset::Materials() {
    if (materials_.empty()) {
        for (const ModelMaterial& m : data_->materials) {
            materials_.push_back(MakeMaterial(m, data_->textures));
        }
        ModelMaterial fallback;
        fallback.name = "default";
        materials_.push_back(MakeMaterial(fallback, data_->textures));
    }
    return materials_;
}

std::vector<std::shared_ptr<const MeshWarmup>> ModelAsset::Warmups() {
    const auto& materials = Materials();
    std::vector<std::shared_ptr<const MeshWarmup>> warmups;
    // One entry is kept per combination of material, skinning and optional vertex data; the first
    // mesh that has it stands for the rest. Two uncoloured meshes with the same material and
    // otherwise equal flags give one warm-up, and a coloured one adds a second.
    std::set<std::tuple<std::size_t, bool, bool, bool, bool>> seen;
    // Goes by nodes rather than meshes, since skinning depends on the node: one mesh used with and
    // without a skin can need two entries.
    for (const ModelNode& node : data_->nodes) {
        if (node.mesh < 0) {
            continue;
        }
        for (const ModelPrimitive& p :
             data_->meshes[static_cast<std::size_t>(node.mesh)].primitives) {
            if (!p.mesh) {
                continue;
            }
            const std::size_t m =
                p.material >= 0 ? static_cast<std::size_t>(p.material) : materials.size() - 1;
            // As the renderer will draw it: through its joints when its skin can be used.
            const bool skinned = node.skin >= 0 && !p.mesh->bindposes.empty() &&
                                 p.mesh->bindposes.size() <=
                                     static_cast<std::size_t>(SkinnedMeshRenderer::kMaxBones);
            if (seen.emplace(m, skinned, !p.mesh->colors.empty(), !p.mesh->uv2.empty(),
                             !p.mesh->tangents.empty())
                    .second) {
                warmups.push_back(
                    std::make_shared<const MeshWarmup>(MeshWarmup{p.mesh, materials[m], skinned}));
            }
        }
    }
    return warmups;
}

Template ModelAsset::prefab() {
    // The function captures this asset, so the template may be run only while the asset is alive.
    // Each run makes a new root and a new Builder.
    return Template{name_, [this](Transform* parent) -> GameObject& {
                        GameObject& root = GameObject::Create(name_, parent);
                        Builder builder(*data_, root);
                        builder.Build(Materials());
                        return root;
                    }};
}

GameObject& ModelAsset::Instantiate(Transform* parent) {
    // Qualified because the member of the same name would otherwise hide the free function.
    return ::lumora::Instantiate(prefab(), parent);
}

} // namespace lumora
