#include "backend/MarkerDataPoster.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "backend/BackendSettings.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Application.h"
#include "platform/engine/Culture.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Input.h"
#include "platform/engine/Runtime.h"
#include "platform/http/WebRequest.h"
#include "platform/json/Json.h"
#include "ui/ContentFailure.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

// The largest answers kept: a marker record is read as JSON, whose reader takes no more; the
// view count's answer is not read at all.
constexpr std::uint64_t kMaxRecordAnswerBytes = Json::kMaxTextBytes;
constexpr std::uint64_t kMaxViewCountAnswerBytes = 64 * 1024;

constexpr const char* kOnlinePath = "/v2/api/mobile_add_log_by_marker";
constexpr const char* kOfflinePath = "/v2/api/mobile_add_log_by_marker_offline";
const std::string kSeparator = "------------------------------------------";

// A string comes back without its JSON quotes, and any other value as JSON text, so an answer with
// "msg": 5 still gives "5".
std::string ValueText(const JsonValue& value) {
    return value.is_string() ? value.get<std::string>() : Json::Write(value);
}

// The start of the body, on one line of its own in the log, with the whole length said when it
// was cut.
std::string Excerpt(const std::string& body) {
    std::string out = body.substr(0, MarkerDataPoster::kLoggedAnswerBytes);
    for (char& c : out) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    if (body.size() > out.size()) {
        out += "... (" + std::to_string(body.size()) + " bytes)";
    }
    return out;
}

MarkerErrorCallBackMsg ReadErrorRecord(const std::string& body) {
    MarkerErrorCallBackMsg record;
    try {
        const JsonValue answer = Json::Parse(body);
        if (answer.is_object()) {
            if (answer.contains("msg")) {
                record.CallbackType = ValueText(answer["msg"]);
            }
            if (answer.contains("msg_text")) {
                record.MessageText = ValueText(answer["msg_text"]);
            }
            if (answer.contains("reason_en")) {
                record.ReasonMsg = ValueText(answer["reason_en"]);
            }
        }
    } catch (const JsonException&) {
        // An error page that is not JSON still gets its line, with empty parts.
    }
    return record;
}

} // namespace

MarkerAnswer ReadMarkerAnswer(const std::string& body, const std::string& markerId) {
    MarkerAnswer answer;
    answer.saysError = body.find("error") != std::string::npos;
    answer.saysSuccess = body.find("success") != std::string::npos;
    answer.excerpt = Excerpt(body);
    if (answer.saysError) {
        answer.errorRecord = ReadErrorRecord(body);
    }
    if (!answer.saysSuccess) {
        return answer;
    }
    try {
        const JsonDictionary dict = Json::ParseObject(body);
        if (dict.empty()) {
            answer.empty = true;
            return answer;
        }
        answer.record = std::make_shared<MarkerData>(dict, markerId);
    } catch (const JsonException& error) {
        answer.failure = std::string("the answer is not a JSON record: ") + error.what();
    } catch (const std::exception& error) {
        answer.failure = std::string("the record cannot be read: ") + error.what();
    }
    return answer;
}

// The thread that reads answers, and its jobs. It is shared by the poster and by the thread
// itself, so the poster can let go while an answer is still being read: the thread then ends
// after that answer, whose hand-back the main-thread queue drops since the poster is gone.
class AnswerReader {
public:
    static std::shared_ptr<AnswerReader> Start() {
        auto reader = std::make_shared<AnswerReader>();
        reader->thread_ = std::thread([reader] { reader->Loop(); });
        return reader;
    }

    void Queue(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

    // The owner goes: waiting jobs are dropped; an idle thread is joined at once (it only has
    // to wake), a busy one is left to finish its answer and end by itself.
    void Release() {
        std::deque<std::function<void()>> dropped;
        bool busy = false;
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            dropped.swap(jobs_);
            busy = busy_;
        }
        ready_.notify_all();
        if (!thread_.joinable()) {
            return;
        }
        if (busy) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

private:
    void Loop() {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return released_ || !jobs_.empty(); });
                if (released_) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
                busy_ = true;
            }
            job();
            job = nullptr; // what the job holds goes while the thread still counts as busy
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool released_ = false;
    bool busy_ = false;
    std::thread thread_;
};

void MarkerDataPoster::Awake() {
    Instance = Ref<MarkerDataPoster>(this);
}

void MarkerDataPoster::OnDestroy() {
    if (Instance.get() == Ref<MarkerDataPoster>(this)) {
        Instance = Ref<MarkerDataPoster>{};
    }
    // A post awaited by someone else's task (a marker road) ends with the poster.
    StopPost(true);
    StopPost(false);
    ReleaseReader();
}

MarkerDataPoster::~MarkerDataPoster() {
    ReleaseReader();
}

void MarkerDataPoster::ReleaseReader() {
    if (reader_) {
        reader_->Release();
        reader_.reset();
    }
}

void MarkerDataPoster::PostOnlineMarkerData(const std::string& markerId,
                                            const std::string& activity, MarkerCallback callback,
                                            FailureCallback failed) {
    StopCoroutine(postOnline);
    postOnline = StartCoroutine(
        PostMarkerData(true, markerId, activity, std::move(callback), std::move(failed)));
}

void MarkerDataPoster::PostOfflineMarkerData(const std::string& markerId,
                                             const std::string& activity, MarkerCallback callback,
                                             FailureCallback failed) {
    StopCoroutine(postOffline);
    postOffline = StartCoroutine(
        PostMarkerData(false, markerId, activity, std::move(callback), std::move(failed)));
}

void MarkerDataPoster::PostMarkerViewCount(std::int32_t id) {
    // No handle is kept, so view counts may overlap, and StopAllPosting does not end them.
    StartCoroutine(ViewCount(id));
}

void MarkerDataPoster::PostCurrentMarkerActivity(const std::string& activity) {
    const auto& marker = UserData::CurrentMarkerData();
    MarkerDataPoster* poster = Instance.get().get();
    if (!marker || !poster) {
        return;
    }
    // A mode other than exactly "online", an empty one included, takes the offline road. The empty
    // callback marks the post as log only: no content failure is reported for it, and the record
    // in the answer is built but handed to nobody.
    if (marker->MarkerMode == "online") {
        poster->PostOnlineMarkerData(marker->MarkerID, activity, {});
    } else {
        poster->PostOfflineMarkerData(marker->MarkerID, activity, {});
    }
}

void MarkerDataPoster::StopAllPosting() {
    DebugPanelManager::Error("Poster stop all posting", &gameObject());
    StopCoroutine(postOnline);
    StopCoroutine(postOffline);
    StopPost(true);
    StopPost(false);
}

void MarkerDataPoster::StopPost(bool online) {
    std::weak_ptr<RunningPost>& running = online ? runningOnline_ : runningOffline_;
    if (auto post = running.lock()) {
        post->stopped = true;
    }
    running.reset();
}

std::shared_ptr<MarkerDataPoster::RunningPost> MarkerDataPoster::BeginPost(bool online) {
    StopPost(online);
    auto post = std::make_shared<RunningPost>();
    (online ? runningOnline_ : runningOffline_) = post;
    return post;
}

// Outside the task: the job is made in a plain function, not in the coroutine's frame.
void MarkerDataPoster::QueueRead(std::string body, std::string markerId,
                                 std::shared_ptr<MarkerAnswer> slot, Completion done) {
    if (!reader_) {
        toMain_ = Runtime::Current().MainThreadQueueFor(*this);
        reader_ = AnswerReader::Start();
    }
    AnswerReadFunction read = answerReader.get() ? answerReader.get() : ReadMarkerAnswer;
    reader_->Queue([queue = toMain_, read = std::move(read), slot, done, body = std::move(body),
                    markerId = std::move(markerId)]() mutable {
        auto answer = std::make_shared<MarkerAnswer>(read(body, markerId));
        queue.Post([slot, done, answer]() mutable {
            *slot = std::move(*answer);
            done.Complete();
        });
    });
}

void MarkerDataPoster::LogRecordHandedOn() {
    DebugPanelManager::Debug(kSeparator);
    DebugPanelManager::Debug("OnProcessJsonToMarkerData finished callback");
    DebugPanelManager::Debug(kSeparator);
}

void MarkerDataPoster::ReportNoRecord(const MarkerFetch& fetch, const std::string& markerId,
                                      const FailureCallback& failed) {
    if (fetch.stopped || fetch.record) {
        return;
    }
    if (fetch.failure != ContentFailure::Kind::None) {
        // No record, no content: the scan's road ends with its reason.
        ContentFailure::Report(fetch.failure, markerId, fetch.reason);
        if (failed) {
            failed();
        }
    }
    if (fetch.networkFailure) {
        PostFailedAtNetwork.Invoke();
    }
}

Task<> MarkerDataPoster::PostMarkerData(bool online, std::string markerId, std::string activity,
                                        MarkerCallback callback, FailureCallback failed) {
    MarkerFetch fetch = co_await FetchMarkerRecord(online, markerId, activity);
    if (fetch.stopped) {
        co_return;
    }
    if (fetch.record) {
        if (!callback) {
            co_return; // a capture or share post: the record is dropped
        }
        LogRecordHandedOn();
        callback(std::move(fetch.record));
        co_return;
    }
    if (!callback) {
        // Only a scan's post leads to content: the capture and share posts fail quietly.
        if (fetch.networkFailure) {
            PostFailedAtNetwork.Invoke();
        }
        co_return;
    }
    if (fetch.empty) {
        callback(nullptr);
    }
    ReportNoRecord(fetch, markerId, failed);
}

Task<MarkerFetch> MarkerDataPoster::FetchMarkerRecord(bool online, std::string markerId,
                                                      std::string activity) {
    DebugPanelManager::Debug(std::string(online ? "PostOnline" : "PostOffline") +
                             " for markerdata with markerid : " + markerId);
    // This post is its kind's running one until it ends: a newer one, the emergency stop or
    // the poster's end stops it, and its waits end there.
    const std::shared_ptr<RunningPost> post = BeginPost(online);
    const Ref<MarkerDataPoster> self(this);
    MarkerFetch stopped;
    stopped.stopped = true;
    // The record and the form are made in one step, so overlapping posts never mix values.
    currentMarkerPostData.TargetID = markerId;
    currentMarkerPostData.Uid = Culture::Current().FormatGeneral(DateTime::Now());
    currentMarkerPostData.Platform = "Android";
    currentMarkerPostData.Activity = activity;
    currentMarkerPostData.Other = SystemInfo::deviceModel();
    WebForm form;
    form.AddField(online ? "target_id" : "offline_code", currentMarkerPostData.TargetID);
    form.AddField("uid", currentMarkerPostData.Uid);
    form.AddField("platform", currentMarkerPostData.Platform);
    form.AddField("activity", currentMarkerPostData.Activity);
    form.AddField("other", currentMarkerPostData.Other);
    const std::string url =
        BackendSettings::backendBaseUrl.get() + (online ? kOnlinePath : kOfflinePath);
    auto request = WebRequest::Post(url, form);
    request.SetMaximumBodySize(kMaxRecordAnswerBytes).Send();
    // A named awaitable: a braced temporary holding shared state is mishandled in a coroutine.
    const WaitUntil answered{[&request, post] { return request.isDone() || post->stopped; }};
    co_await answered;
    if (post->stopped || !self) {
        co_return stopped; // the request goes with this frame
    }

    MarkerFetch fetch;
    if (request.result() != WebRequestResult::Success) {
        DebugPanelManager::Error("Post error to url " + url, &gameObject());
        fetch.networkFailure = true;
        fetch.failure = ContentFailure::Kind::NoAnswer;
        fetch.reason = "the backend did not answer " + url + ": " + request.error();
        co_return fetch;
    }
    // The answer is read on the worker; the result waits in a slot the main thread fills, and a
    // post stopped meanwhile leaves it to go with the last copy.
    auto slot = std::make_shared<MarkerAnswer>();
    Completion read;
    QueueRead(request.text(), markerId, slot, read);
    const WaitUntil readBack{[read, post] { return read.IsDone() || post->stopped; }};
    co_await readBack;
    if (post->stopped || !self) {
        co_return stopped;
    }
    MarkerAnswer answer = std::move(*slot);
    if (answer.saysError) {
        currentMarkerErrorCallBack = answer.errorRecord;
        LogErrorRecord(markerId, online);
        if (!answer.saysSuccess) {
            const auto& error = currentMarkerErrorCallBack;
            if (error.ReasonMsg.empty() && error.CallbackType.empty() &&
                error.MessageText.empty()) {
                // Not the backend's error record: an error page from something in between.
                Debug::LogWarning("MarkerDataPoster: the answer for " + markerId +
                                  " is no record: " + answer.excerpt);
            }
            fetch.failure = ContentFailure::Kind::NoRecord;
            fetch.reason = "the backend has no record for " + markerId +
                           (error.ReasonMsg.empty() ? "" : ": " + error.ReasonMsg);
        }
        co_await NextFrame{};
        if (post->stopped || !self) {
            co_return stopped;
        }
    }
    if (answer.saysSuccess) {
        co_return ProcessSuccess(answer, markerId);
    }
    if (!answer.saysError) {
        // Neither word: not an answer of the backend at all (an HTML page, a proxy's notice).
        Debug::LogWarning("MarkerDataPoster: the answer for " + markerId +
                          " is not a marker record: " + answer.excerpt);
        fetch.failure = ContentFailure::Kind::UnusableRecord;
        fetch.reason = "the backend's answer for " + markerId + " is not a marker record";
    }
    co_return fetch;
}

void MarkerDataPoster::LogErrorRecord(const std::string& markerId, bool online) {
    DebugPanelManager::Error("Post " + markerId + " type " + (online ? "Online" : "Offline") +
                                 " error >>> reason " + currentMarkerErrorCallBack.ReasonMsg +
                                 " || msg " + currentMarkerErrorCallBack.CallbackType +
                                 " || msgText " + currentMarkerErrorCallBack.MessageText,
                             &gameObject());
}

MarkerFetch MarkerDataPoster::ProcessSuccess(MarkerAnswer& answer, const std::string& markerId) {
    Debug::Log(answer.excerpt);
    MarkerFetch fetch;
    if (answer.empty) {
        DebugPanelManager::Error("data dict is null", &gameObject());
        fetch.empty = true;
        fetch.failure = ContentFailure::Kind::UnusableRecord;
        fetch.reason = "the backend's record for " + markerId + " is empty";
        return fetch;
    }
    if (!answer.record) {
        // Not JSON (cut short, nested too deep) or not a record: logged, and a scan's road ends
        // with the reason.
        Debug::LogError("MarkerDataPoster: " + answer.failure);
        fetch.failure = ContentFailure::Kind::UnusableRecord;
        fetch.reason = answer.failure;
        return fetch;
    }
    fetch.record = std::move(answer.record);
    return fetch;
}

// Reports a view and does not use the answer's text. A failure leaves just a red trace line:
// unlike a failed log post, it neither reports a content failure nor cancels the controller.
Task<> MarkerDataPoster::ViewCount(std::int32_t id) {
    const std::string url =
        BackendSettings::backendBaseUrl.get() + "/v2/api/plus_view?id=" + std::to_string(id);
    auto request = WebRequest::Get(url);
    request.SetMaximumBodySize(kMaxViewCountAnswerBytes).Send();
    co_await request;
    if (request.result() != WebRequestResult::Success) {
        DebugPanelManager::Debug("View count with url : " + url + " error : " + request.error(),
                                 Color::red());
        co_await NextFrame{};
        co_return;
    }
    DebugPanelManager::Debug("Post view count with url " + url + " success");
}

void PosterTester::Update() {
    if (markerID.empty()) {
        return;
    }
    const MarkerDataPoster::MarkerCallback& process = onRecord;
    if (Input::GetKeyUp(KeyCode::Space) || Input::touchCount() > 2) {
        if (auto poster = MarkerDataPoster::Instance.get()) {
            poster->PostOnlineMarkerData(markerID, "Post testing", process);
        }
    }
    if (Input::GetKeyUp(KeyCode::F)) {
        if (auto poster = MarkerDataPoster::Instance.get()) {
            poster->PostOfflineMarkerData(markerID, "Post testing", process);
        }
    }
}

} // namespace lumora
