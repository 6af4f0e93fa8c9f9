#include "content/BundleContentKinds.h"

#include "content/MultiVideoChoiceController.h"
#include "content/VideoPlayerControl.h"
#include "content/VideoToRendererHandler.h"
#include "platform/bundle/BundleComponents.h"
#include "platform/video/FFmpegMediaPlayer.h"

namespace lumora {
namespace {

bool Declares(const ModelData& model, int node, const std::string& kind) {
    for (const ComponentDeclaration& d : model.nodes[static_cast<std::size_t>(node)].components) {
        if (d.kind == kind) {
            return true;
        }
    }
    return false;
}

bool HasMesh(const ModelData& model, const std::string& name) {
    const int node = model.FindNode(name);
    return node >= 0 && model.nodes[static_cast<std::size_t>(node)].mesh >= 0;
}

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

// A tap reaches a click-to through the collider of its node.
std::string NeedsCollider(const JsonDictionary&, const ModelData& model, int node) {
    if (Declares(model, node, "BoxCollider") || Declares(model, node, "SphereCollider")) {
        return {};
    }
    return "a tap action needs a BoxCollider or SphereCollider on its node";
}

// A kind whose class is attached by a later part of the app: checked now, kept as a record.
void Declared(const std::string& name, std::vector<FieldSpec> fields,
              std::function<std::string(const JsonDictionary&, const ModelData&, int)> check = {}) {
    BundleComponents::Register(ComponentKind{
        name, std::move(fields), std::move(check),
        [name](GameObject& object, const JsonDictionary& f, const ModelBuildContext& context) {
            auto& record = object.AddComponent<BundleDeclaration>();
            record.kind = name;
            record.fields = f;
            record.modelRoot = context.ModelRoot();
        }});
}

} // namespace

void RegisterBundleContentKinds() {
    BundleComponents::Register(
        ComponentKind{"VideoPlayerControl",
                      {},
                      nullptr,
                      [](GameObject& object, const JsonDictionary&, const ModelBuildContext&) {
                          auto& player = object.AddComponent<FFmpegMediaPlayer>();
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
            const auto it = f.find("renderers");
            if (it == f.end()) {
                return model.nodes[static_cast<std::size_t>(node)].mesh >= 0
                           ? ""
                           : "field 'renderers' is missing and the node has no mesh";
            }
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
            if (!f.count("renderers")) {
                targets.push_back(&object);
            }
            for (GameObject* target : targets) {
                for (const Ref<MeshRenderer>& r : RenderersOf(*target)) {
                    handler.renderers.push_back(r);
                }
            }
            handler.videoPlayerControl = object.GetComponent<VideoPlayerControl>();
        }});
    BundleComponents::Register(ComponentKind{
        "MultiVideoChoiceController",
        {{"startVideoSetName", FieldType::String}, {"startVideoID", FieldType::Int}},
        nullptr,
        [](GameObject& object, const JsonDictionary& f, const ModelBuildContext&) {
            auto& multi = object.AddComponent<MultiVideoChoiceController>();
            multi.startVideoSetName = BundleComponents::GetString(f, "startVideoSetName");
            multi.startVideoID = BundleComponents::GetInt(f, "startVideoID");
        }});

    Declared("ToRandomMenuControl",
             {{"StartVideoSetName", FieldType::String},
              {"StartvideoID", FieldType::Int},
              {"baseMenu", FieldType::Node},
              {"randomMenu", FieldType::Node},
              {"videoPlayerControl", FieldType::Node}},
             NeedsCollider);
    Declared("ClickToDisableObj", {{"disableObj", FieldType::NodeList}}, NeedsCollider);
    Declared("ClickToEnableObj", {{"enableObjs", FieldType::NodeList}}, NeedsCollider);
    Declared("ClickToPlayVideo",
             {{"videoSetName", FieldType::String},
              {"videoID", FieldType::Int},
              {"videoPlayerControl", FieldType::Node, true}},
             NeedsCollider);
    Declared("ClickToRandomVideo",
             {{"videoSetName", FieldType::String}, {"videoPlayerControl", FieldType::Node, true}},
             NeedsCollider);
    Declared("ClickToStopAllAnimation", {}, NeedsCollider);
    Declared("ClickToStopAllAudio", {}, NeedsCollider);
    Declared("ClickToStopAllVideo", {}, NeedsCollider);
    Declared("ClickToWeb", {{"url", FieldType::String, true}}, NeedsCollider);
    Declared("ChangeAnimButton",
             {{"changeAnimatorFloat", FieldType::Node, true}, {"animID", FieldType::Int}},
             NeedsCollider);
    Declared("ChangeAnimatorFloat", {{"animator", FieldType::Node}});
    Declared("TouchToDisable", {{"targetGameobj", FieldType::Node}});
    Declared("TargetEnable", {{"target", FieldType::Node}});
    Declared("SubToChangeAnim", {{"buttonID", FieldType::Int, true},
                                 {"targetAnimator", FieldType::Node},
                                 {"animationName", FieldType::String},
                                 {"changeAnimatorFloat", FieldType::Node},
                                 {"animID", FieldType::Int}});
    Declared("SubToDisableObj",
             {{"buttonID", FieldType::Int, true}, {"disableObjs", FieldType::NodeList}});
    Declared("SubToEnableObj",
             {{"buttonID", FieldType::Int, true}, {"enableObjs", FieldType::NodeList}});
    Declared("SubToPlayVideo", {{"buttonID", FieldType::Int, true},
                                {"videoPlaylistName", FieldType::String},
                                {"videoID", FieldType::Int},
                                {"videoPlayerControl", FieldType::Node, true}});
    Declared("SubToRandomVideo", {{"buttonID", FieldType::Int, true},
                                  {"videoPlaylistName", FieldType::String},
                                  {"videoPlayerControl", FieldType::Node, true}});
    Declared("SubToWeb", {{"buttonID", FieldType::Int, true}, {"url", FieldType::String, true}});
}

} // namespace lumora
