/*
 * Fills the BundleComponents registry with the component kinds a bundle's model may declare. Each
 * entry pairs a kind's name and fields with an optional check that reads only the model data and
 * an attach function that adds the component to a live object. Attaching copies plain values and
 * node references at once, while most links to another node's component are queued as steps on a
 * BundleWiring component beside the owner. Those steps run from its Awake, so attaching has to
 * come before the model's objects wake. Kinds that handle taps also queue a step that fits a box
 * where no collider exists.
 */
#include "content/BundleContentKinds.h"

#include "content/BaseClickTo.h"
#include "content/BaseVirtualClickTo.h"
#include "content/MultiVideoChoiceController.h"
#include "content/ToRandomMenuControl.h"
#include "content/VideoPlayerControl.h"
#include "content/VideoToRendererHandler.h"
#include "platform/bundle/BundleComponents.h"
#include "platform/video/FFmpegMediaPlayer.h"

namespace lumora {
namespace {

// Matches the kind name exactly, against the model's declarations rather than live components, so
// a check can ask about a sibling whatever the order they are listed in. `node` must be a valid
// index; it is not range-checked here.
bool Declares(const ModelData& model, int node, const std::string& kind) {
    for (const ComponentDeclaration& d : model.nodes[static_cast<std::size_t>(node)].components) {
        if (d.kind == kind) {
            return true;
        }
    }
    return false;
}

// FindNode gives a negative index for a name the model lacks. That test must come first, because
// the cast to size_t would turn -1 into a huge index.
bool HasMesh(const ModelData& model, const std::string& name) {
    const int node = model.FindNode(name);
    return node >= 0 && model.nodes[static_cast<std::size_t>(node)].mesh >= 0;
}

// Collects the renderers that draw one node. For an object "Screen", its own renderer and those on
// direct children "Screen_0" and "Screen_1" are kept, while a child "Frame" or anything below
// "Screen_0" is left out. The result is empty when nothing matches.
std::vector<Ref<MeshRenderer>> RenderersOf(GameObject& object) {
    std::vector<Ref<MeshRenderer>> out;
    for (MeshRenderer* r : object.GetComponentsInChildren<MeshRenderer>(true)) {
        // Only the node's own mesh: its primitives' children, not other nodes below it.
        if (&r->gameObject() == &object ||
            (r->transform().parent() == &object.transform() &&
             r->gameObject().name().rfind(object.name() + "_", 0) == 0)) {
            out.emplace_back(r);
        }
    }
    return out;
}

// A tap reaches a click-to through the collider of its node: one declared there, else a box
// fitted to the node's mesh.
std::string NeedsCollider(const JsonDictionary&, const ModelData& model, int node) {
    // An empty string accepts the declaration; any other text is the reason it is refused. A mesh
    // is enough because FitColliderLater can build a box from it once the model is attached.
    if (Declares(model, node, "BoxCollider") || Declares(model, node, "SphereCollider") ||
        model.nodes[static_cast<std::size_t>(node)].mesh >= 0) {
        return {};
    }
    return "a tap action needs a BoxCollider or SphereCollider on its node, or a mesh to fit one "
           "to";
}

// Links between the model's components are made once every declaration of the model is
// attached (a declaration may name a component of a node attached after it): the steps run
// when the model's objects wake, at the end of its instantiation.
class BundleWiring : public Component {
public:
    // Filled by Later while the model is being attached, and run in the order added.
    std::vector<std::function<void()>> steps;
    std::string GetTypeName() const override { return "BundleWiring"; }

protected:
    void Awake() override {
        // The steps are moved out first, so a step that touches `steps` cannot disturb the loop.
        // The closures and the references they hold are released when Awake returns.
        auto pending = std::move(steps);
        steps.clear();
        for (auto& step : pending) {
            step();
        }
    }
};

// Keeps one BundleWiring per object, created on first use, so steps queued on the same object
// share one ordered list. A step must be queued before the object wakes, since Awake is the only
// place that runs them.
void Later(GameObject& object, std::function<void()> step) {
    auto* wiring = object.GetComponent<BundleWiring>();
    if (!wiring) {
        wiring = &object.AddComponent<BundleWiring>();
    }
    wiring->steps.push_back(std::move(step));
}

// The component T of the node a field names goes into owner.*member once the model is wired.
template <class T, class Owner>
void LinkLater(Owner& owner, const JsonDictionary& f, const std::string& field,
               const ModelBuildContext& context, Ref<T> Owner::*member) {
    // The node is looked up now, while `f` and `context` are at hand; only the search for its
    // component waits. With no node found, nothing is queued and the member keeps its initial
    // value.
    GameObject* node = BundleComponents::GetNode(f, field, context);
    if (!node) {
        return;
    }
    // The step captures its own Refs and the member pointer, never `f` or `context`, which are
    // references it could outlive. Testing both Refs skips the link if either object has gone by
    // then.
    Later(owner.gameObject(), [self = Ref<Owner>(&owner), target = Ref<GameObject>(node), member] {
        if (self && target) {
            // For example, a ClickToPlayVideo on one node may name a node whose VideoPlayerControl
            // is attached later; by now both exist. If the target has no T, the member is left as
            // it was.
            if (T* found = target->GetComponent<T>()) {
                (*self).*member = found;
            }
        }
    });
}

// Needs no queued step, because it stores the objects themselves and not components that may still
// be unattached. The raw pointers become Refs, and the order of GetNodes is kept.
std::vector<Ref<GameObject>> Nodes(const JsonDictionary& f, const std::string& field,
                                   const ModelBuildContext& context) {
    std::vector<Ref<GameObject>> out;
    for (GameObject* node : BundleComponents::GetNodes(f, field, context)) {
        out.emplace_back(node);
    }
    return out;
}

// A tap action's node without a collider of its own gets a box around its mesh.
void FitColliderLater(GameObject& object) {
    Ref<GameObject> self(object);
    // The collider test waits until wake, because a collider may be declared after the tap action
    // on the same node. Two tap actions on one node queue this twice; the second run finds the box
    // made by the first and stops.
    Later(object, [self] {
        if (!self || self->GetComponent<Collider>()) {
            return;
        }
        // The node's mesh is its own, or its primitives' on the children made for them.
        Mesh bounds;
        // Adds a filter's vertices to `bounds`, converted to the node's own space, and ignores a
        // missing filter or mesh. The w of 1 makes the child's offset count: vertex (1, 0, 0) on a
        // child moved by (0, 2, 0) becomes (1, 2, 0).
        auto take = [&bounds](const MeshFilter* filter, const Matrix4x4& toNode) {
            if (filter && filter->mesh) {
                for (const Vector3& v : filter->mesh->vertices) {
                    bounds.vertices.push_back(Vector3(toNode * Vector4(v, 1.0f)));
                }
            }
        };
        take(self->GetComponent<MeshFilter>(), Matrix4x4(1.0f));
        // Children are read only when the node itself gave no vertices. They are direct children,
        // so their local matrix alone takes a vertex into the node's space; deeper levels would
        // need the matrices multiplied. The name test is the same as in RenderersOf.
        if (bounds.vertices.empty()) {
            for (Transform* child : self->transform().children()) {
                if (child->gameObject().name().rfind(self->name() + "_", 0) == 0) {
                    take(child->gameObject().GetComponent<MeshFilter>(), child->localMatrix());
                }
            }
        }
        self->AddComponent<BoxCollider>().FitTo(bounds);
    });
}

// Registers kind T under `name`. Both `check` and `fill` may be empty: without a fill the
// component is attached with its default values.
template <class T>
void Action(
    const std::string& name, std::vector<FieldSpec> fields,
    std::function<std::string(const JsonDictionary&, const ModelData&, int)> check,
    std::function<void(T&, GameObject&, const JsonDictionary&, const ModelBuildContext&)> fill) {
    // Decided from T's base class, not from the check passed in, so a new tap kind must both
    // derive from IColliderTapHandler and be given NeedsCollider to have its node checked and its
    // box fitted.
    const bool tapped = std::is_base_of_v<IColliderTapHandler, T>;
    BundleComponents::Register(
        ComponentKind{name, std::move(fields), std::move(check),
                      [fill, tapped](GameObject& object, const JsonDictionary& f,
                                     const ModelBuildContext& context) {
                          auto& component = object.AddComponent<T>();
                          if (fill) {
                              fill(component, object, f, context);
                          }
                          // Comes after `fill`, so links queued by that fill run ahead of the
                          // fitting step on the same object.
                          if (tapped) {
                              FitColliderLater(object);
                          }
                      }});
}

void Actions() {
    using F = FieldType;
    using Ctx = ModelBuildContext;
    using Dict = JsonDictionary;
    // The object lists hold nodes, not components, so they are complete as soon as the action is
    // attached.
    Action<ClickToDisableObj>("ClickToDisableObj", {{"disableObj", F::NodeList}}, NeedsCollider,
                              [](ClickToDisableObj& c, GameObject&, const Dict& f, const Ctx& x) {
                                  c.disableObj = Nodes(f, "disableObj", x);
                              });
    Action<ClickToEnableObj>("ClickToEnableObj", {{"enableObjs", F::NodeList}}, NeedsCollider,
                             [](ClickToEnableObj& c, GameObject&, const Dict& f, const Ctx& x) {
                                 c.enableObjs = Nodes(f, "enableObjs", x);
                             });
    // The set name and id are copied at once; the player is a component of another node and is
    // linked at wake.
    Action<ClickToPlayVideo>(
        "ClickToPlayVideo",
        {{"videoSetName", F::String}, {"videoID", F::Int}, {"videoPlayerControl", F::Node, true}},
        NeedsCollider, [](ClickToPlayVideo& c, GameObject&, const Dict& f, const Ctx& x) {
            c.videoSetName = BundleComponents::GetString(f, "videoSetName");
            c.videoID = BundleComponents::GetInt(f, "videoID");
            LinkLater(c, f, "videoPlayerControl", x, &ClickToPlayVideo::videoPlayerControl);
        });
    Action<ClickToRandomVideo>(
        "ClickToRandomVideo", {{"videoSetName", F::String}, {"videoPlayerControl", F::Node, true}},
        NeedsCollider, [](ClickToRandomVideo& c, GameObject&, const Dict& f, const Ctx& x) {
            c.videoSetName = BundleComponents::GetString(f, "videoSetName");
            LinkLater(c, f, "videoPlayerControl", x, &ClickToRandomVideo::videoPlayerControl);
        });
    // The three stop actions take no fields and need no fill; their node must still offer a
    // collider or a mesh.
    Action<ClickToStopAllAnimation>("ClickToStopAllAnimation", {}, NeedsCollider, {});
    Action<ClickToStopAllAudio>("ClickToStopAllAudio", {}, NeedsCollider, {});
    Action<ClickToStopAllVideo>("ClickToStopAllVideo", {}, NeedsCollider, {});
    Action<ClickToWeb>("ClickToWeb", {{"url", F::String, true}}, NeedsCollider,
                       [](ClickToWeb& c, GameObject&, const Dict& f, const Ctx&) {
                           c.url = BundleComponents::GetString(f, "url");
                       });
    Action<ChangeAnimButton>(
        "ChangeAnimButton", {{"changeAnimatorFloat", F::Node, true}, {"animID", F::Int}},
        NeedsCollider, [](ChangeAnimButton& c, GameObject&, const Dict& f, const Ctx& x) {
            c.animID = BundleComponents::GetInt(f, "animID");
            LinkLater(c, f, "changeAnimatorFloat", x, &ChangeAnimButton::changeAnimatorFloat);
        });
    // Has no collider check: ChangeAnimButton and SubToChangeAnim reach it through their own
    // `changeAnimatorFloat` link, so it may sit on a node without a mesh.
    Action<ChangeAnimatorFloat>(
        "ChangeAnimatorFloat", {{"animator", F::Node}}, {},
        [](ChangeAnimatorFloat& c, GameObject&, const Dict& f, const Ctx& x) {
            LinkLater(c, f, "animator", x, &ChangeAnimatorFloat::animator);
        });
    Action<TouchToDisable>("TouchToDisable", {{"targetGameobj", F::Node}}, {},
                           [](TouchToDisable& c, GameObject&, const Dict& f, const Ctx& x) {
                               c.targetGameobj = BundleComponents::GetNode(f, "targetGameobj", x);
                           });
    Action<TargetEnable>("TargetEnable", {{"target", F::Node}}, {},
                         [](TargetEnable& c, GameObject&, const Dict& f, const Ctx& x) {
                             c.target = BundleComponents::GetNode(f, "target", x);
                         });
    // Mixes both sorts of reference: the two menus are stored as objects right away, and the
    // player is linked at wake. The field names are matched as spelled, including the capital S
    // and the lower-case v in "StartvideoID".
    Action<ToRandomMenuControl>(
        "ToRandomMenuControl",
        {{"StartVideoSetName", F::String},
         {"StartvideoID", F::Int},
         {"baseMenu", F::Node},
         {"randomMenu", F::Node},
         {"videoPlayerControl", F::Node}},
        NeedsCollider, [](ToRandomMenuControl& c, GameObject&, const Dict& f, const Ctx& x) {
            c.StartVideoSetName = BundleComponents::GetString(f, "StartVideoSetName");
            c.StartvideoID = BundleComponents::GetInt(f, "StartvideoID");
            c.baseMenu = BundleComponents::GetNode(f, "baseMenu", x);
            c.randomMenu = BundleComponents::GetNode(f, "randomMenu", x);
            LinkLater(c, f, "videoPlayerControl", x, &ToRandomMenuControl::videoPlayerControl);
        });
    // The SubTo kinds have no collider check, because a virtual button finds them by `buttonID`
    // and not by a tap. FindAction tests only an object's first component of a kind, so actions of
    // one kind for different buttons belong on separate nodes: with ids 1 and 2 on one node in
    // that order, button 2 would not find its action there.
    Action<SubToChangeAnim>(
        "SubToChangeAnim",
        {{"buttonID", F::Int, true},
         {"targetAnimator", F::Node},
         {"animationName", F::String},
         {"changeAnimatorFloat", F::Node},
         {"animID", F::Int}},
        {}, [](SubToChangeAnim& c, GameObject&, const Dict& f, const Ctx& x) {
            c.buttonID = BundleComponents::GetInt(f, "buttonID");
            c.animationName = BundleComponents::GetString(f, "animationName");
            c.animID = BundleComponents::GetInt(f, "animID");
            LinkLater(c, f, "targetAnimator", x, &SubToChangeAnim::targetAnimator);
            LinkLater(c, f, "changeAnimatorFloat", x, &SubToChangeAnim::changeAnimatorFloat);
        });
    Action<SubToDisableObj>("SubToDisableObj",
                            {{"buttonID", F::Int, true}, {"disableObjs", F::NodeList}}, {},
                            [](SubToDisableObj& c, GameObject&, const Dict& f, const Ctx& x) {
                                c.buttonID = BundleComponents::GetInt(f, "buttonID");
                                c.disableObjs = Nodes(f, "disableObjs", x);
                            });
    Action<SubToEnableObj>("SubToEnableObj",
                           {{"buttonID", F::Int, true}, {"enableObjs", F::NodeList}}, {},
                           [](SubToEnableObj& c, GameObject&, const Dict& f, const Ctx& x) {
                               c.buttonID = BundleComponents::GetInt(f, "buttonID");
                               c.enableObjs = Nodes(f, "enableObjs", x);
                           });
    // `videoData` is not a bundle field and is left unset here; it records the last video played.
    Action<SubToPlayVideo>(
        "SubToPlayVideo",
        {{"buttonID", F::Int, true},
         {"videoPlaylistName", F::String},
         {"videoID", F::Int},
         {"videoPlayerControl", F::Node, true}},
        {}, [](SubToPlayVideo& c, GameObject&, const Dict& f, const Ctx& x) {
            c.buttonID = BundleComponents::GetInt(f, "buttonID");
            c.videoPlaylistName = BundleComponents::GetString(f, "videoPlaylistName");
            c.videoID = BundleComponents::GetInt(f, "videoID");
            LinkLater(c, f, "videoPlayerControl", x, &SubToPlayVideo::videoPlayerControl);
        });
    Action<SubToRandomVideo>(
        "SubToRandomVideo",
        {{"buttonID", F::Int, true},
         {"videoPlaylistName", F::String},
         {"videoPlayerControl", F::Node, true}},
        {}, [](SubToRandomVideo& c, GameObject&, const Dict& f, const Ctx& x) {
            c.buttonID = BundleComponents::GetInt(f, "buttonID");
            c.videoPlaylistName = BundleComponents::GetString(f, "videoPlaylistName");
            LinkLater(c, f, "videoPlayerControl", x, &SubToRandomVideo::videoPlayerControl);
        });
    // Uses no node references, so nothing is queued and the action is complete once attached.
    Action<SubToWeb>("SubToWeb", {{"buttonID", F::Int, true}, {"url", F::String, true}}, {},
                     [](SubToWeb& c, GameObject&, const Dict& f, const Ctx&) {
                         c.buttonID = BundleComponents::GetInt(f, "buttonID");
                         c.url = BundleComponents::GetString(f, "url");
                     });
}

} // namespace

void RegisterBundleContentKinds() {
    BundleComponents::Register(
        ComponentKind{"VideoPlayerControl",
                      {},
                      nullptr,
                      [](GameObject& object, const JsonDictionary&, const ModelBuildContext&) {
                          auto& player = object.AddComponent<FFmpegMediaPlayer>();
                          // Both flags are cleared during attachment, before the object wakes. The
                          // player is added ahead of the control so that the control can be given
                          // it directly, both being on the same object.
                          player.autoOpen = false;
                          player.autoStart = false;
                          object.AddComponent<VideoPlayerControl>().videoPlayer = player;
                      }});
    BundleComponents::Register(ComponentKind{
        "VideoToRendererHandler",
        {{"renderers", FieldType::NodeList}},
        [](const JsonDictionary& f, const ModelData& model, int node) -> std::string {
            if (!Declares(model, node, "VideoPlayerControl")) {
                return "needs a VideoPlayerControl on the same node";
            }
            // Without the field the node's own mesh is the surface, so it must have one. This has
            // to agree with the attach function, which then adds the object itself as the target.
            const auto it = f.find("renderers");
            if (it == f.end()) {
                return model.nodes[static_cast<std::size_t>(node)].mesh >= 0
                           ? ""
                           : "field 'renderers' is missing and the node has no mesh";
            }
            // Stops at the first name that is unknown or has no mesh and reports it. An empty list
            // passes this check, unlike a missing field on a node without a mesh.
            for (const auto& name : it->second) {
                if (!HasMesh(model, name.get<std::string>())) {
                    return "field 'renderers' names \"" + name.get<std::string>() +
                           "\", which has no mesh";
                }
            }
            return {};
        },
        [](GameObject& object, const JsonDictionary& f, const ModelBuildContext& context) {
            auto& handler = object.AddComponent<VideoToRendererHandler>();
            std::vector<GameObject*> targets = BundleComponents::GetNodes(f, "renderers", context);
            // Tests for the field, not for an empty result: a list that is present but empty does
            // not fall back to the node itself.
            if (!f.count("renderers")) {
                targets.push_back(&object);
            }
            for (GameObject* target : targets) {
                // One target can add several renderers: a mesh split over "Screen_0" and
                // "Screen_1" gives two, and both must be listed for the whole surface to be
                // covered.
                for (const Ref<MeshRenderer>& r : RenderersOf(*target)) {
                    handler.renderers.push_back(r);
                }
            }
            handler.videoPlayerControl = object.GetComponent<VideoPlayerControl>();
        }});
    // Takes only plain values, so it needs neither a check nor a queued step.
    BundleComponents::Register(ComponentKind{
        "MultiVideoChoiceController",
        {{"startVideoSetName", FieldType::String}, {"startVideoID", FieldType::Int}},
        nullptr,
        [](GameObject& object, const JsonDictionary& f, const ModelBuildContext&) {
            auto& multi = object.AddComponent<MultiVideoChoiceController>();
            multi.startVideoSetName = BundleComponents::GetString(f, "startVideoSetName");
            multi.startVideoID = BundleComponents::GetInt(f, "startVideoID");
        }});

    Actions();
}

} // namespace lumora
