/*
 * Loads bundles and their models on one background thread while the requesting side polls for the
 * outcome. A request posts a job that shares its state block; the job stores its result first and
 * raises `finished` last, which hands the result over. A bundle request then yields a
 * ContentBundle, from which asset requests are made. Those have a second stage: polling isDone()
 * or progress() queues the GPU uploads once the model is read, and the request is done when the
 * primary ones have run. Destroying a request only asks its job to stop.
 */
#include "platform/bundle/ContentBundle.h"

#include <algorithm>

#include <malloc.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/bundle/GltfReader.h"

namespace lumora {
namespace {

// The one loading thread: jobs run in order, each owning the state it reports into.
class BundleWorker {
public:
    // Built at the first request, so the allocator settings in the constructor apply before the
    // first job runs.
    static BundleWorker& Get() {
        static BundleWorker worker;
        return worker;
    }
    void Post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            // The thread starts with the first job. The test is made under the lock, so two
            // callers posting at once cannot both start it.
            if (!thread_.joinable()) {
                thread_ = std::thread([this] { Run(); });
            }
        }
        wake_.notify_one();
    }
    BundleWorker() {
        // Blocks of up to 32 MB (a model's buffers, a decoded picture) come from the heap and
        // stay in the process when freed, for the next load, instead of being mapped and
        // unmapped each time: unmapping tens of megabytes holds every other thread of the
        // process that touches new memory, the rasteriser's included, and so held the frame
        // loop for over 10 ms while a model loaded.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
    }
    // Waits for the thread. Jobs still queued are run first, because Run() leaves only when the
    // queue is empty.
    ~BundleWorker() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    void Run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
                // The wait ends on quit or on a job, so an empty queue here means quit.
                if (jobs_.empty()) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs outside the lock, so Post() never waits for a load. An exception leaving a job
            // would end the process, which is why the jobs below catch std::exception.
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
    bool quit_ = false;
};

// Bundles constructed and not yet unloaded.
std::atomic<int> gLoaded{0};

// Last step of a job. The error is written before `finished` is set, so whoever sees `finished`
// also sees the final error and everything the job stored earlier. An empty error means success.
void Finish(BundleLoadState& state, std::string error) {
    {
        std::lock_guard lock(state.mutex);
        state.error = std::move(error);
    }
    state.finished.store(true);
}

// Reads the file in 1 MiB steps, so that cancelling takes effect between steps. `state` may be
// null, which means no progress and no cancelling.
std::vector<std::uint8_t> ReadFile(const std::string& path, const BundleLimits& limits,
                                   BundleLoadState* state) {
    // Opening at the end makes tellg() give the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        throw BundleError("cannot open " + path);
    }
    const std::streamoff size = in.tellg();
    // tellg() gives -1 on failure; this must be caught before the cast to unsigned below, which
    // would turn it into a huge size.
    if (size < 0) {
        throw BundleError("cannot read " + path);
    }
    if (static_cast<std::uint64_t>(size) > limits.maxFileBytes) {
        throw BundleError(path + " is " + std::to_string(size) + " bytes; at most " +
                          std::to_string(limits.maxFileBytes) + " are allowed");
    }
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    constexpr std::size_t kChunk = 1u << 20;
    std::size_t got = 0;
    while (got < bytes.size()) {
        if (state && state->cancel.load()) {
            throw BundleError("cancelled");
        }
        const std::size_t n = std::min(kChunk, bytes.size() - got);
        in.read(reinterpret_cast<char*>(bytes.data() + got), static_cast<std::streamsize>(n));
        if (in.gcount() != static_cast<std::streamsize>(n)) {
            throw BundleError(path + " is cut short");
        }
        got += n;
        // Reading the file counts for nine tenths: after 1 of 3 MiB progress is 0.3. An empty file
        // never enters the loop, so there is no division by zero.
        if (state) {
            state->progress.store(0.9f * static_cast<float>(got) /
                                  static_cast<float>(bytes.size()));
        }
    }
    return bytes;
}

} // namespace

// --- Bundle file.

struct BundleLoadRequest::Result {
    // Set only after the manifest was accepted, so a non-null archive means the whole load
    // succeeded. assetBundle() moves it out.
    std::shared_ptr<const BundleArchive> archive;
    BundleManifest manifest;
    BundleLimits limits;
};

BundleLoadRequest::BundleLoadRequest(std::string path, BundleLimits limits)
    : state_(std::make_shared<BundleLoadState>()), result_(std::make_shared<Result>()),
      path_(std::move(path)) {
    result_->limits = limits;
    // The job captures copies of the shared pointers and the path, not the request, so the request
    // may be destroyed while the job is queued or running.
    BundleWorker::Get().Post([state = state_, result = result_, path = path_] {
        try {
            auto archive = std::make_shared<BundleArchive>(
                ReadFile(path, result->limits, state.get()), result->limits);
            result->manifest = BundleManifest::Read(*archive);
            result->archive = std::move(archive);
            state->progress.store(1.0f);
            Finish(*state, {});
        } catch (const BundleError& e) {
            Finish(*state, e.what());
        } catch (const std::exception& e) {
            Finish(*state, std::string("the bundle cannot be read: ") + e.what());
        }
    });
}

BundleLoadRequest::~BundleLoadRequest() {
    state_->cancel.store(true);
}

// Builds the bundle on the first call after success and returns the same one afterwards. While
// loading, or after a failure, it returns null. `bundle_` is tested first because the archive has
// been moved away by then.
std::shared_ptr<ContentBundle> BundleLoadRequest::assetBundle() {
    if (bundle_ || !isDone() || !result_->archive) {
        return bundle_;
    }
    {
        bundle_ = std::make_shared<ContentBundle>(path_, std::move(result_->archive),
                                                  std::move(result_->manifest), result_->limits);
    }
    return bundle_;
}

std::string BundleLoadRequest::error() const {
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

// --- One asset.

namespace {
// The model of a manifest's asset, with the animation the record names for it (`chosen`), else
// the one the manifest names.
ModelData ReadManifestAsset(const BundleArchive& archive, const BundleManifest::Asset& asset,
                            const BundleLimits& limits, const GltfReader::Progress& progress,
                            const std::optional<std::string>& chosen = std::nullopt) {
    ModelData data = GltfReader::Read(archive, asset.model, limits, progress);
    // An engaged `chosen` wins even when empty: with "Wave" in the manifest and "" chosen, no
    // animation plays. The name can be checked only now, since the model's animations are known
    // after reading.
    const std::optional<std::string>& animation = chosen ? chosen : asset.animation;
    if (animation && !animation->empty() &&
        std::none_of(data.animations.begin(), data.animations.end(),
                     [&](const ModelAnimation& a) { return a.name == *animation; })) {
        throw BundleError((chosen ? "the marker record names the animation \"" + *animation +
                                        "\" (model_animation) for the asset \"" + asset.name + "\""
                                  : "the asset \"" + asset.name + "\" names the animation \"" +
                                        *animation + "\" (manifest.json)") +
                          ", which \"" + asset.model + "\" does not have");
    }
    data.playAnimation = animation;
    return data;
}
} // namespace

AssetLoadRequest::AssetLoadRequest(std::shared_ptr<const BundleArchive> archive,
                                   BundleManifest::Asset manifestAsset, BundleLimits limits,
                                   std::optional<std::string> animation)
    : state_(std::make_shared<BundleLoadState>()), data_(std::make_shared<ModelData>()),
      name_(manifestAsset.name) {
    // `name_` was copied in the initialiser list, before the asset is moved into the job here.
    BundleWorker::Get().Post([state = state_, data = data_, archive = std::move(archive),
                              asset = std::move(manifestAsset), limits,
                              animation = std::move(animation)] {
        try {
            GltfReader::Progress progress;
            // Reading the model fills the bar to 0.9; progress() gives the last tenth to the
            // uploads. Both the callback and the cancel pointer refer to the state, which the job
            // keeps alive.
            progress.report = [&state](float f) { state->progress.store(0.9f * f); };
            progress.cancel = &state->cancel;
            *data = ReadManifestAsset(*archive, asset, limits, progress, animation);
            Finish(*state, {});
        } catch (const BundleError& e) {
            Finish(*state, e.what());
        } catch (const std::exception& e) {
            Finish(*state, std::string("the model cannot be read: ") + e.what());
        }
    });
}

// A request that has failed from the start: no job is posted, and it is finished at once with the
// given error.
AssetLoadRequest::AssetLoadRequest(std::string error)
    : state_(std::make_shared<BundleLoadState>()), knownError_(std::move(error)) {
    state_->finished.store(true);
}

AssetLoadRequest::~AssetLoadRequest() {
    state_->cancel.store(true);
}

// Moves a finished load on to its upload stage, once. It runs from the polling methods, so a
// request nobody polls queues no uploads. A failed load stops here.
void AssetLoadRequest::Advance() {
    if (!state_->finished.load() || uploadsQueued_ || !error().empty()) {
        return;
    }
    uploadsQueued_ = true;
    asset_ = std::make_shared<ModelAsset>(name_, std::move(data_));
    // The meshes and base colours, which the load waits for, then the warm-ups of the ways they
    // are drawn (a frame each, the load waiting for them too: the first frames that show the
    // model then draw with programs the driver has readied); then the secondary maps, which go
    // up behind them while the model is already shown (drawn with neutral maps until then).
    for (const bool secondary : {false, true}) {
        const std::shared_ptr<std::size_t>& counter = secondary ? secondaryLeft_ : uploadsLeft_;
        // The callback holds the counter weakly, so an upload that completes after the request is
        // gone finds nothing to count down.
        std::weak_ptr<std::size_t> left = counter;
        std::vector<GpuUploads::Item> items = asset_->data().UploadItems(secondary);
        if (!secondary) {
            for (auto& warmup : asset_->Warmups()) {
                items.emplace_back(std::move(warmup));
            }
        }
        for (auto& item : items) {
            // Counted before queueing, so the item is already included whenever its callback runs.
            // The counters are plain integers, so callbacks must run on the thread that polls.
            ++*counter;
            if (!GpuUploads::Enqueue(std::move(item), [left] {
                    if (auto l = left.lock(); l && *l > 0) {
                        --*l;
                    }
                })) {
                --*counter; // no renderer: it uploads when first drawn
            } else if (!secondary) {
                ++uploadsTotal_;
            }
        }
    }
}

// A failed load is done at once; a good one also needs its primary uploads and warm-ups finished.
// If none could be queued, the count is zero and it is done immediately.
bool AssetLoadRequest::isDone() {
    Advance();
    return state_->finished.load() && (!error().empty() || (uploadsQueued_ && *uploadsLeft_ == 0));
}

// Also waits for the secondary maps, so it can turn true later than isDone().
bool AssetLoadRequest::isResident() {
    return isDone() && (!error().empty() || *secondaryLeft_ == 0);
}

float AssetLoadRequest::progress() {
    Advance();
    if (!state_->finished.load()) {
        return state_->progress.load();
    }
    // Covers failed loads and loads with nothing queued, and keeps the division below from
    // dividing by zero. With 10 queued and 5 left, the result is 0.95.
    if (uploadsTotal_ == 0) {
        return 1.0f;
    }
    return 0.9f + 0.1f * static_cast<float>(uploadsTotal_ - *uploadsLeft_) /
                      static_cast<float>(uploadsTotal_);
}

std::shared_ptr<ModelAsset> AssetLoadRequest::asset() {
    if (!isDone() || !error().empty()) {
        return nullptr;
    }
    return asset_;
}

// An empty answer during loading only means no failure so far. The lock is needed because the
// worker may be writing the string.
std::string AssetLoadRequest::error() const {
    if (!knownError_.empty()) {
        return knownError_;
    }
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

// --- The bundle.

ContentBundle::ContentBundle(std::string path, std::shared_ptr<const BundleArchive> archive,
                             BundleManifest manifest, BundleLimits limits)
    : path_(std::move(path)), archive_(std::move(archive)), manifest_(std::move(manifest)),
      limits_(limits) {
    ++gLoaded;
}

std::shared_ptr<BundleLoadRequest> ContentBundle::LoadFromFileAsync(const std::string& path,
                                                                    const BundleLimits& limits) {
    return std::make_shared<BundleLoadRequest>(path, limits);
}

// The blocking form: it reads on the calling thread, without progress or cancelling, and throws
// instead of storing an error.
std::shared_ptr<ContentBundle> ContentBundle::LoadFromFile(const std::string& path,
                                                           const BundleLimits& limits) {
    auto archive = std::make_shared<BundleArchive>(ReadFile(path, limits, nullptr), limits);
    BundleManifest manifest = BundleManifest::Read(*archive);
    return std::make_shared<ContentBundle>(path, std::move(archive), std::move(manifest), limits);
}

// Never throws for an unloaded bundle or an unknown name; both come back as an already failed
// request, so callers handle every failure by polling. The request gets its own copy of the
// manifest entry and a share of the archive.
std::shared_ptr<AssetLoadRequest>
ContentBundle::LoadAssetAsync(const std::string& name,
                              const std::optional<std::string>& animation) {
    if (!archive_) {
        return std::make_shared<AssetLoadRequest>("the bundle " + path_ + " is unloaded");
    }
    const BundleManifest::Asset* asset = manifest_.Find(name);
    if (!asset) {
        return std::make_shared<AssetLoadRequest>("the bundle has no asset named \"" + name + "\"");
    }
    return std::make_shared<AssetLoadRequest>(archive_, *asset, limits_, animation);
}

// Blocking counterpart of LoadAssetAsync(): it makes the same checks but throws, and it returns
// the model's data without queueing uploads.
ModelData ContentBundle::ReadAsset(const std::string& name,
                                   const std::optional<std::string>& animation) const {
    if (!archive_) {
        throw BundleError("the bundle " + path_ + " is unloaded");
    }
    const BundleManifest::Asset* asset = manifest_.Find(name);
    if (!asset) {
        throw BundleError("the bundle has no asset named \"" + name + "\"");
    }
    return ReadManifestAsset(*archive_, *asset, limits_, GltfReader::Progress{}, animation);
}

// Drops only this bundle's share of the archive, so asset loads already posted can finish. A
// second call changes nothing, which keeps the count right.
void ContentBundle::Unload() {
    if (archive_) {
        archive_.reset();
        --gLoaded;
    }
}

int ContentBundle::LoadedCount() {
    return gLoaded.load();
}

} // namespace lumora
