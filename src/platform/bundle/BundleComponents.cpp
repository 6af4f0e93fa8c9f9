/*
 * Keeps one process-wide table of component kinds, each with its field list, an optional check and
 * an attach step, and uses it to judge and carry out the declarations found in a bundle. Validate
 * tests names, types and required fields first and runs the kind's own check last; Attach then
 * runs the attach step, which reads its values through the Get functions and relies on that
 * earlier validation. The table is created with the engine's kinds on first use and is guarded by
 * one mutex, which is held during checks but released before an attach step runs. The last
 * functions find declarations and nodes on objects already built.
 */
#include "platform/bundle/BundleComponents.h"

#include <cmath>
#include <mutex>

#include "platform/engine/Animator.h"
#include "platform/engine/Audio.h"
#include "platform/engine/Physics.h"

namespace lumora {
namespace {

// Completes the sentence "field 'x' must be ..." in Validate. The switch has no default, so a
// compiler that warns about unhandled enumerators will point here when a FieldType is added;
// CheckType needs a new case as well.
const char* TypeName(FieldType type) {
    switch (type) {
    case FieldType::String:
        return "a string";
    case FieldType::Int:
        return "a whole number";
    case FieldType::Float:
        return "a number";
    case FieldType::Bool:
        return "true or false";
    case FieldType::Vector3:
        return "an array of three numbers";
    case FieldType::Node:
        return "a node name";
    case FieldType::NodeList:
        return "an array of node names";
    case FieldType::Sound:
        return "the path of a sound in the bundle";
    case FieldType::Object:
        return "an object";
    case FieldType::Array:
        return "an array";
    }
    return "a value";
}

bool IsWhole(const JsonValue& v) {
    if (v.is_number_integer()) {
        return v.get<std::int64_t>() >= INT32_MIN && v.get<std::int64_t>() <= INT32_MAX;
    }
    if (v.is_number_float()) {
        // JSON writers may put a whole number down as 3.0, so that is accepted as 3 while 2.5 is
        // refused. The finite test comes first, and the range test keeps the value within a 32-bit
        // int.
        const double d = v.get<double>();
        return std::isfinite(d) && std::floor(d) == d && d >= INT32_MIN && d <= INT32_MAX;
    }
    return false;
}

bool IsFiniteNumber(const JsonValue& v) {
    return v.is_number() && std::isfinite(v.get<double>());
}

// Returns the reason as text, empty when the node is found. FindNode's negative answer covers both
// an absent name and an ambiguous one, as the message says.
std::string CheckNode(const JsonValue& v, const ModelData& model) {
    if (!v.is_string()) {
        return "not a node name";
    }
    const std::string name = v.get<std::string>();
    if (model.FindNode(name) < 0) {
        return "names \"" + name + "\", which is no node of the model or not a unique name";
    }
    return {};
}

// An empty answer accepts the value. The exact text "wrong type" is a signal to Validate, which
// replaces it with a message naming the expected and the actual type; other answers are put after
// the field's name as they are. Changing that text in one place only would break the exchange.
std::string CheckType(const JsonValue& v, FieldType type, const ModelData& model,
                      const std::function<bool(const std::string&)>& hasFile) {
    switch (type) {
    case FieldType::String:
        return v.is_string() ? "" : "wrong type";
    case FieldType::Int:
        return IsWhole(v) ? "" : "wrong type";
    case FieldType::Float:
        return IsFiniteNumber(v) ? "" : "wrong type";
    case FieldType::Bool:
        return v.is_boolean() ? "" : "wrong type";
    case FieldType::Vector3:
        if (!v.is_array() || v.size() != 3) {
            return "wrong type";
        }
        for (const auto& c : v) {
            if (!IsFiniteNumber(c)) {
                return "wrong type";
            }
        }
        return {};
    case FieldType::Node:
        return CheckNode(v, model);
    case FieldType::NodeList:
        if (!v.is_array()) {
            return "wrong type";
        }
        for (const auto& item : v) {
            // The first bad name ends the check, so one message covers the whole list.
            if (std::string why = CheckNode(item, model); !why.empty()) {
                return why;
            }
        }
        return {};
    case FieldType::Sound:
        if (!v.is_string()) {
            return "wrong type";
        }
        return hasFile(v.get<std::string>())
                   ? ""
                   : "names \"" + v.get<std::string>() + "\", which the bundle does not hold";
    case FieldType::Object:
        // Only the outer type is settled here. What an object or array holds is left to the kind's
        // own check, as Animator does for its parameters and transitions.
        return v.is_object() ? "" : "wrong type";
    case FieldType::Array:
        return v.is_array() ? "" : "wrong type";
    }
    return "wrong type";
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, ComponentKind> kinds;
};

// Declared ahead because TheRegistry needs it, while its definition uses the helpers further down.
void RegisterEngineKinds(Registry& registry);

// The table is built inside the static's initialiser, which C++ runs once even when several
// threads arrive together, so no caller sees it without the engine's kinds. It is never deleted,
// which keeps it usable while other statics are being destroyed at exit.
Registry& TheRegistry() {
    static Registry* registry = [] {
        auto* r = new Registry();
        RegisterEngineKinds(*r);
        return r;
    }();
    return *registry;
}

// Call with the registry's mutex held and keep it while using the pointer, since Register may
// overwrite the kind it points to.
const ComponentKind* FindKind(Registry& registry, const std::string& name) {
    const auto it = registry.kinds.find(name);
    return it == registry.kinds.end() ? nullptr : &it->second;
}

// The bounds of the meshes on the object, in its own space; a unit box when it has none.
void MeshBounds(const GameObject& object, Vector3& center, Vector3& size) {
    Vector3 lo(std::numeric_limits<float>::max());
    Vector3 hi(std::numeric_limits<float>::lowest());
    bool any = false;
    if (auto* filter = object.GetComponent<MeshFilter>(); filter && filter->mesh) {
        for (const Vector3& v : filter->mesh->vertices) {
            lo = glm::min(lo, v);
            hi = glm::max(hi, v);
            any = true;
        }
    }
    // A missing filter, a missing mesh and a mesh without vertices all end here. Without this the
    // extreme starting values would be turned into a centre and a size.
    if (!any) {
        center = Vector3(0.0f);
        size = Vector3(1.0f);
        return;
    }
    center = (lo + hi) * 0.5f;
    size = hi - lo;
}

// Expects "transitions" to be an array already, which Validate's type check ensures. Each entry
// must name an existing animation and exactly one condition, because the attach step reads the
// entries without testing them again.
std::string CheckTransitions(const JsonDictionary& fields, const ModelData& model) {
    const auto it = fields.find("transitions");
    if (it == fields.end()) {
        return {};
    }
    auto hasClip = [&](const std::string& name) {
        for (const auto& animation : model.animations) {
            if (animation.name == name) {
                return true;
            }
        }
        return false;
    };
    for (const auto& t : it->second) {
        // The tests run from left to right: the key is looked up only once the entry is known to
        // be an object that contains it. The parameter test below follows the same order for
        // "equals".
        if (!t.is_object() || !t.contains("clip") || !t["clip"].is_string()) {
            return "field 'transitions': each entry needs a \"clip\" name";
        }
        if (!hasClip(t["clip"].get<std::string>())) {
            return "field 'transitions': no animation named \"" + t["clip"].get<std::string>() +
                   "\"";
        }
        const bool byFloat = t.contains("parameter");
        const bool byTrigger = t.contains("trigger");
        // Equal flags mean that both conditions are present or neither is, and both cases are
        // refused.
        if (byFloat == byTrigger) {
            return "field 'transitions': each entry needs either \"parameter\" with \"equals\" "
                   "or \"trigger\"";
        }
        if (byFloat && (!t["parameter"].is_string() || !t.contains("equals") ||
                        !IsFiniteNumber(t["equals"]))) {
            return "field 'transitions': \"parameter\" needs a name and \"equals\" a number";
        }
        if (byTrigger && !t["trigger"].is_string()) {
            return "field 'transitions': \"trigger\" needs a name";
        }
        // Unknown keys are refused so that a misspelt one is reported instead of being ignored.
        for (const auto& [key, value] : t.items()) {
            if (key != "clip" && key != "parameter" && key != "equals" && key != "trigger") {
                return "field 'transitions': unknown key \"" + key + "\"";
            }
        }
    }
    return {};
}

// Writes to the table directly and takes no lock, because it runs while TheRegistry is still
// initialising its static. Calling Register from here would enter that initialisation again.
void RegisterEngineKinds(Registry& registry) {
    // Only "clip" is required. The other fields fall back to no looping, full volume 1 and no play
    // on awake.
    registry.kinds["AudioSource"] = ComponentKind{
        "AudioSource",
        {{"clip", FieldType::Sound, true},
         {"loop", FieldType::Bool},
         {"volume", FieldType::Float},
         {"playOnAwake", FieldType::Bool}},
        nullptr,
        [](GameObject& object, const JsonDictionary& f, const ModelBuildContext& context) {
            auto& source = object.AddComponent<AudioSource>();
            source.clip = context.Sound(BundleComponents::GetString(f, "clip"));
            source.loop = BundleComponents::GetBool(f, "loop", false);
            source.volume = BundleComponents::GetFloat(f, "volume", 1.0f);
            source.playOnAwake = BundleComponents::GetBool(f, "playOnAwake", false);
        }};
    registry.kinds["BoxCollider"] =
        ComponentKind{"BoxCollider",
                      {{"center", FieldType::Vector3}, {"size", FieldType::Vector3}},
                      nullptr,
                      [](GameObject& object, const JsonDictionary& f, const ModelBuildContext&) {
                          auto& box = object.AddComponent<BoxCollider>();
                          Vector3 center;
                          Vector3 size;
                          // The mesh bounds serve as fallbacks for each field separately: a
                          // declaration with only "size" still takes its centre from the mesh.
                          MeshBounds(object, center, size);
                          box.center = BundleComponents::GetVector3(f, "center", center);
                          box.size = BundleComponents::GetVector3(f, "size", size);
                      }};
    registry.kinds["SphereCollider"] =
        ComponentKind{"SphereCollider",
                      {{"center", FieldType::Vector3}, {"radius", FieldType::Float}},
                      nullptr,
                      [](GameObject& object, const JsonDictionary& f, const ModelBuildContext&) {
                          auto& sphere = object.AddComponent<SphereCollider>();
                          Vector3 center;
                          Vector3 size;
                          MeshBounds(object, center, size);
                          sphere.center = BundleComponents::GetVector3(f, "center", center);
                          // The default radius is half the longest side of the bounds: a mesh of
                          // size (2, 4, 1) gets 0.5 * 4 = 2.
                          sphere.radius = BundleComponents::GetFloat(
                              f, "radius", 0.5f * std::max(size.x, std::max(size.y, size.z)));
                      }};
    registry.kinds["Animator"] = ComponentKind{
        "Animator",
        {{"defaultClip", FieldType::String},
         {"parameters", FieldType::Object},
         {"transitions", FieldType::Array}},
        [](const JsonDictionary& f, const ModelData& model, int) -> std::string {
            // Validate has checked the field types by now, so "parameters" is known to be an
            // object and "defaultClip" a string. What remains is their content: each parameter
            // must be a finite number and the clip must be one of the model's animations.
            if (const auto it = f.find("parameters"); it != f.end()) {
                for (const auto& [name, value] : it->second.items()) {
                    if (!IsFiniteNumber(value)) {
                        return "field 'parameters': \"" + name + "\" is not a number";
                    }
                }
            }
            if (const auto it = f.find("defaultClip"); it != f.end()) {
                bool found = false;
                for (const auto& animation : model.animations) {
                    found = found || animation.name == it->second.get<std::string>();
                }
                if (!found) {
                    return "field 'defaultClip': no animation named \"" +
                           it->second.get<std::string>() + "\"";
                }
            }
            return CheckTransitions(f, model);
        },
        [](GameObject& object, const JsonDictionary& f, const ModelBuildContext& context) {
            auto& animator = object.AddComponent<Animator>();
            // The clips are requested for this object's own node, so they animate the objects
            // below it.
            animator.clips = context.ClipsFor(context.NodeIndex(object));
            animator.defaultClip = BundleComponents::GetString(f, "defaultClip");
            if (const auto it = f.find("parameters"); it != f.end()) {
                for (const auto& [name, value] : it->second.items()) {
                    animator.SetFloat(name, value.get<float>());
                }
            }
            if (const auto it = f.find("transitions"); it != f.end()) {
                for (const auto& t : it->second) {
                    Animator::Transition transition;
                    transition.clip = t["clip"].get<std::string>();
                    // The check has ensured that exactly one of the two conditions is there, so an
                    // entry without "parameter" must have "trigger".
                    if (t.contains("parameter")) {
                        transition.parameter = t["parameter"].get<std::string>();
                        transition.equals = t["equals"].get<float>();
                    } else {
                        transition.trigger = t["trigger"].get<std::string>();
                    }
                    animator.transitions.push_back(transition);
                }
            }
            // Content starts its animators when it is shown.
            animator.setEnabled(false);
        }};
}

} // namespace

// The engine's kinds are already in the table when TheRegistry returns, so registering a name such
// as "Animator" replaces the engine's version and is not overwritten by it later.
void BundleComponents::Register(ComponentKind kind) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const std::string name = kind.name;
    registry.kinds[name] = std::move(kind);
}

bool BundleComponents::Has(const std::string& name) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return FindKind(registry, name) != nullptr;
}

// The names come out sorted, as the table is an ordered map, and include the engine's kinds.
std::vector<std::string> BundleComponents::Names() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::vector<std::string> out;
    for (const auto& [name, kind] : registry.kinds) {
        out.push_back(name);
    }
    return out;
}

std::string BundleComponents::Validate(const ComponentDeclaration& declaration,
                                       const ModelData& model, int node,
                                       const std::function<bool(const std::string&)>& hasFile) {
    Registry& registry = TheRegistry();
    // Held to the end, so the kind cannot be replaced while it is in use. hasFile and the kind's
    // check run under this lock too and must not call Register, Has or anything else here that
    // takes it: std::mutex cannot be locked twice by one thread.
    std::lock_guard lock(registry.mutex);
    const ComponentKind* kind = FindKind(registry, declaration.kind);
    if (!kind) {
        return "unknown component \"" + declaration.kind + "\"";
    }
    const std::string prefix = "component " + declaration.kind + ": ";
    // Goes through what was declared first, so an unknown or mistyped field is reported before a
    // missing one. Each failure returns at once, and only the first problem is named.
    for (const auto& [name, value] : declaration.fields) {
        const FieldSpec* spec = nullptr;
        for (const FieldSpec& f : kind->fields) {
            if (f.name == name) {
                spec = &f;
            }
        }
        if (!spec) {
            return prefix + "unknown field '" + name + "'";
        }
        if (std::string why = CheckType(value, spec->type, model, hasFile); !why.empty()) {
            // For a "volume" given as text this yields "component AudioSource: field 'volume' must
            // be a number, not ...", ending with the name of the kind of value found.
            if (why == "wrong type") {
                return prefix + "field '" + name + "' must be " + TypeName(spec->type) + ", not " +
                       Json::KindName(value);
            }
            return prefix + "field '" + name + "' " + why;
        }
    }
    for (const FieldSpec& f : kind->fields) {
        if (f.required && !declaration.fields.count(f.name)) {
            return prefix + "field '" + f.name + "' is missing";
        }
    }
    // Runs last so that a kind's check can rely on the required fields being present and on every
    // field having its declared type.
    if (kind->check) {
        if (std::string why = kind->check(declaration.fields, model, node); !why.empty()) {
            return prefix + why;
        }
    }
    return {};
}

void BundleComponents::Attach(const ComponentDeclaration& declaration, GameObject& object,
                              const ModelBuildContext& context) {
    // The step is copied out and called after the lock is released, so it may use this class's
    // locking functions itself, and a slow one does not hold up other threads. An unknown kind, or
    // one without an attach step, does nothing.
    std::function<void(GameObject&, const JsonDictionary&, const ModelBuildContext&)> attach;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        if (const ComponentKind* kind = FindKind(registry, declaration.kind)) {
            attach = kind->attach;
        }
    }
    if (attach) {
        attach(object, declaration.fields, context);
    }
}

// Does not depend on Validate having run: an unknown kind gives an empty list, and a Sound field
// that is absent or not a string is passed over. The paths follow the order of the kind's field
// list, and a path named by two fields appears twice.
std::vector<std::string> BundleComponents::SoundPaths(const ComponentDeclaration& declaration) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::vector<std::string> out;
    const ComponentKind* kind = FindKind(registry, declaration.kind);
    if (!kind) {
        return out;
    }
    for (const FieldSpec& f : kind->fields) {
        const auto it = declaration.fields.find(f.name);
        if (f.type == FieldType::Sound && it != declaration.fields.end() &&
            it->second.is_string()) {
            out.push_back(it->second.get<std::string>());
        }
    }
    return out;
}

// Like the other readers, falls back both when the field is absent and when it has another type,
// so a caller cannot tell the two apart.
std::string BundleComponents::GetString(const JsonDictionary& f, const std::string& name,
                                        const std::string& fallback) {
    const auto it = f.find(name);
    return it != f.end() && it->second.is_string() ? it->second.get<std::string>() : fallback;
}

int BundleComponents::GetInt(const JsonDictionary& f, const std::string& name, int fallback) {
    const auto it = f.find(name);
    // Read as a double because an Int field may be written as 3.0. llround takes the nearest whole
    // number, with halves going away from zero.
    return it != f.end() && it->second.is_number()
               ? static_cast<int>(std::llround(it->second.get<double>()))
               : fallback;
}

float BundleComponents::GetFloat(const JsonDictionary& f, const std::string& name, float fallback) {
    const auto it = f.find(name);
    return it != f.end() && it->second.is_number() ? it->second.get<float>() : fallback;
}

bool BundleComponents::GetBool(const JsonDictionary& f, const std::string& name, bool fallback) {
    const auto it = f.find(name);
    return it != f.end() && it->second.is_boolean() ? it->second.get<bool>() : fallback;
}

// The fallback replaces the whole vector and not single components. Only the array's length is
// tested here; that its three items are numbers comes from CheckType.
Vector3 BundleComponents::GetVector3(const JsonDictionary& f, const std::string& name,
                                     Vector3 fallback) {
    const auto it = f.find(name);
    if (it == f.end() || !it->second.is_array() || it->second.size() != 3) {
        return fallback;
    }
    return Vector3(it->second[0].get<float>(), it->second[1].get<float>(),
                   it->second[2].get<float>());
}

// Null means that the field is absent, is not a string or names a node without an object, so
// attach steps have to test the result.
GameObject* BundleComponents::GetNode(const JsonDictionary& f, const std::string& name,
                                      const ModelBuildContext& context) {
    const auto it = f.find(name);
    return it != f.end() && it->second.is_string()
               ? context.NodeObject(it->second.get<std::string>())
               : nullptr;
}

std::vector<GameObject*> BundleComponents::GetNodes(const JsonDictionary& f,
                                                    const std::string& name,
                                                    const ModelBuildContext& context) {
    std::vector<GameObject*> out;
    const auto it = f.find(name);
    if (it == f.end() || !it->second.is_array()) {
        return out;
    }
    // Items without an object are left out, so the result can be shorter than the declared list
    // and positions in the two need not match.
    for (const auto& item : it->second) {
        if (GameObject* object =
                item.is_string() ? context.NodeObject(item.get<std::string>()) : nullptr) {
            out.push_back(object);
        }
    }
    return out;
}

namespace {
// Searches depth first, looking at a child and then at everything below it before its next
// sibling, and returns the first match. The starting node itself is not compared, so ResolveNode
// does not find the model's root by name.
GameObject* FindBelow(Transform& node, const std::string& name) {
    for (Transform* child : node.children()) {
        if (child->gameObject().name() == name) {
            return &child->gameObject();
        }
        if (GameObject* found = FindBelow(*child, name)) {
            return found;
        }
    }
    return nullptr;
}
} // namespace

// Searches the objects as they are at the time of the call: one that was renamed or moved out from
// under the root after the build is no longer found. Null when the root is gone or no name
// matches.
GameObject* BundleDeclaration::ResolveNode(const std::string& nodeName) const {
    GameObject* root = modelRoot.TryGet();
    return root ? FindBelow(root->transform(), nodeName) : nullptr;
}

// Looks at this object only, not at its children, and compares the kind exactly. The pointers
// refer to components that the object holds, so they should not be kept beyond its life.
std::vector<BundleDeclaration*> DeclarationsOf(const GameObject& object, const std::string& kind) {
    std::vector<BundleDeclaration*> out;
    for (BundleDeclaration* d : object.GetComponents<BundleDeclaration>()) {
        if (d->kind == kind) {
            out.push_back(d);
        }
    }
    return out;
}

} // namespace lumora
