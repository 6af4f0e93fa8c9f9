#include "cache/MarkerLoader.h"

#include <filesystem>
#include <utility>

#include "backend/InternetChecker.h"
#include "cache/AssetDirectory.h"
#include "cache/FileManagement.h"
#include "context/UserData.h"
#include "platform/engine/Culture.h"
#include "platform/engine/Debug.h"
#include "platform/engine/ImageCodec.h"
#include "platform/engine/Trace.h"
#include "platform/http/WebRequest.h"
#include "ui/ContentFailure.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace fs = std::filesystem;
namespace {

// An empty path, a folder and a path whose status cannot be read all count as no file, without an
// exception.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Missing user settings count as caching switched off.
bool CacheVideos() {
    const auto& settings = UserData::UserSettings.get();
    return settings && settings->CacheVideoContent;
}

} // namespace

// A repeated call keeps the image already added, so the object does not collect one component per
// call.
void MarkerLoader::Initialize() {
    if (!emptyImage) {
        emptyImage = Ref<Image>(&gameObject().AddComponent<Image>());
    }
}

// Compares identity, not content: a record loaded again for the same marker is a different one,
// and tasks bound to the old record end. Null is never current.
bool MarkerLoader::IsCurrent(const std::shared_ptr<MarkerData>& marker) {
    return marker && UserData::CurrentMarkerData().get() == marker.get();
}

void MarkerLoader::SetLoadingTextMsg(const std::string& message) {
    if (const auto& display = currentLoadingDisplay.get()) {
        display(message);
    }
}

std::shared_ptr<Sprite> MarkerLoader::SpriteFromTexture2D(std::shared_ptr<Texture2D> texture) {
    if (!texture) {
        return nullptr;
    }
    // The size has to be read before the next statement moves the texture pointer away.
    const Rect whole{0.0f, 0.0f, static_cast<float>(texture->width()),
                     static_cast<float>(texture->height())};
    auto sprite = Sprite::Create(std::move(texture), whole, {0.5f, 0.5f});
    sprite->pixelsPerUnit = 100.0f;
    return sprite;
}

void MarkerLoader::LoadMarkerContentsFromBackend(std::function<void()> callback,
                                                 std::function<void()> errorCallback,
                                                 const ContentFiles& files) {
    LoadMarkerContentsFromBackend(UserData::CurrentMarkerData(), std::move(callback),
                                  std::move(errorCallback), files);
}

void MarkerLoader::LoadMarkerContentsFromBackend(std::shared_ptr<MarkerData> marker,
                                                 std::function<void()> callback,
                                                 std::function<void()> errorCallback,
                                                 const ContentFiles& files) {
    if (!marker) {
        return;
    }
    files_ = files;
    onFinishLoadContent = [self = Ref<MarkerLoader>(this), callback = std::move(callback)] {
        if (!self) {
            return;
        }
        const std::string dashes = "------------------------------------------";
        DebugPanelManager::Debug(dashes);
        DebugPanelManager::Debug(self->GetTypeName() + " LoadMarkerContainsFromBackend callback");
        DebugPanelManager::Debug(dashes);
        if (callback) {
            callback();
        }
    };
    onErrorLoadContent = std::move(errorCallback);
    // An earlier request still probing gives way: only the latest request goes on.
    StopCoroutine(checkConnection_);
    checkConnection_ = StartCoroutine(LoadContents(std::move(marker)));
}

// Outside the task: the callbacks are made in a plain function, not in the coroutine's frame.
void MarkerLoader::StartPreparing(std::shared_ptr<MarkerData> marker, const ContentFiles& files,
                                  std::shared_ptr<bool> ready, Completion done) {
    LoadMarkerContentsFromBackend(
        std::move(marker),
        [ready, done]() mutable {
            *ready = true;
            done.Complete();
        },
        [done]() mutable { done.Complete(); }, files);
}

Task<bool> MarkerLoader::PrepareFiles(std::shared_ptr<MarkerData> marker, ContentFiles files) {
    if (!IsCurrent(marker)) {
        co_return false;
    }
    // The outcome lives beside the completion: a request that never answers (its marker
    // replaced) leaves both to go with the awaiting task.
    auto ready = std::make_shared<bool>(false);
    Completion done;
    StartPreparing(marker, files, ready, done);
    // A marker no longer current hears nothing more: the wait ends with it.
    // A named awaitable: a braced temporary holding shared state is mishandled in a coroutine.
    const WaitUntil answered{[done, marker] { return done.IsDone() || !IsCurrent(marker); }};
    co_await answered;
    co_return *ready&& IsCurrent(marker);
}

void MarkerLoader::CallbackOnLoadFailed(const std::shared_ptr<MarkerData>& marker) {
    if (!IsCurrent(marker)) {
        return;
    }
    // Both members are emptied before the error callback runs. That callback may start a new
    // request, and clearing afterwards would wipe the new request's callbacks. It also means that
    // a second failing task finds nothing left to call.
    onFinishLoadContent = nullptr;
    if (auto failed = std::exchange(onErrorLoadContent, nullptr)) {
        failed();
    }
}

Task<> MarkerLoader::LoadContents(std::shared_ptr<MarkerData> marker) {
    // While the connection is known good (a whole answer a moment ago, the record's post say)
    // the downloads start at once; otherwise the probe decides.
    bool connected = InternetChecker::IsKnownReachable();
    if (!connected) {
        connected = co_await InternetChecker::IsInternetReachable();
    }
    if (!IsCurrent(marker)) {
        co_return; // another marker became current while probing
    }
    if (!connected) {
        DebugPanelManager::Error("Network not reachable");
        ContentFailure::Report(ContentFailure::Kind::NoAnswer, marker->MarkerName,
                               "the connectivity probe " +
                                   InternetChecker::connectivityProbeUrl.get() + " failed");
        CallbackOnLoadFailed(marker);
        co_return;
    }
    if (files_.needsBundle && marker->GetAssetURL.empty()) {
        // Nothing could ever call back: the road ends here, and the person hears why.
        DebugPanelManager::Error(GetTypeName() + " " + marker->MarkerName +
                                 " needs a bundle and its record names none");
        ContentFailure::Report(ContentFailure::Kind::UnusableRecord, marker->MarkerName,
                               "the record names no bundle for its model");
        CallbackOnLoadFailed(marker);
        co_return;
    }
    if (!marker->GetAssetURL.empty()) {
        DownloadBundle(marker);
    }
    if (!marker->MarkerVideoSetDataList.empty() && files_.storesVideos) {
        DownloadAllVideoContents(marker);
    } else {
        CallbackOnFinishLoadVideos(marker);
    }
    if (!marker->get_image_marker_thumbnail.empty()) {
        DownloadMarkerThumbnail(marker);
    }
}

void MarkerLoader::DownloadBundle(std::shared_ptr<MarkerData> marker) {
    StopCoroutine(getMarkerBundle);
    if (marker) {
        getMarkerBundle = StartCoroutine(LoadAssetBundle(std::move(marker)));
    }
}

void MarkerLoader::DownloadAllVideoContents(std::shared_ptr<MarkerData> marker) {
    StopCoroutine(getMarkerVideo);
    if (marker) {
        getMarkerVideo = StartCoroutine(DownloadVideo(std::move(marker)));
    }
}

void MarkerLoader::DownloadMarkerThumbnail(std::shared_ptr<MarkerData> marker) {
    StopCoroutine(getMarkerThumbnail);
    if (marker) {
        getMarkerThumbnail = StartCoroutine(LoadMarkerThumbnail(std::move(marker)));
    }
}

void MarkerLoader::CallbackOnFinishedLoadContent(const std::shared_ptr<MarkerData>& marker) {
    if (IsCurrent(marker) && files_.readyAfter == ContentFiles::ReadyAfter::Bundle &&
        onFinishLoadContent) {
        auto callback = onFinishLoadContent; // the callback may start a new request
        callback();
    }
}

void MarkerLoader::CallbackOnFinishLoadVideos(const std::shared_ptr<MarkerData>& marker) {
    if (IsCurrent(marker) && files_.readyAfter == ContentFiles::ReadyAfter::Videos &&
        onFinishLoadContent) {
        auto callback = onFinishLoadContent;
        callback();
    }
}

MarkerLoader::CacheCheck MarkerLoader::CheckCachedSize(const std::string& path,
                                                       const WebRequest& request) {
    if (request.result() != WebRequestResult::Success) {
        Debug::LogError("MarkerLoader: the size check of " + request.url() +
                        " failed: " + request.error());
        Trace::Emit("size_check_failed", {{"url", request.url()}, {"error", request.error()}});
        return CacheCheck::Failed;
    }
    // The file may have gone since FileExists saw it, so an unreadable size is a failed check
    // rather than an exception.
    std::error_code ec;
    const auto cached = fs::file_size(path, ec);
    if (ec) {
        Debug::LogError("MarkerLoader: cannot read the size of " + path + ": " + ec.message());
        return CacheCheck::Failed;
    }
    const auto reported = request.contentLength();
    // A server that reports no length counts as Different, so the file is fetched again. With 2048
    // bytes cached, a reported 2048 gives Same and 4096 gives Different. Content that changed
    // without changing its length goes unnoticed.
    return reported && *reported == cached ? CacheCheck::Same : CacheCheck::Different;
}

Task<bool> MarkerLoader::AwaitDownload(WebRequest& request, std::shared_ptr<MarkerData> marker,
                                       std::string progressText) {
    // The display's text changes only when the whole percentage does: a new text is laid out
    // again, and most frames of a large download move it by less than a percent.
    std::string shown;
    while (!request.isDone()) {
        if (!IsCurrent(marker)) {
            request.Abort();
            co_return false;
        }
        if (!progressText.empty()) {
            const double percent = static_cast<double>(request.downloadProgress()) * 100.0;
            std::string text = progressText + "\n" + Culture::Current().Format(percent, "N0") + "%";
            if (text != shown) {
                SetLoadingTextMsg(text);
                shown = std::move(text);
            }
        }
        co_await NextFrame{};
    }
    co_return IsCurrent(marker);
}

Task<MarkerLoader::FetchOutcome> MarkerLoader::FetchFile(std::shared_ptr<MarkerData> marker,
                                                         std::string path, std::string url,
                                                         FetchTexts texts) {
    const bool cached = FileExists(path);
    if (cached) {
        // Only the reported length is wanted: a HEAD, awaited over frames so that a silent
        // server holds neither the frame nor, past its time-out, the task.
        WebRequest head = WebRequest::Head(url);
        head.SetTimeout(sizeCheckTimeoutSeconds.get()).Send();
        const bool answered = co_await AwaitDownload(head, marker, {});
        if (!answered) {
            co_return FetchOutcome::NoLongerCurrent;
        }
        const CacheCheck check = CheckCachedSize(path, head);
        if (check == CacheCheck::Failed) {
            lastFetchError_ = head.error().empty() ? "its size could not be checked" : head.error();
            co_return FetchOutcome::CheckFailed;
        }
        if (check == CacheCheck::Same) {
            Trace::Emit("download_cached", {{"url", url}, {"path", path}});
            co_return FetchOutcome::Cached;
        }
    }
    // The network thread writes the file beside the path, syncs it and renames it into place as
    // soon as the whole body is there; the frame only learns the outcome. A failed or abandoned
    // download leaves any earlier file at the path as it was.
    WebRequest request = WebRequest::Get(url);
    request.SetDownloadPath(path).Send();
    Trace::Emit("download_started", {{"url", url}, {"path", path}});
    const bool current =
        co_await AwaitDownload(request, marker, cached ? texts.updateProgress : texts.newProgress);
    if (!current) {
        co_return FetchOutcome::NoLongerCurrent;
    }
    if (request.result() != WebRequestResult::Success) {
        // The old file, if any, stays.
        DebugPanelManager::Error(GetTypeName() + (cached ? texts.updateError : texts.newError) +
                                 request.error());
        Trace::Emit("download_failed", {{"url", url}, {"path", path}, {"error", request.error()}});
        lastFetchError_ = request.error();
        co_return FetchOutcome::DownloadFailed;
    }
    Trace::Emit("download_finished",
                {{"url", url}, {"bytes", static_cast<std::int64_t>(request.downloadedBytes())}});
    co_return FetchOutcome::Downloaded;
}

Task<> MarkerLoader::LoadAssetBundle(std::shared_ptr<MarkerData> marker) {
    const std::string path = marker->BundleFilePath;
    const std::string url = marker->GetAssetURL;
    if (path.empty()) {
        DebugPanelManager::Error(GetTypeName() + " no bundle file path for " + url);
        CallbackOnLoadFailed(marker);
        co_return;
    }
    if (!AssetDirectory::CheckInsideContentRoot(path, "write the bundle")) {
        ContentFailure::Report(ContentFailure::Kind::DownloadFailed, marker->MarkerName,
                               "the bundle's place " + path + " is outside the content folder");
        CallbackOnLoadFailed(marker);
        co_return;
    }
    // Only the file the content waits for says its progress on the loading display.
    const bool awaited = files_.readyAfter == ContentFiles::ReadyAfter::Bundle;
    const FetchOutcome outcome = co_await FetchFile(
        marker, path, url,
        FetchTexts{
            awaited ? files_.progressText : "", awaited ? "UpdateFile." : "",
            " Download Bundle !File.Exists error : ", " DonwloadBundle File.exists error : "});
    if (outcome == FetchOutcome::Cached || outcome == FetchOutcome::Downloaded) {
        CallbackOnFinishedLoadContent(marker);
        co_await NextFrame{};
    } else if (outcome == FetchOutcome::DownloadFailed || outcome == FetchOutcome::CheckFailed) {
        // Without its bundle the model never comes: the person is told why.
        ContentFailure::Report(ContentFailure::Kind::DownloadFailed, marker->MarkerName,
                               "the bundle " + url +
                                   " could not be downloaded: " + lastFetchError_);
        CallbackOnLoadFailed(marker);
    }
}

Task<> MarkerLoader::DownloadVideo(std::shared_ptr<MarkerData> marker) {
    if (!CacheVideos()) {
        CallbackOnFinishLoadVideos(marker);
        co_await NextFrame{};
        co_return;
    }
    // By index: the record stays alive through `marker`, and nothing adds to its lists.
    for (std::size_t s = 0; s < marker->MarkerVideoSetDataList.size(); ++s) {
        for (std::size_t v = 0; v < marker->MarkerVideoSetDataList[s].VideoDatas.size(); ++v) {
            const auto video = marker->MarkerVideoSetDataList[s].VideoDatas[v];
            if (!video) {
                continue;
            }
            if (!AssetDirectory::CheckInsideContentRoot(video->VideoPath, "write a video")) {
                ContentFailure::Report(ContentFailure::Kind::DownloadFailed, marker->MarkerName,
                                       "the video's place " + video->VideoPath +
                                           " is outside the content folder");
                CallbackOnLoadFailed(marker);
                co_return;
            }
            // Videos a model does not wait for download without a text over the shown model.
            const char* progress =
                files_.readyAfter == ContentFiles::ReadyAfter::Videos ? files_.progressText : "";
            const FetchOutcome outcome = co_await FetchFile(
                marker, video->VideoPath, video->Get_video_url,
                FetchTexts{progress, progress, " Download vid !File.Exists error : ",
                           " Download vid File.Exists error : "});
            // A failed check or a newer marker ends the task; a failed download only skips
            // that video (the player may still stream it).
            if (outcome == FetchOutcome::CheckFailed) {
                ContentFailure::Report(ContentFailure::Kind::DownloadFailed, marker->MarkerName,
                                       "the video " + video->Get_video_url +
                                           " could not be checked: " + lastFetchError_);
                CallbackOnLoadFailed(marker);
                co_return;
            }
            if (outcome == FetchOutcome::NoLongerCurrent) {
                co_return;
            }
        }
    }
    CallbackOnFinishLoadVideos(marker);
    co_await NextFrame{};
}

// None of the exits here calls CallbackOnLoadFailed: a missing thumbnail does not decide whether
// the content is ready.
Task<> MarkerLoader::LoadMarkerThumbnail(std::shared_ptr<MarkerData> marker) {
    const std::string url = marker->get_image_marker_thumbnail.front().image_url;
    if (url.empty()) {
        co_return;
    }
    // Stored in the shared record, not just in a local, so other holders of the record see the
    // path too.
    if (marker->ThumbnailPath.empty()) {
        marker->ThumbnailPath = marker->MarkerFolderPath + "/" + AssetDirectory::kThumbnailFileName;
    }
    const std::string path = marker->ThumbnailPath;
    if (!AssetDirectory::CheckInsideContentRoot(path, "write the thumbnail")) {
        co_return;
    }
    // Thumbnails skip the size check and are fetched anew each time. The old file goes first, so a
    // failed download leaves none.
    if (FileExists(path)) {
        fs::remove(path);
    }
    WebRequest request = WebRequest::Get(url);
    // No download path is set: the body stays in memory, from where it is both written to disk and
    // decoded.
    request.SetMaximumBodySize(thumbnailMaxBytes.get()).Send();
    const bool current = co_await AwaitDownload(request, marker, {});
    if (!current) {
        co_return;
    }
    if (request.result() != WebRequestResult::Success) {
        DebugPanelManager::Error(GetTypeName() + " LoadThumbnail error : " + request.error());
        Trace::Emit("download_failed", {{"url", url}, {"path", path}, {"error", request.error()}});
        co_return;
    }
    FileManagement::WriteAllBytes(path, request.text());
    const auto bytes = request.data();
    auto texture = std::make_shared<Texture2D>();
    if (!ImageCodec::LoadImage(*texture, std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) {
        DebugPanelManager::Error(GetTypeName() +
                                 " LoadThumbnail error : the answer is not a PNG or JPEG picture");
        co_return;
    }
    auto sprite = SpriteFromTexture2D(std::move(texture));
    // Without the image that Initialize adds, the sprite is dropped and only the file remains.
    if (emptyImage) {
        emptyImage->sprite = std::move(sprite);
    }
}

} // namespace lumora
