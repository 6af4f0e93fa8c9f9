#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
    // Stopped before it brought anything (a newer post of its kind, the emergency stop, the
    // poster gone): nothing to hand on and nothing to say.
    bool stopped = false;
    ContentFailure::Kind failure = ContentFailure::Kind::None;
    std::string reason;
};

class AnswerReader;

// Posts marker log entries to the content backend and hands the answer's marker record to the
// caller; counts views. At most one online and one offline log post run at a time, whoever
// awaits it (the poster's own post tasks, or a marker road awaiting FetchMarkerRecord): a new
// post of a kind stops the running one, which then never calls back. A post that fails at the
// network level raises `PostFailedAtNetwork`, on which the scene's controller cancels what it
// shows. Answers are read on a worker thread, so a large record never holds a frame, and the
// poster goes without waiting for an answer being read.
class MarkerDataPoster : public Component {
public:
    using MarkerCallback = std::function<void(std::shared_ptr<MarkerData>)>;
    // A scan's post that brings no record (no answer, an error answer, an answer that is not a
    // record, an empty record): its reason is on the status line already.
    using FailureCallback = std::function<void()>;
    // What reads an answer body on the worker (ReadMarkerAnswer unless a test holds it).
    using AnswerReadFunction = std::function<MarkerAnswer(const std::string&, const std::string&)>;
    static inline ClassValue<AnswerReadFunction> answerReader{};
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

    // The log post itself: sends it and yields the record or the failure, or `stopped` when a
    // newer post of its kind, the emergency stop or the poster's end stopped it. It is the
    // running post of its kind until it ends; stopping the task that awaits it ends it too.
    // PostOnlineMarkerData and PostOfflineMarkerData run it as their task; a marker road awaits
    // it directly.
    Task<MarkerFetch> FetchMarkerRecord(bool online, std::string markerId, std::string activity);
    // A scan's post that brought no record: its reason on the status line, then `failed`, then,
    // when nothing answered, `PostFailedAtNetwork`. Nothing for a stopped post.
    void ReportNoRecord(const MarkerFetch& fetch, const std::string& markerId,
                        const FailureCallback& failed);
    // The lines said when a scan's record is handed on.
    static void LogRecordHandedOn();

    std::string GetTypeName() const override { return "MarkerDataPoster"; }

    ~MarkerDataPoster() override;

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    // The post of one kind under way: stopping it ends its waits.
    struct RunningPost {
        bool stopped = false;
    };

    Task<> PostMarkerData(bool online, std::string markerId, std::string activity,
                          MarkerCallback callback, FailureCallback failed);
    Task<> ViewCount(std::int32_t id);
    // Stops the running post of that kind, if any, and makes a new one the running one.
    std::shared_ptr<RunningPost> BeginPost(bool online);
    void StopPost(bool online);
    void QueueRead(std::string body, std::string markerId, std::shared_ptr<MarkerAnswer> slot,
                   Completion done);
    void LogErrorRecord(const std::string& markerId, bool online);
    // The success body's record, or why there is none.
    MarkerFetch ProcessSuccess(MarkerAnswer& answer, const std::string& markerId);
    void ReleaseReader();

    std::weak_ptr<RunningPost> runningOnline_;
    std::weak_ptr<RunningPost> runningOffline_;
    // The worker reading answers; started with the first answer. It is shared with its thread,
    // so the poster lets go of it without waiting for an answer being read.
    std::shared_ptr<AnswerReader> reader_;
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
