/*
 * Turns a record's bundle path into a model in the scene, spread over frames by one coroutine.
 * StartLoading starts the task, which waits for the file, then for the named asset, and hands the
 * finished request to SpawnLoadedAssetBundle; that makes the object, fills its media registry,
 * places it and runs the stored activation steps. The bundle member is the shared state: it is
 * held from the file load to the spawn, and also let go when the asset is refused or the content
 * is destroyed. Failures before the spawn go through ForceLost, which ends the activation as
 * failed.
 */
#include "content/BundleLoadedAsset.h"

#include <algorithm>
#include <cmath>

#include "content/ContentMediaControl.h"
#include "content/ContentTransform.h"
#include "content/LoadingCanvas.h"
#include "context/IEventHandler.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Trace.h"
#include "ui/ContentFailure.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

// Clamping keeps the number within 0 to 100, and rounding down shows 100 only at full progress:
// 0.999 gives 99, 1.2 gives 100.
std::string Percent(float progress) {
    return std::to_string(static_cast<int>(std::floor(std::clamp(progress, 0.0f, 1.0f) * 100.0f)));
}

} // namespace

// The old task is stopped first, so that two loads cannot both reach the spawn step with the same
// members.
void BundleLoadedAsset::StartLoading(Callback steps) {
    StopCoroutine(getAssetBundle);
    activate = std::move(steps);
    getAssetBundle = StartCoroutine(LoadAssetBundleFromDevice(
        [self = Ref<BundleLoadedAsset>(this)](std::shared_ptr<AssetLoadRequest> request) {
            // The callback holds a checked reference instead of a bare this, so a load that ends
            // after the content is gone spawns nothing.
            if (self) {
                self->SpawnLoadedAssetBundle(std::move(request));
            }
        }));
}

void BundleLoadedAsset::ForceLost(const std::string& location, const std::string& message,
                                  const std::string& why) {
    const auto marker = Record();
    ContentFailure::Report(ContentFailure::Kind::BundleFailed,
                           marker ? marker->MarkerName : std::string(),
                           why.empty() ? message : why);
    // Taken before the handler is called, so the test below can tell whether this object survived
    // that call.
    Ref<BundleLoadedAsset> self(this);
    if (IEventHandler* handler = UserData::CurrentEventHandler().TryGet()) {
        handler->ForceLostObjectOnError(location, message, false);
    }
    // The forced loss waits for the road to end; the road ends here, without this content.
    if (self) {
        self->FailActivation();
    }
}

// Polls each request once per frame. Each early exit skips the callback, so the callback only ever
// receives a request whose asset is set.
Task<> BundleLoadedAsset::LoadAssetBundleFromDevice(
    std::function<void(std::shared_ptr<AssetLoadRequest>)> callback) {
    DebugPanelManager::Debug(GetTypeName() + " LoadAssetBundleFromDevice()");
    const auto marker = Record();
    const std::string path = marker ? marker->BundleFilePath : std::string();
    const std::string location = GetTypeName() + " Loading assetbundle to scene";
    // A missing record and an empty path end in the same failure. Past this test the record is
    // known to exist, which is why it is read unchecked further down.
    if (path.empty()) {
        ForceLost(location, "bundle path is null!!!");
        co_await NextFrame{};
        co_return;
    }
    Trace::Emit("bundle_loading", {{"path", path}});
    auto fileRequest = ContentBundle::LoadFromFileAsync(path);
    while (!fileRequest->isDone()) {
        if (loadingCanvas) {
            loadingCanvas->SetLoadingTextMsg("Preparing " + Percent(fileRequest->progress()) +
                                             "%...");
        }
        co_await NextFrame{};
    }
    // A bundle still held here can be left from a load that was stopped before its spawn; it is
    // let go before the member takes the new one.
    if (bundle) {
        bundle->Unload(); // objects already made from it stay
        bundle.reset();
    }
    bundle = fileRequest->assetBundle();
    // The loader's own reason goes to the log, the trace and the failure report, while the
    // tracking handler gets the fixed message.
    if (!bundle) {
        const std::string why = fileRequest->error();
        DebugPanelManager::Error(GetTypeName() + " error with url : " + path, &gameObject());
        Debug::LogError("Bundle " + path + " refused: " + why);
        Trace::Emit("bundle_failed", {{"path", path}, {"error", why}});
        ForceLost(location, "bundle is null!!!", why);
        co_await NextFrame{};
        co_return;
    }
    DebugPanelManager::Debug("Finished loading bundle from : " + path);
    const std::string assetName = marker->BundleFileName;
    // The record's choice of animation wins over the bundle's.
    auto assetRequest = bundle->LoadAssetAsync(assetName, marker->ModelAnimationChoice());
    while (!assetRequest->isDone()) {
        if (loadingCanvas) {
            loadingCanvas->SetLoadingTextMsg("Initializing " + Percent(assetRequest->progress()) +
                                             "%...");
        }
        co_await NextFrame{};
    }
    // The file opened but the named asset did not load. The bundle is unloaded here because the
    // spawn step, which otherwise does it, is not reached.
    if (!assetRequest->asset()) {
        const std::string why = assetRequest->error();
        Debug::LogError("Bundle " + path + " asset \"" + assetName + "\" refused: " + why);
        Trace::Emit("bundle_failed", {{"path", path}, {"asset", assetName}, {"error", why}});
        ForceLost(GetTypeName() + " Loading assetbundle to scene from : " + assetName,
                  "Request asset Null", why);
        if (bundle) {
            bundle->Unload();
            bundle.reset();
        }
        co_return;
    }
    DebugPanelManager::Debug("Finished request bundle to spawn");
    callback(assetRequest);
}

// Relies on the load task having checked the asset. The order matters: the registry needs the made
// model, and the activation steps run last so that they find the media registered and the model
// placed.
void BundleLoadedAsset::SpawnLoadedAssetBundle(std::shared_ptr<AssetLoadRequest> request) {
    std::shared_ptr<ModelAsset> asset = request->asset();
    GameObject& model = asset->Instantiate(nullptr);
    content = model;
    // A registry already assigned is kept; otherwise the model's own is used, or one is added to
    // its root.
    if (!contentMediaControl) {
        auto* media = model.GetComponent<ContentMediaControl>();
        contentMediaControl = media ? media : &model.AddComponent<ContentMediaControl>();
    }
    contentMediaControl->Initialize(Ref<Text>{});
    // The model's own animations sit on its root, which the children's walk does not reach:
    // registered here, they start and stop with the content as declared animators do.
    if (auto* own = model.GetComponent<Animator>()) {
        auto& list = contentMediaControl->animators;
        if (std::none_of(list.begin(), list.end(),
                         [own](const Ref<Animator>& a) { return a.TryGet() == own; })) {
            list.emplace_back(own);
        }
    }
    if (contentTransform) {
        contentTransform->InitializeContentTransform(model);
    }
    const ModelData& data = asset->data();
    Trace::Emit("model_spawned",
                {{"asset", asset->name()},
                 {"triangles", static_cast<std::int64_t>(data.TriangleCount())},
                 {"animations", static_cast<std::int64_t>(data.animations.size())}});
    if (bundle) {
        bundle->Unload(); // the made objects keep what they use
        bundle.reset();
    }
    if (activate) {
        activate();
    }
}

// Covers content destroyed between the file load and the spawn, while the bundle is still held.
void BundleLoadedAsset::OnDestroy() {
    if (bundle) {
        DebugPanelManager::Debug(GetTypeName() + " OnDestroy unloading the held bundle");
        bundle->Unload();
        bundle.reset();
    }
    BaseLoadedAsset::OnDestroy();
}

} // namespace lumora
