#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/bundle/BundleArchive.h"
#include "platform/bundle/BundleManifest.h"
#include "platform/bundle/ModelAsset.h"

namespace lumora {

class ContentBundle;

// Shared state of an asynchronous load: the loading thread writes the progress and the
// outcome, the main thread reads them. Nothing in it is an engine object.
struct BundleLoadState {
    std::atomic<float> progress{0.0f};
    std::atomic<bool> finished{false}; // the loading thread is done
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::string error; // under the mutex, once finished
};

// Loading a bundle file: the file is read, its zip catalogue checked against the limits and
// its manifest read on the loading thread. Poll isDone() once per frame (main thread).
class BundleLoadRequest {
public:
    BundleLoadRequest(std::string path, BundleLimits limits);
    ~BundleLoadRequest();
    BundleLoadRequest(const BundleLoadRequest&) = delete;
    BundleLoadRequest& operator=(const BundleLoadRequest&) = delete;

    bool isDone() const { return state_->finished.load(); }
    float progress() const { return state_->progress.load(); }
    // Once done: the bundle, or null with error() saying why.
    std::shared_ptr<ContentBundle> assetBundle();
    std::string error() const;

private:
    struct Result;
    std::shared_ptr<BundleLoadState> state_;
    std::shared_ptr<Result> result_;
    std::shared_ptr<ContentBundle> bundle_;
    std::string path_;
};

// Loading one named model of a bundle: unzipped, parsed, checked and its images and sounds
// decoded on the loading thread; then, on the main thread, its meshes and textures handed to
// the renderer's upload queue, which sends them to the GPU a few per frame. Poll isDone() once
// per frame; progress covers both parts. Done means the meshes and base colour textures are on
// the GPU: the maps only drawn as normal, metallic-roughness, occlusion or emission maps follow
// on the same queue, the renderer drawing neutral ones in their place until they are up
// (isResident says when everything is).
class AssetLoadRequest {
public:
    // `animation`: the one the marker record names (a name, or empty for none), which wins over
    // the manifest's; unset to leave the choice to the manifest.
    AssetLoadRequest(std::shared_ptr<const BundleArchive> archive,
                     BundleManifest::Asset manifestAsset, BundleLimits limits,
                     std::optional<std::string> animation = std::nullopt);
    // An answer that is already known (a name the manifest lacks).
    explicit AssetLoadRequest(std::string error);
    ~AssetLoadRequest();
    AssetLoadRequest(const AssetLoadRequest&) = delete;
    AssetLoadRequest& operator=(const AssetLoadRequest&) = delete;

    bool isDone();
    // Done, and the secondary maps on the GPU too (or the load failed).
    bool isResident();
    float progress();
    // Once done: the asset, or null with error() saying why.
    std::shared_ptr<ModelAsset> asset();
    std::string error() const;

private:
    void Advance();

    std::shared_ptr<BundleLoadState> state_;
    std::shared_ptr<ModelData> data_; // written by the loading thread before `finished`
    std::shared_ptr<ModelAsset> asset_;
    std::string name_;
    std::string knownError_;
    bool uploadsQueued_ = false;
    std::size_t uploadsTotal_ = 0;
    std::shared_ptr<std::size_t> uploadsLeft_ = std::make_shared<std::size_t>(0);
    std::shared_ptr<std::size_t> secondaryLeft_ = std::make_shared<std::size_t>(0);
};

// A content bundle: a zip of glTF 2.0 models with a manifest (docs/bundles.md), the engine's
// packed-asset file (kContentBundleExtension). Loaded asynchronously from a file with
// LoadFromFileAsync; its models load by name with LoadAssetAsync. Unload frees the file and
// everything the bundle holds; objects already made from its assets stay.
class ContentBundle {
public:
    static std::shared_ptr<BundleLoadRequest> LoadFromFileAsync(const std::string& path,
                                                                const BundleLimits& limits = {});
    // The same on the calling thread, for tools; throws BundleError.
    static std::shared_ptr<ContentBundle> LoadFromFile(const std::string& path,
                                                       const BundleLimits& limits = {});

    ContentBundle(std::string path, std::shared_ptr<const BundleArchive> archive,
                  BundleManifest manifest, BundleLimits limits);
    ~ContentBundle() { Unload(); }
    ContentBundle(const ContentBundle&) = delete;
    ContentBundle& operator=(const ContentBundle&) = delete;

    const std::string& path() const { return path_; }
    const BundleManifest& manifest() const { return manifest_; }
    bool isLoaded() const { return archive_ != nullptr; }

    // `animation`: the animation the marker record names for the model (a name, or empty for
    // none), over the manifest's; a name the model lacks refuses the model.
    std::shared_ptr<AssetLoadRequest>
    LoadAssetAsync(const std::string& name,
                   const std::optional<std::string>& animation = std::nullopt);
    // The model's data on the calling thread, for tools; throws BundleError.
    ModelData ReadAsset(const std::string& name,
                        const std::optional<std::string>& animation = std::nullopt) const;
    void Unload();

    // How many bundles are loaded and not unloaded, for tests of the content's life.
    static int LoadedCount();

private:
    std::string path_;
    std::shared_ptr<const BundleArchive> archive_;
    BundleManifest manifest_;
    BundleLimits limits_;
};

} // namespace lumora
