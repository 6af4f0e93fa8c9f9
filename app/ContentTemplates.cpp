#include "ContentTemplates.h"

#include "Icons.h"

#include "content/ContentMediaControl.h"
#include "content/ContentSpawner.h"
#include "content/ContentTransform.h"
#include "content/LoadModel.h"
#include "content/LoadVideo.h"
#include "content/LoadVideoAlpha.h"
#include "content/LoadVideoModel.h"
#include "content/LoadingCanvas.h"
#include "content/VideoPlayerControl.h"
#include "content/VideoToRendererHandler.h"
#include "content/VideoUIControl.h"
#include "platform/engine/Rendering.h"
#include "platform/engine/UI.h"
#include "platform/video/FFmpegMediaPlayer.h"
#include "platform/video/MeshTextureBinding.h"

namespace lumora::app {
namespace {

// The loading display: the label's grandparent (this canvas) is what a video player control
// shows while its video buffers or seeks. A sheet lying on the printed picture like the video
// plane, facing the camera, in a 16:9 frame one target width across, so what it says is read
// on the marker itself.
LoadingCanvas& MakeLoadingDisplay(Transform& parent) {
    constexpr float kWidth = 480.0f; // canvas units across the target's width
    constexpr float kHeight = kWidth * 0.5625f;
    GameObject& canvasObject = GameObject::Create("LoadingCanvas", &parent);
    canvasObject.AddComponent<Canvas>().renderMode = RenderMode::WorldSpace;
    auto& sheet = canvasObject.AddComponent<RectTransform>();
    sheet.sizeDelta = {kWidth, kHeight};
    canvasObject.transform().setLocalEulerAngles({90.0f, 0.0f, 0.0f});
    canvasObject.transform().setLocalScale(Vector3(1.0f / kWidth));
    auto& loading = canvasObject.AddComponent<LoadingCanvas>();

    GameObject& panel = GameObject::Create("LoadingPanel", &canvasObject.transform());
    panel.AddComponent<RectTransform>().Stretch();

    GameObject& background = GameObject::Create("LoadingBG", &panel.transform());
    background.AddComponent<RectTransform>().Stretch();
    auto& backgroundImage = background.AddComponent<Image>();
    backgroundImage.color = Color{0.0f, 0.0f, 0.0f, 0.6f};

    GameObject& icon = GameObject::Create("LoadingIcon", &panel.transform());
    auto& iconRect = icon.AddComponent<RectTransform>();
    iconRect.anchorMin = iconRect.anchorMax = {0.5f, 1.0f};
    iconRect.pivot = {0.5f, 1.0f};
    iconRect.sizeDelta = {64.0f, 64.0f};
    iconRect.anchoredPosition = {0.0f, -24.0f};
    auto& iconImage = icon.AddComponent<Image>();
    iconImage.sprite = IconSprite(Icon::Ring);
    iconImage.preserveAspect = true;

    GameObject& label = GameObject::Create("LoadingText", &panel.transform());
    auto& labelRect = label.AddComponent<RectTransform>();
    labelRect.Stretch();
    labelRect.sizeDelta = {-32.0f, -104.0f}; // under the icon, inside the sheet's edges
    labelRect.anchoredPosition = {0.0f, -44.0f};
    auto& text = label.AddComponent<Text>();
    text.text = "Loading...";
    text.fontSize = 40;
    text.fontStyle = FontStyle::Bold;
    text.color = Color::white();

    loading.loadingBG = backgroundImage;
    loading.loadingIcon = iconImage;
    loading.loadingText = text;
    return loading;
}

// A surface with its own player. Through the video material the picture counts as alpha
// packed left-right; a plain video is shown as it is with an unlit material instead, on a child
// "Picture" that can be hidden while the player plays on (the full-screen panel shows it then).
VideoPlayerControl& MakeVideoSurface(const std::string& name, Transform& parent,
                                     bool throughVideoMaterial) {
    GameObject& surface = GameObject::Create(name, &parent);
    GameObject& picture =
        throughVideoMaterial ? surface : GameObject::Create("Picture", &surface.transform());
    picture.AddComponent<MeshFilter>().mesh = Mesh::Quad();
    auto& renderer = picture.AddComponent<MeshRenderer>();
    auto& player = surface.AddComponent<FFmpegMediaPlayer>();
    player.autoOpen = false;
    player.autoStart = false;
    auto& control = surface.AddComponent<VideoPlayerControl>();
    control.videoPlayer = player;
    surface.AddComponent<VideoUIControl>();
    if (throughVideoMaterial) {
        auto& handler = surface.AddComponent<VideoToRendererHandler>();
        handler.renderers = {renderer};
        handler.videoPlayerControl = control;
    } else {
        auto material = std::make_shared<Material>("Unlit/Texture");
        material->name = "VideoPlaneMaterial";
        renderer.setMaterial(material);
        auto& binding = picture.AddComponent<MeshTextureBinding>();
        binding.player = player;
        binding.meshRenderer = renderer;
    }
    return control;
}

struct ContentParts {
    GameObject& root;
    Transform& holder;
};

// The parts every kind shares: the kind's component, its loading display, the media registry
// and the placement with the holder the marker's transform applies to.
// The bundle kinds carry no registry of their own: the model's root gets one when it is made.
template <class Kind>
ContentParts MakeContent(const std::string& name, Transform* parent, bool withMedia = true) {
    GameObject& root = GameObject::Create(name, parent);
    auto& kind = root.AddComponent<Kind>();
    auto& placement = root.AddComponent<ContentTransform>();
    LoadingCanvas& loading = MakeLoadingDisplay(root.transform());
    GameObject& holder = GameObject::Create("ContentHolder", &root.transform());
    placement.targetTransform = holder.transform();
    kind.loadingCanvas = loading;
    if (withMedia) {
        kind.contentMediaControl = root.AddComponent<ContentMediaControl>();
    }
    kind.contentTransform = placement;
    return {root, holder.transform()};
}

} // namespace

Template LoadVideoTemplate() {
    return Template{"LoadVideo", [](Transform* parent) -> GameObject& {
                        ContentParts parts = MakeContent<LoadVideo>("LoadVideo", parent);
                        VideoPlayerControl& player =
                            MakeVideoSurface("VideoPlane", parts.holder, false);
                        // Lying on the printed picture, facing up, in a 16:9 frame.
                        player.transform().setLocalEulerAngles({90.0f, 0.0f, 0.0f});
                        player.transform().setLocalScale({1.0f, 0.5625f, 1.0f});
                        // The plane the lock hides is the picture alone: the player keeps
                        // playing for the full-screen panel.
                        parts.root.GetComponent<ContentTransform>()->videoPlaneTransfrom =
                            *player.transform().Find("Picture");
                        return parts.root;
                    }};
}

Template LoadVideoAlphaTemplate() {
    return Template{
        "LoadVideoAlpha", [](Transform* parent) -> GameObject& {
            ContentParts parts = MakeContent<LoadVideoAlpha>("LoadVideoAlpha", parent);
            GameObject& plane = GameObject::Create("VideoPlane", &parts.holder);
            // The surfaces hold the 16:9 frame, so that the record's scale and the
            // pinch grow the plane alike on both sides.
            VideoPlayerControl& front = MakeVideoSurface("FrontSurface", plane.transform(), true);
            front.transform().setLocalScale({1.0f, 0.5625f, 1.0f});
            // The back surface shows the same video to a viewer behind the plane.
            VideoPlayerControl& back = MakeVideoSurface("BackSurface", plane.transform(), true);
            back.transform().setLocalEulerAngles({0.0f, 180.0f, 0.0f});
            back.transform().setLocalScale({1.0f, 0.5625f, 1.0f});
            parts.root.GetComponent<ContentTransform>()->videoPlaneTransfrom = plane.transform();
            return parts.root;
        }};
}

Template LoadModelTemplate() {
    return Template{"LoadModel", [](Transform* parent) -> GameObject& {
                        return MakeContent<LoadModel>("LoadModel", parent, false).root;
                    }};
}

Template LoadVideoModelTemplate() {
    return Template{"LoadVideoModel", [](Transform* parent) -> GameObject& {
                        return MakeContent<LoadVideoModel>("LoadVideoModel", parent, false).root;
                    }};
}

ContentSpawner& MakeContentSpawner() {
    auto& spawner = GameObject::Create("ContentSpawner").AddComponent<ContentSpawner>();
    spawner.loadVideoPrefab = LoadVideoTemplate();
    spawner.loadVideoAlphaPrefab = LoadVideoAlphaTemplate();
    spawner.loadModelPrefab = LoadModelTemplate();
    spawner.loadVideoModelPrefab = LoadVideoModelTemplate();
    return spawner;
}

} // namespace lumora::app
