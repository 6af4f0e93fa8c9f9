#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/engine/ClassValue.h"
#include "platform/engine/Event.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/MainThreadQueue.h"
#include "platform/engine/Task.h"
#include "ui/ContentFailure.h"

namespace lumora {

class MarkerData;

// The form of the last log post; every field reads "null" until the first post.
struct MarkerPostData {
    std::string TargetID = "null";
    std::string Uid = "null";
    std::string Platform = "null";
    std::string Activity = "null";
    std::string Other = "null";
};

// What the backend said in its last error answer.
struct MarkerErrorCallBackMsg {
    std::string ReasonMsg;
    std::string CallbackType;
    std::string MessageText;
};

// What became of a log post's answer, read off the frame loop: the record, or why there is
// none. Built by ReadMarkerAnswer on the poster's worker.
struct MarkerAnswer {
    bool saysError = false;   // the body contains "error"
    bool saysSuccess = false; // the body contains "success"
    MarkerErrorCallBackMsg errorRecord;
    // The success body as a record: the record; none with `empty` for an empty JSON object;
    // none with `failure` set when it is not JSON or not a record.
    std::shared_ptr<MarkerData> record;
    bool empty = false;
    std::string failure;
    // A bounded excerpt of the body, for the engine log.
    std::string excerpt;
};
// Reads a log post's answer body: callable on any thread (it touches no engine object).
MarkerAnswer ReadMarkerAnswer(const std::string& body, const std::string& markerId);

// What a log post brought back: the record, or none and why (its kind and words for the
// status line). An empty JSON record is no record either, with `empty` set.
struct MarkerFetch {
    std::shared_ptr<MarkerData> record;
    bool empty = false;
    bool networkFailure = false; // no answer at all: the scene cancels what it shows
    ContentFailure::Kind failure = ContentFailure::Kind::None;
    std::string reason;
};

// Posts marker log entries to the content backend and hands the answer's marker record to the
// caller; counts views. At most one online and one offline log post run at a time: a new post of
// a kind stops the running one, which then never calls back. A post that fails at the network
// level raises `PostFailedAtNetwork`, on which the scene's controller cancels what it shows.
// Answers are read on the poster's worker thread, so a large record never holds a frame.
class MarkerDataPoster : public Component {
public:
    using MarkerCallback = std::function<void(std::shared_ptr<MarkerData>)>;
    // A scan's post that brings no record (no answer, an error answer, an answer that is not a
    // record, an empty record): its reason is on the status line already.
    using FailureCallback = std::function<void()>;
    // The most of an answer body written to the engine log.
    static constexpr std::size_t kLoggedAnswerBytes = 2048;

    static inline ClassValue<Ref<MarkerDataPoster>> Instance{};

    MarkerErrorCallBackMsg currentMarkerErrorCallBack;
    MarkerPostData currentMarkerPostData;
    Coroutine postOnline;
    Coroutine postOffline;

    // Raised when a log post fails at the network level.
    Event<> PostFailedAtNetwork;

    void PostOnlineMarkerData(const std::string& markerId, const std::string& activity,
                              MarkerCallback callback, FailureCallback failed = {});
    void PostOfflineMarkerData(const std::string& markerId, const std::string& activity,
                               MarkerCallback callback, FailureCallback failed = {});
    void PostMarkerViewCount(std::int32_t id);
    // Logs an activity (a capture, a recording, a share) of the current marker through the
    // scene's poster, on the road of its mode; nothing without a current marker or a poster.
    static void PostCurrentMarkerActivity(const std::string& activity);
    // Stops both log posts (the emergency lost event).
    void StopAllPosting();

    std::string GetTypeName() const override { return "MarkerDataPoster"; }

protected:
    void Awake() override;
    void OnDestroy() override;

    // The log post itself: sends it and yields the record or the failure. PostOnlineMarkerData
    // and PostOfflineMarkerData run it as their task and hand the outcome to their callbacks.
    Task<MarkerFetch> FetchMarkerRecord(bool online, std::string markerId, std::string activity);

private:
    Task<> PostMarkerData(bool online, std::string markerId, std::string activity,
                          MarkerCallback callback, FailureCallback failed);
    Task<> ViewCount(std::int32_t id);
    // Reads the answer on the worker; the main-thread queue brings it back.
    Task<MarkerAnswer> ReadOnWorker(std::string body, std::string markerId);
    void QueueRead(std::string body, std::string markerId, std::shared_ptr<MarkerAnswer> slot,
                   Completion done);
    void LogErrorRecord(const std::string& markerId, bool online);
    // The success body's record, or why there is none.
    MarkerFetch ProcessSuccess(MarkerAnswer& answer, const std::string& markerId);
    void WorkerLoop(std::stop_token stop);

    // The worker and its jobs; started with the first answer, joined when the poster goes.
    std::mutex jobsMutex_;
    std::condition_variable_any jobsReady_;
    std::deque<std::function<void()>> jobs_;
    std::jthread worker_;
    MainThreadQueue toMain_;
};

// Development aid: posts `markerID` when Space is released or more than two fingers touch
// (online), or when F is released (offline).
class PosterTester : public Component {
public:
    std::string markerID;
    Ref<GameObject> spawnButton;
    // What the answer's record is handed to (the scene sets the pipeline's entry).
    MarkerDataPoster::MarkerCallback onRecord;

protected:
    void Update() override;
};

} // namespace lumora
