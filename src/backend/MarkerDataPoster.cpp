#include "backend/MarkerDataPoster.h"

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

void MarkerDataPoster::Awake() {
    Instance = Ref<MarkerDataPoster>(this);
}

void MarkerDataPoster::OnDestroy() {
    if (Instance.get() == Ref<MarkerDataPoster>(this)) {
        Instance = Ref<MarkerDataPoster>{};
    }
    if (worker_.joinable()) {
        worker_.request_stop();
        jobsReady_.notify_all();
        worker_.join(); // an answer being read is finished first; its result is dropped
    }
}

void MarkerDataPoster::PostOnlineMarkerData(const std::string& markerId,
                                            const std::string& activity, MarkerCallback callback,
                                            FailureCallback failed) {
    StopCoroutine(postOnline);
    DebugPanelManager::Debug("PostOnline for markerdata with markerid : " + markerId);
    postOnline = StartCoroutine(
        PostMarkerData(true, markerId, activity, std::move(callback), std::move(failed)));
}

void MarkerDataPoster::PostOfflineMarkerData(const std::string& markerId,
                                             const std::string& activity, MarkerCallback callback,
                                             FailureCallback failed) {
    StopCoroutine(postOffline);
    DebugPanelManager::Debug("PostOffline for markerdata with markerid : " + markerId);
    postOffline = StartCoroutine(
        PostMarkerData(false, markerId, activity, std::move(callback), std::move(failed)));
}

void MarkerDataPoster::PostMarkerViewCount(std::int32_t id) {
    StartCoroutine(ViewCount(id));
}

void MarkerDataPoster::PostCurrentMarkerActivity(const std::string& activity) {
    const auto& marker = UserData::CurrentMarkerData();
    MarkerDataPoster* poster = Instance.get().get();
    if (!marker || !poster) {
        return;
    }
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
}

void MarkerDataPoster::WorkerLoop(std::stop_token stop) {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(jobsMutex_);
            if (!jobsReady_.wait(lock, stop, [this] { return !jobs_.empty(); })) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

// Outside the task: the job is made in a plain function, not in the coroutine's frame.
void MarkerDataPoster::QueueRead(std::string body, std::string markerId,
                                 std::shared_ptr<MarkerAnswer> slot, Completion done) {
    {
        std::lock_guard lock(jobsMutex_);
        jobs_.push_back([queue = toMain_, slot, done, body = std::move(body),
                         markerId = std::move(markerId)]() mutable {
            auto answer = std::make_shared<MarkerAnswer>(ReadMarkerAnswer(body, markerId));
            queue.Post([slot, done, answer]() mutable {
                *slot = std::move(*answer);
                done.Complete();
            });
        });
    }
    jobsReady_.notify_one();
}

Task<MarkerAnswer> MarkerDataPoster::ReadOnWorker(std::string body, std::string markerId) {
    if (!worker_.joinable()) {
        toMain_ = Runtime::Current().MainThreadQueueFor(*this);
        worker_ = std::jthread([this](std::stop_token stop) { WorkerLoop(stop); });
    }
    // The result waits in a slot the main thread fills; a post stopped meanwhile leaves it to go
    // with the last copy.
    auto slot = std::make_shared<MarkerAnswer>();
    Completion done;
    QueueRead(std::move(body), std::move(markerId), slot, done);
    co_await done;
    co_return std::move(*slot);
}

Task<> MarkerDataPoster::PostMarkerData(bool online, std::string markerId, std::string activity,
                                        MarkerCallback callback, FailureCallback failed) {
    MarkerFetch fetch = co_await FetchMarkerRecord(online, markerId, activity);
    if (fetch.networkFailure) {
        // Only a scan's post leads to content: the capture and share posts fail quietly.
        if (callback) {
            ContentFailure::Report(fetch.failure, markerId, fetch.reason);
            if (failed) {
                failed();
            }
        }
        PostFailedAtNetwork.Invoke();
        co_return;
    }
    if (fetch.record) {
        if (!callback) {
            co_return; // a capture or share post: the record is dropped
        }
        DebugPanelManager::Debug(kSeparator);
        DebugPanelManager::Debug("OnProcessJsonToMarkerData finished callback");
        DebugPanelManager::Debug(kSeparator);
        callback(std::move(fetch.record));
        co_return;
    }
    if (!callback) {
        co_return;
    }
    if (fetch.empty) {
        callback(nullptr);
    }
    if (fetch.failure != ContentFailure::Kind::None) {
        // No record, no content: the scan's road ends with its reason.
        ContentFailure::Report(fetch.failure, markerId, fetch.reason);
        if (failed) {
            failed();
        }
    }
}

Task<MarkerFetch> MarkerDataPoster::FetchMarkerRecord(bool online, std::string markerId,
                                                      std::string activity) {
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
    co_await request;

    MarkerFetch fetch;
    if (request.result() != WebRequestResult::Success) {
        DebugPanelManager::Error("Post error to url " + url, &gameObject());
        fetch.networkFailure = true;
        fetch.failure = ContentFailure::Kind::NoAnswer;
        fetch.reason = "the backend did not answer " + url + ": " + request.error();
        co_return fetch;
    }
    MarkerAnswer answer = co_await ReadOnWorker(request.text(), markerId);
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
