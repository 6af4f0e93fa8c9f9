#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cache/ContentFiles.h"
#include "data/MarkerData.h"
#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Rendering.h"
#include "platform/engine/Task.h"
#include "platform/engine/UI.h"

namespace lumora {

class WebRequest;

// Fetches a marker's files into the cache: the content bundle, the playlist videos and the
// thumbnail, each as its own task, side by side. A cached file is kept while its size matches
// the server's; otherwise it is fetched again. The pipeline hands the record over as a value and
// hears back once the files its content needs are in place.
//
// Each task is bound to the record it was started for, and asks at each step whether that
// record is still the current marker. Once another record has become current, a left-over task
// ends at its next step: it writes no file, shows no progress and calls nobody back.
class MarkerLoader : public Component {
public:
    // How long the size check may wait for its answer; a check that runs out fails.
    static inline ClassValue<double> sizeCheckTimeoutSeconds{10.0};
    // The largest thumbnail answer kept (it is held in memory).
    static inline ClassValue<std::uint64_t> thumbnailMaxBytes{16u * 1024u * 1024u};
    // Where progress texts go: the loading display of the content the files are for, set by
    // whoever asks for the files (the pipeline, once the content object exists). Empty: the
    // texts go nowhere.
    static inline ClassValue<std::function<void(const std::string&)>> currentLoadingDisplay{};

    Ref<Image> emptyImage;
    Coroutine getMarkerThumbnail;
    Coroutine getMarkerBundle;
    Coroutine getMarkerVideo;
    std::function<void()> onFinishLoadContent;
    std::function<void()> onErrorLoadContent;

    void Initialize();
    // Fetches the current marker's files, as `files` (its kind's) says. Then at most one of:
    // `callback` once the file the content waits for is ready; `errorCallback` when the
    // internet is not reachable or a file the content needs cannot be had (the record names no
    // bundle for a kind that needs one, its download or size check fails, its path is
    // unusable), the reason said on the status line; nothing at all when there is no current
    // marker or another marker became current meanwhile.
    void LoadMarkerContentsFromBackend(std::function<void()> callback,
                                       std::function<void()> errorCallback,
                                       const ContentFiles& files);
    // The same for the record given, which the caller has made current; nothing is called back
    // once it is no longer current.
    void LoadMarkerContentsFromBackend(std::shared_ptr<MarkerData> marker,
                                       std::function<void()> callback,
                                       std::function<void()> errorCallback,
                                       const ContentFiles& files);
    // The same as a task for `marker`, which must be the current marker: yields true once the
    // files are ready, false when they cannot be had. Stopping the awaiting task leaves the
    // downloads to end by themselves (they stop once another marker is current).
    Task<bool> PrepareFiles(std::shared_ptr<MarkerData> marker, ContentFiles files);

    // Each restarts its task for the record given.
    void DownloadBundle(std::shared_ptr<MarkerData> marker);
    void DownloadAllVideoContents(std::shared_ptr<MarkerData> marker);
    void DownloadMarkerThumbnail(std::shared_ptr<MarkerData> marker);
    // The request's callback, when the file its content waits for is the bundle (or the videos)
    // and its record is still the current marker.
    void CallbackOnFinishedLoadContent(const std::shared_ptr<MarkerData>& marker);
    void CallbackOnFinishLoadVideos(const std::shared_ptr<MarkerData>& marker);

    // A sprite of the whole picture, pivot at the centre, 100 pixels per unit.
    static std::shared_ptr<Sprite> SpriteFromTexture2D(std::shared_ptr<Texture2D> texture);
    // Shows the text on the current content object's loading display, when one exists.
    static void SetLoadingTextMsg(const std::string& message);

    std::string GetTypeName() const override { return "MarkerLoader"; }

private:
    enum class CacheCheck { Same, Different, Failed };

    Task<> LoadContents(std::shared_ptr<MarkerData> marker);
    void StartPreparing(std::shared_ptr<MarkerData> marker, const ContentFiles& files,
                        std::shared_ptr<bool> ready, Completion done);
    // The content cannot come for `marker`: its request hears so once, if it is still current,
    // and no success follows.
    void CallbackOnLoadFailed(const std::shared_ptr<MarkerData>& marker);
    enum class FetchOutcome { Cached, Downloaded, DownloadFailed, CheckFailed, NoLongerCurrent };
    // Progress texts and error line parts for a new file and for an update of a cached one.
    // Plain pointers to literals: a coroutine parameter that owns memory is copied into the frame,
    // and the compiler mishandles that copy for braced aggregates.
    struct FetchTexts {
        const char* newProgress;
        const char* updateProgress;
        const char* newError;
        const char* updateError;
    };
    // Keeps the cached file at `path` while the server reports its length, otherwise downloads
    // `url` beside it and renames it into place.
    Task<FetchOutcome> FetchFile(std::shared_ptr<MarkerData> marker, std::string path,
                                 std::string url, FetchTexts texts);
    Task<> LoadAssetBundle(std::shared_ptr<MarkerData> marker);
    Task<> DownloadVideo(std::shared_ptr<MarkerData> marker);
    Task<> LoadMarkerThumbnail(std::shared_ptr<MarkerData> marker);
    // Waits for the request frame by frame, showing `progressText` plus the percentage while
    // the marker is current. Yields whether the marker is still current; once another marker
    // has become current the request is dropped.
    Task<bool> AwaitDownload(WebRequest& request, std::shared_ptr<MarkerData> marker,
                             std::string progressText);

    // Is the task's record still the current marker?
    static bool IsCurrent(const std::shared_ptr<MarkerData>& marker);
    // Compares the cached file's length with the length the server reported to the HEAD.
    static CacheCheck CheckCachedSize(const std::string& path, const WebRequest& request);

    Coroutine checkConnection_;
    // Why the last FetchFile failed, for the person's message.
    std::string lastFetchError_;
    // The files of the latest request's content.
    ContentFiles files_;
};

} // namespace lumora
