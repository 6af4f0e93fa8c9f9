#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bundle/ModelData.h"
#include "platform/engine/GameObject.h"
#include "platform/json/Json.h"

namespace lumora {

// The components a bundle's nodes may declare in their glTF extras, under the key "lumora":
//   "extras": {"lumora": {"components": [{"kind": "AudioSource", "clip": "hum.wav"}, ...]}}
// Each kind names its fields and their types; a declaration is checked on the loading thread
// (unknown kind, unknown or mistyped field, a node or sound it names that the bundle lacks) and
// attached on the main thread once every node of the model has its object. The engine's kinds
// are built in; the application registers its own.

enum class FieldType {
    String,
    Int,
    Float,
    Bool,
    Vector3,  // [x, y, z]
    Node,     // a node's name, unique in the model
    NodeList, // an array of node names
    Sound,    // the path of a sound file in the bundle
    Object,   // any JSON object; the kind's check looks inside
    Array,    // any JSON array; the kind's check looks inside
};

struct FieldSpec {
    std::string name;
    FieldType type = FieldType::String;
    bool required = false;
};

// What an attach step can reach: the objects made for the model's nodes, its decoded sounds
// and its animations.
class ModelBuildContext {
public:
    virtual ~ModelBuildContext() = default;
    // The object made for the named node; null for none.
    virtual GameObject* NodeObject(const std::string& name) const = 0;
    virtual std::shared_ptr<AudioClip> Sound(const std::string& path) const = 0;
    // The model's animations as clips that animate the objects below `node`'s object.
    virtual std::vector<std::shared_ptr<AnimationClip>> ClipsFor(int node) const = 0;
    virtual GameObject& ModelRoot() const = 0;
    virtual int NodeIndex(const GameObject& object) const = 0;
};

struct ComponentKind {
    std::string name;
    std::vector<FieldSpec> fields;
    // Checks beyond the field types; an empty answer accepts.
    std::function<std::string(const JsonDictionary& fields, const ModelData& model, int node)>
        check;
    // Adds the component to the node's object.
    std::function<void(GameObject& object, const JsonDictionary& fields,
                       const ModelBuildContext& context)>
        attach;
};

class BundleComponents {
public:
    // Adds or replaces a kind. Registration happens before loading starts; the loading thread
    // only reads.
    static void Register(ComponentKind kind);
    static bool Has(const std::string& name);
    static std::vector<std::string> Names();
    // Empty when the declaration is acceptable, else what is wrong with it.
    static std::string Validate(const ComponentDeclaration& declaration, const ModelData& model,
                                int node, const std::function<bool(const std::string&)>& hasFile);
    static void Attach(const ComponentDeclaration& declaration, GameObject& object,
                       const ModelBuildContext& context);
    // The paths of the Sound fields of a declaration.
    static std::vector<std::string> SoundPaths(const ComponentDeclaration& declaration);

    // Field readers for attach steps (the declaration has been validated).
    static std::string GetString(const JsonDictionary& fields, const std::string& name,
                                 const std::string& fallback = {});
    static int GetInt(const JsonDictionary& fields, const std::string& name, int fallback = 0);
    static float GetFloat(const JsonDictionary& fields, const std::string& name,
                          float fallback = 0.0f);
    static bool GetBool(const JsonDictionary& fields, const std::string& name,
                        bool fallback = false);
    static Vector3 GetVector3(const JsonDictionary& fields, const std::string& name,
                              Vector3 fallback = Vector3(0.0f));
    static GameObject* GetNode(const JsonDictionary& fields, const std::string& name,
                               const ModelBuildContext& context);
    static std::vector<GameObject*> GetNodes(const JsonDictionary& fields, const std::string& name,
                                             const ModelBuildContext& context);
};

// A component declared in a bundle whose class this build does not attach itself: its kind and
// fields stay on the node's object, with the model it came from to resolve the nodes it names.
class BundleDeclaration : public Component {
public:
    std::string kind;
    JsonDictionary fields;
    Ref<GameObject> modelRoot;

    // The object of a node the declaration names, looked up by name below the model's root.
    GameObject* ResolveNode(const std::string& nodeName) const;

    std::string GetTypeName() const override { return "BundleDeclaration"; }
};

// The declarations of kind `kind` on the object.
std::vector<BundleDeclaration*> DeclarationsOf(const GameObject& object, const std::string& kind);

} // namespace lumora
