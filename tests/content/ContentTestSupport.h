/*
 * Builds the scene objects and marker records that the content tests run on. Records are put
 * together from the inside out: videos go into sets, sets into a marker, and the marker is
 * published through UserData, where the content finds it. Objects come from a template that
 * creates a root with its kind, registry, loading display and surfaces whenever it is invoked.
 * UserData is shared static state, so a marker or handler made current replaces the previous one,
 * and has to be in place before the content that reads it is spawned.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "content/BaseLoadedAsset.h"
#include "content/ContentMediaControl.h"
#include "content/LoadingCanvas.h"
#include "content/VideoPlayerControl.h"
#include "context/IEventHandler.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Scene.h"
#include "platform/engine/UI.h"
#include "platform/video/FFmpegMediaPlayer.h"
#include "platform/video/ScriptedMediaPlayer.h"

namespace lumora::test {

// A tracking handler of the tests' own: a target object with a child transform the content is
// placed under, and a record of every forced loss.
class TestHandler : public Component, public IEventHandler {
public:
    struct ForcedLoss {
        std::string location;
        std::string errorMsg;
        bool needCurrentMarkerData = true;
    };

    Ref<Transform> target;
    // Filled through SetBaseLoadedAsset, so a test can see which content was handed to the
    // handler.
    Ref<BaseLoadedAsset> asset;
    std::vector<ForcedLoss> losses;

    Ref<Transform> TargetTransform() const override { return target; }
    Ref<BaseLoadedAsset> GetBaseLoadedAsset() const override { return asset; }
    void SetBaseLoadedAsset(Ref<BaseLoadedAsset> value) override { asset = value; }
    void ForceLostObjectOnError(const std::string& location, const std::string& errorMsg,
                                bool needCurrentMarkerData) override {
        // A loss is noted and nothing else changes: target and asset stay as they were, and
        // repeated losses are kept in call order.
        losses.push_back({location, errorMsg, needCurrentMarkerData});
    }
};

// A target object holding a handler, with a "Target" child the content goes under, made the
// current handler.
inline TestHandler& MakeCurrentHandler(const std::string& name = "ImageTarget") {
    GameObject& object = GameObject::Create(name);
    auto& handler = object.AddComponent<TestHandler>();
    GameObject& target = GameObject::Create("Target", &object.transform());
    // None of the three parts is neutral, so content that wrongly takes or drops its parent's
    // transform ends up with different numbers. A child at local zero sits at (1, 2, 3) relative
    // to the handler's object.
    target.transform().setLocalPosition({1.0f, 2.0f, 3.0f});
    target.transform().setLocalEulerAngles({0.0f, 45.0f, 0.0f});
    target.transform().setLocalScale({2.0f, 2.0f, 2.0f});
    handler.target = target.transform();
    UserData::SetCurrentEventHandler(Ref<IEventHandler>(&handler), "test");
    return handler;
}

// A local file goes in `path`; for a video fetched by address, pass an empty path and fill `url`.
inline std::shared_ptr<MarkerVideoData> MakeVideo(int id, std::string path, std::string url = {},
                                                  bool loop = false, float weight = 1.0f) {
    auto video = std::make_shared<MarkerVideoData>();
    video->ID = id;
    video->Weight = weight;
    video->Loop = loop;
    video->VideoPath = std::move(path);
    video->Get_video_url = std::move(url);
    return video;
}

inline MarkerVideoSetData MakeVideoSet(std::string name,
                                       std::vector<std::shared_ptr<MarkerVideoData>> videos) {
    MarkerVideoSetData set;
    set.Name = std::move(name);
    set.VideoDatas = std::move(videos);
    // Comes after VideoDatas is filled, because it takes no arguments and has just the set's own
    // list to pair from.
    set.SetupVideoPair();
    return set;
}

inline std::shared_ptr<MarkerData> MakeMarker(std::string type, std::string mode,
                                              std::vector<MarkerVideoSetData> sets = {}) {
    auto marker = std::make_shared<MarkerData>();
    // The name is built before `type` is moved from, since a moved-from string has no dependable
    // value. "video_mp4" gives "Marker video_mp4".
    marker->MarkerName = "Marker " + type;
    marker->MarkerType = std::move(type);
    marker->MarkerMode = std::move(mode);
    marker->MarkerVideoSetDataList = std::move(sets);
    return marker;
}

inline std::shared_ptr<MarkerData> MakeCurrentMarker(std::string type, std::string mode,
                                                     std::vector<MarkerVideoSetData> sets = {}) {
    auto marker = MakeMarker(std::move(type), std::move(mode), std::move(sets));
    // The caller gets the same record that was published, so fields such as RandomizeVid can still
    // be set on it before activation.
    UserData::PublishCurrentMarker(marker);
    return marker;
}

// The loading display of a content: root / LoadingCanvas / Panel / {BG, Icon, Text}, so the
// label's grandparent is the display a player control switches.
inline LoadingCanvas& MakeLoadingDisplay(Transform& parent) {
    GameObject& canvas = GameObject::Create("LoadingCanvas", &parent);
    auto& loading = canvas.AddComponent<LoadingCanvas>();
    GameObject& panel = GameObject::Create("Panel", &canvas.transform());
    // Background, icon and label have an object each, so the picture and the text can be switched
    // separately.
    loading.loadingBG = GameObject::Create("BG", &panel.transform()).AddComponent<Image>();
    loading.loadingIcon = GameObject::Create("Icon", &panel.transform()).AddComponent<Image>();
    loading.loadingText = GameObject::Create("Text", &panel.transform()).AddComponent<Text>();
    return loading;
}

// None leaves the control without a player, Real decodes media, and Scripted lets a test raise the
// player's events itself.
enum class PlayerKind { None, Real, Scripted };

// A surface with a player and its control.
inline VideoPlayerControl& MakeSurface(const std::string& name, Transform* parent,
                                       PlayerKind kind) {
    GameObject& surface = GameObject::Create(name, parent);
    if (kind == PlayerKind::Real) {
        auto& player = surface.AddComponent<FFmpegMediaPlayer>();
        // With both switches off, opening and starting are left to the content under test.
        player.autoOpen = false;
        player.autoStart = false;
    } else if (kind == PlayerKind::Scripted) {
        surface.AddComponent<ScriptedMediaPlayer>();
    }
    return surface.AddComponent<VideoPlayerControl>();
}

// A content template of kind K: the kind, a media registry, a loading display and `surfaces`
// video surfaces under a "Plane" child.
template <class K>
Template ContentTemplate(const std::string& name, int surfaces = 0,
                         PlayerKind kind = PlayerKind::Real) {
    // Captures by value, because the template is kept and invoked after this function has
    // returned, when a reference to `name` could dangle.
    return Template{name, [=](Transform* parent) -> GameObject& {
                        GameObject& root = GameObject::Create(name, parent);
                        auto& asset = root.AddComponent<K>();
                        auto& media = root.AddComponent<ContentMediaControl>();
                        asset.loadingCanvas = MakeLoadingDisplay(root.transform());
                        asset.contentMediaControl = media;
                        GameObject& plane = GameObject::Create("Plane", &root.transform());
                        for (int i = 0; i < surfaces; ++i) {
                            // Numbered from zero: two surfaces are Surface0 and Surface1, while a
                            // count of zero leaves the plane empty and the content without a
                            // player.
                            MakeSurface("Surface" + std::to_string(i), &plane.transform(), kind);
                        }
                        return root;
                    }};
}

inline bool LoadingImageShown(const BaseLoadedAsset& asset) {
    const LoadingCanvas& loading = *asset.LoadingCanvas();
    // Both parts must be on, so hiding either one already counts as not shown.
    return loading.loadingIcon->gameObject().activeSelf() &&
           loading.loadingBG->gameObject().activeSelf();
}

inline bool LoadingTextShown(const BaseLoadedAsset& asset) {
    return asset.LoadingCanvas()->loadingText->gameObject().activeSelf();
}

} // namespace lumora::test
