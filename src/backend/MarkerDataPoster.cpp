/*
 * Sends marker log entries as web forms and turns the JSON answers into marker records for the
 * caller's callback. A post starts PostMarkerData as a coroutine, which awaits the answer, looks
 * for the words "error" and "success" in it, and hands it to BuildErrorRecord, ProcessSuccess or
 * both. Awake publishes the component as the shared instance and as the scene's view counter, so
 * the static activity post does nothing before that. Online and offline posts share the members
 * that hold the last form and the last error answer.
 */
#include "backend/MarkerDataPoster.h"

#include "backend/BackendSettings.h"
#include "context/SceneRoad.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Application.h"
#include "platform/engine/Culture.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Input.h"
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

} // namespace

void MarkerDataPoster::Awake() {
    Instance = Ref<MarkerDataPoster>(this);
    SceneRoad::viewCounter = Ref<IViewCounter>(this);
}

void MarkerDataPoster::OnDestroy() {
    // Clears the instance only when it is this component: if another poster's Awake has replaced
    // it since, that one stays reachable.
    if (Instance.get() == Ref<MarkerDataPoster>(this)) {
        Instance = Ref<MarkerDataPoster>{};
    }
}

void MarkerDataPoster::PostOnlineMarkerData(const std::string& markerId,
                                            const std::string& activity, MarkerCallback callback) {
    // The running post has to be stopped before its handle is overwritten, or it could no longer
    // be reached and might call back as well. The offline post has its own handle and keeps
    // running.
    StopCoroutine(postOnline);
    DebugPanelManager::Debug("PostOnline for markerdata with markerid : " + markerId);
    postOnline = StartCoroutine(PostMarkerData(true, markerId, activity, std::move(callback)));
}

void MarkerDataPoster::PostOfflineMarkerData(const std::string& markerId,
                                             const std::string& activity, MarkerCallback callback) {
    StopCoroutine(postOffline);
    DebugPanelManager::Debug("PostOffline for markerdata with markerid : " + markerId);
    postOffline = StartCoroutine(PostMarkerData(false, markerId, activity, std::move(callback)));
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
}

// Takes its texts by value, because the coroutine goes on after the caller's strings may be gone.
// A network failure ends it early; otherwise the words found in the body decide what follows.
Task<> MarkerDataPoster::PostMarkerData(bool online, std::string markerId, std::string activity,
                                        MarkerCallback callback) {
    // The record and the form are made in one step, so overlapping posts never mix values.
    currentMarkerPostData.TargetID = markerId;
    // The uid is the current time as text in the current culture's general format, so its layout
    // changes with the culture.
    currentMarkerPostData.Uid = Culture::Current().FormatGeneral(DateTime::Now());
    currentMarkerPostData.Platform = "Android";
    currentMarkerPostData.Activity = activity;
    currentMarkerPostData.Other = SystemInfo::deviceModel();
    WebForm form;
    // The field name and the path chosen below belong together: "target_id" goes with the online
    // path, "offline_code" with the offline one.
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

    if (request.result() != WebRequestResult::Success) {
        DebugPanelManager::Error("Post error to url " + url, &gameObject());
        // Only a scan's post leads to content; the capture and share posts fail quietly.
        if (callback) {
            ContentFailure::Report(ContentFailure::Kind::NoAnswer, markerId,
                                   "the backend did not answer " + url + ": " + request.error());
        }
        // Unlike the report above, this does not depend on the callback, so a log-only post that
        // fails also cancels the controller's processes.
        if (auto control = SceneRoad::control.get()) {
            control->ForceCancelAllProcess();
        }
        co_return;
    }
    const std::string body = request.text();
    // This is a text search over the whole body, not a look at one JSON field. A body such as
    // {"msg":"success","error":""} takes both branches: the error record is built, no failure is
    // reported, and ProcessSuccess runs a frame later. A body with neither word ends the task
    // without a call back.
    if (body.find("error") != std::string::npos) {
        BuildErrorRecord(body, markerId, online);
        if (callback && body.find("success") == std::string::npos) {
            const auto& answer = currentMarkerErrorCallBack;
            ContentFailure::Report(ContentFailure::Kind::NoRecord, markerId,
                                   "the backend has no record for " + markerId +
                                       (answer.ReasonMsg.empty() ? "" : ": " + answer.ReasonMsg));
        }
        co_await NextFrame{};
    }
    if (body.find("success") != std::string::npos) {
        ProcessSuccess(body, markerId, callback);
    }
}

// Refills the shared error record from the answer and logs it. PostMarkerData reads the reason
// from that record right after this returns, with no suspension in between, so another post cannot
// have replaced it by then.
void MarkerDataPoster::BuildErrorRecord(const std::string& body, const std::string& markerId,
                                        bool online) {
    // Starting from an empty record keeps parts that this answer lacks from showing the text of an
    // earlier one.
    currentMarkerErrorCallBack = MarkerErrorCallBackMsg{};
    try {
        const JsonValue answer = Json::Parse(body);
        if (answer.is_object()) {
            if (answer.contains("msg")) {
                currentMarkerErrorCallBack.CallbackType = ValueText(answer["msg"]);
            }
            if (answer.contains("msg_text")) {
                currentMarkerErrorCallBack.MessageText = ValueText(answer["msg_text"]);
            }
            if (answer.contains("reason_en")) {
                currentMarkerErrorCallBack.ReasonMsg = ValueText(answer["reason_en"]);
            }
        }
    } catch (const JsonException&) {
        // An error page that is not JSON still gets its line below, with empty parts.
    }
    DebugPanelManager::Error("Post " + markerId + " type " + (online ? "Online" : "Offline") +
                                 " error >>> reason " + currentMarkerErrorCallBack.ReasonMsg +
                                 " || msg " + currentMarkerErrorCallBack.CallbackType +
                                 " || msgText " + currentMarkerErrorCallBack.MessageText,
                             &gameObject());
}

// Builds the record from the answer and hands it to the callback. An empty JSON object calls back
// with null, so callbacks have to accept that.
void MarkerDataPoster::ProcessSuccess(const std::string& body, const std::string& markerId,
                                      const MarkerCallback& callback) {
    Debug::Log(body);
    // An answer that is not a JSON object, or a record that cannot be built, throws: the task
    // ends there, logged, and nobody is called back.
    const JsonDictionary dict = Json::ParseObject(body);
    if (dict.empty()) {
        DebugPanelManager::Error("data dict is null", &gameObject());
        if (callback) {
            callback(nullptr);
        }
        return;
    }
    std::shared_ptr<MarkerData> record;
    // The record is built even when there is no callback, so an unusable one ends a log-only post
    // with an exception too.
    try {
        record = std::make_shared<MarkerData>(dict, markerId);
    } catch (const std::exception& error) {
        // The person hears of it; the task still ends here without calling back.
        if (callback) {
            ContentFailure::Report(ContentFailure::Kind::UnusableRecord, markerId,
                                   std::string("the record cannot be read: ") + error.what());
        }
        // Passes on the original exception, which ends PostMarkerData as well.
        throw;
    }
    if (!callback) {
        return;
    }
    DebugPanelManager::Debug(kSeparator);
    DebugPanelManager::Debug("OnProcessJsonToMarkerData finished callback");
    DebugPanelManager::Debug(kSeparator);
    callback(record);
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
    // Captures nothing, so it stays valid if this component is destroyed while the post runs. For
    // an empty answer it passes null on.
    auto process = [](std::shared_ptr<MarkerData> data) {
        UserData::SetCurrentMarkerDataAndProcess(data);
    };
    if (Input::GetKeyUp(KeyCode::Space) || Input::touchCount() > 2) {
        if (auto poster = MarkerDataPoster::Instance.get()) {
            poster->PostOnlineMarkerData(markerID, "Post testing", process);
        }
    }
    // Tested separately from the online case, so releasing both keys in one frame starts both
    // posts, which can run side by side.
    if (Input::GetKeyUp(KeyCode::F)) {
        if (auto poster = MarkerDataPoster::Instance.get()) {
            poster->PostOfflineMarkerData(markerID, "Post testing", process);
        }
    }
}

} // namespace lumora
