/*
 * Runs each recognition as a small state machine that Update moves on by at most one stage per
 * call: a frame goes to the encoder thread, its JPEG is posted, the target named in the answer is
 * fetched, and the store keeps it. OnRecognized and OnFetched return the stage to Idle before they
 * look at the result, so a failed step simply ends the round. The encoder thread handles only its
 * own job and result; stage, request and store belong to the thread that calls Update. A kept
 * target reaches the driver first, as a database, and the scene on a later Update, as an object.
 */
#include "platform/ar/cloud/CloudRecognitionClient.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/ar/Trackable.h"
#include "platform/ar/VisionTrackerDriver.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Time.h"
#include "platform/engine/Trace.h"
#include "platform/json/Json.h"

namespace lumora {
namespace {

// Wall clock rather than engine time, because these stamps are saved in the store's index and
// compared with stamps from earlier runs.
double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Turns a camera frame into the JPEG the service takes, on a thread of its own: one frame in
// hand at a time, the result kept until taken.
class CloudRecognitionClient::Encoder {
public:
    Encoder(int maxWidth, int maxHeight, int quality)
        : maxWidth_(maxWidth), maxHeight_(maxHeight), quality_(quality),
          thread_([this] { Run(); }) {}

    // Waits for an encoding already under way. A job still queued is not begun, since Run tests
    // stop_ before it takes one.
    ~Encoder() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // `rgb` is the frame's own copy.
    void Submit(cv::Mat rgb) {
        std::lock_guard lock(mutex_);
        // A job not yet begun is replaced, and one being encoded loses its result, because Run
        // publishes nothing while a newer job waits.
        job_ = std::move(rgb);
        result_.reset();
        wake_.notify_all();
    }

    std::optional<std::string> Take() {
        std::lock_guard lock(mutex_);
        std::optional<std::string> out = std::move(result_);
        // Moving from an optional leaves it engaged with a moved-from string; without this reset
        // the next Take would hand out that leftover as a finished JPEG.
        result_.reset();
        return out;
    }

    void Drop() {
        std::lock_guard lock(mutex_);
        job_.reset();
        result_.reset();
        // An encoding under way cannot be interrupted, so its result is marked to be discarded
        // when it ends. With nothing under way the mark stays false, or it would swallow the next
        // frame's result.
        dropNext_ = busy_;
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stop_ || job_.has_value(); });
            if (stop_) {
                return;
            }
            cv::Mat rgb = std::move(*job_);
            job_.reset();
            busy_ = true;
            // Unlocked while encoding, so that Submit, Take and Drop on the frame loop do not wait
            // for the JPEG.
            lock.unlock();
            std::string jpeg = Encode(rgb);
            lock.lock();
            busy_ = false;
            if (!dropNext_ && !job_) {
                result_ = std::move(jpeg);
            }
            // The mark covers one encoding only: a frame submitted after Drop is encoded next and
            // published as usual.
            dropNext_ = false;
        }
    }

    std::string Encode(const cv::Mat& rgb) const {
        // Scaled down to fit the service's limit, the frame's own way round.
        const bool portrait = rgb.rows > rgb.cols;
        // The limits swap for a portrait frame. With 1280 x 960, a frame 1080 wide and 1920 high
        // gets limits 960 and 1280, so the scale is min(1, 0.889, 0.667) = 0.667 and the picture
        // becomes 720 x 1280. The 1.0 keeps small frames from being enlarged.
        const double limitW = portrait ? maxHeight_ : maxWidth_;
        const double limitH = portrait ? maxWidth_ : maxHeight_;
        const double scale = std::min({1.0, limitW / rgb.cols, limitH / rgb.rows});
        cv::Mat bgr;
        // imencode expects its channels in BGR order; without the swap red and blue would change
        // places in the JPEG.
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
        if (scale < 1.0) {
            cv::Mat smaller;
            cv::resize(bgr, smaller, cv::Size(), scale, scale, cv::INTER_AREA);
            bgr = smaller;
        }
        std::vector<uchar> bytes;
        cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, quality_});
        return {bytes.begin(), bytes.end()};
    }

    const int maxWidth_;
    const int maxHeight_;
    const int quality_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<cv::Mat> job_;
    std::optional<std::string> result_;
    bool busy_ = false;
    bool dropNext_ = false;
    bool stop_ = false;
    std::thread thread_; // last: it runs once everything above exists
};

CloudRecognitionClient::CloudRecognitionClient(std::shared_ptr<VisionTrackerDriver> driver,
                                               CloudRecognitionOptions options)
    : driver_(std::move(driver)), options_(std::move(options)),
      store_(options_.storeFolder, options_.keptTargets),
      encoder_(std::make_unique<Encoder>(options_.maxFrameWidth, options_.maxFrameHeight,
                                         options_.jpegQuality)) {
    // Paths given to Url begin with a slash, so trailing ones are taken off the base to avoid a
    // double slash.
    while (!options_.serviceUrl.empty() && options_.serviceUrl.back() == '/') {
        options_.serviceUrl.pop_back();
    }
    if (!store_.targets().empty()) {
        Debug::Log("Cloud recognition: " + std::to_string(store_.targets().size()) +
                   " targets kept on the device");
        // The store has read its folder by now, so targets from earlier runs reach the tracker
        // before any request is made.
        driver_->SetTransientTargets(store_.Databases());
    }
}

// Defined here, where Encoder is a complete type, as the unique_ptr needs that to delete it.
CloudRecognitionClient::~CloudRecognitionClient() = default;

std::string CloudRecognitionClient::Url(const std::string& path) const {
    return options_.serviceUrl + path;
}

void CloudRecognitionClient::SetScanning(bool scanning) {
    scanning_ = scanning;
    // A fetch is left to finish: its target has already been recognised and is worth keeping even
    // if scanning has stopped.
    if (!scanning_ && (stage_ == Stage::Encoding || stage_ == Stage::Recognizing)) {
        Abandon(); // a search stopped: its answer is not wanted
    }
}

// Serves both stages: while encoding there is no request to reset, and while recognising the
// encoder holds nothing. nextAllowed_ is left alone, so switching scanning off and on does not get
// round the request rate.
void CloudRecognitionClient::Abandon() {
    encoder_->Drop();
    request_.reset(); // aborts the transfer
    stage_ = Stage::Idle;
}

void CloudRecognitionClient::Update(CloudRecognizer& scene) {
    // These two run in every stage, so kept targets get their objects and their last-seen times
    // even while a request is under way or scanning is off.
    TakeUpKeptTargets(scene);
    NoteSeen(scene);
    switch (stage_) {
    case Stage::Idle:
        if (scanning_ && driver_->TracksNothing() && Time::timeAsDouble() >= nextAllowed_) {
            StartRecognition();
        }
        break;
    case Stage::Encoding:
        // Empty until the encoder thread has finished; the stage then stays as it is and the next
        // Update asks again.
        if (auto jpeg = encoder_->Take()) {
            Trace::Emit("cloud_request",
                        {{"camera_frame", static_cast<std::int64_t>(lastSentFrame_)},
                         {"bytes", static_cast<std::int64_t>(jpeg->size())}});
            request_.emplace(
                WebRequest::Post(Url("/v1/cloud/recognize"), std::move(*jpeg), "image/jpeg"));
            request_->SetTimeout(options_.timeoutSeconds)
                .SetMaximumBodySize(options_.maxAnswerBytes)
                .Send();
            ++requestsSent_;
            stage_ = Stage::Recognizing;
        }
        break;
    case Stage::Recognizing:
        if (request_->isDone()) {
            OnRecognized();
        }
        break;
    case Stage::Fetching:
        if (request_->isDone()) {
            OnFetched();
        }
        break;
    }
}

void CloudRecognitionClient::StartRecognition() {
    const CameraFrame& frame = driver_->lastFrame();
    // Returning here leaves nextAllowed_ untouched, so an unusable or already sent frame does not
    // use up the interval and the next Update may try again.
    if (frame.pixels.empty() || frame.index == lastSentFrame_ ||
        frame.format != PixelFormat::RGB24) {
        return;
    }
    lastSentFrame_ = frame.index;
    // The interval counts from the start of encoding, not from the answer: 2 a second gives 0.5 s.
    // The floor of 0.1 turns zero or negative rates into one request per 10 s instead of dividing
    // by zero.
    nextAllowed_ = Time::timeAsDouble() + 1.0 / std::max(0.1, options_.requestsPerSecond);
    // Copying a cv::Mat shares its pixels, so the encoder thread gets a deep copy that does not
    // depend on the driver's frame.
    encoder_->Submit(frame.pixels.clone());
    stage_ = Stage::Encoding;
}

void CloudRecognitionClient::OnRecognized() {
    // Taken out of the member first, because a request for the target's database may be placed
    // there below.
    WebRequest request = std::move(*request_);
    request_.reset();
    stage_ = Stage::Idle;
    std::string name;
    std::string version;
    std::string problem;
    if (request.result() != WebRequestResult::Success) {
        problem = request.error();
        if (request.result() == WebRequestResult::ProtocolError) {
            try {
                const JsonValue error = Json::Parse(request.text());
                if (error.is_object() && error.contains("reason_en") &&
                    error["reason_en"].is_string()) {
                    problem += ": " + error["reason_en"].get<std::string>();
                }
            } catch (const JsonException&) {
            }
        }
    } else {
        try {
            const JsonValue answer = Json::Parse(request.text());
            // The conditional yields a temporary whichever side is chosen, and binding it to the
            // reference keeps it alive for the block.
            const JsonValue& target =
                answer.is_object() && answer.contains("target") ? answer["target"] : JsonValue();
            // A null target is a valid answer meaning that nothing was recognised: name stays
            // empty and the round ends without a warning.
            if (target.is_object()) {
                if (!target.contains("name") || !target["name"].is_string() ||
                    !target.contains("version") || !target["version"].is_string()) {
                    throw JsonException("a target without its name and version");
                }
                name = target["name"].get<std::string>();
                version = target["version"].get<std::string>();
            } else if (!target.is_null()) {
                throw JsonException("no target in the answer");
            }
        } catch (const JsonException& e) {
            problem = std::string("an answer that is not the service's: ") + e.what();
        }
    }
    // Emitted for failures too, then with an empty target and version.
    Trace::Emit("cloud_answer", {{"target", name},
                                 {"version", version},
                                 {"status", static_cast<std::int64_t>(request.responseCode())}});
    if (!problem.empty()) {
        Debug::LogWarning("Cloud recognition: " + problem);
        return;
    }
    if (name.empty()) {
        return;
    }
    const KeptCloudTarget* kept = store_.Find(name);
    if (kept && kept->version == version) {
        return; // the tracker has it already, or is taking it up
    }
    // Remembered for OnFetched, which runs on a later Update and needs both to store what arrives.
    answerName_ = name;
    answerVersion_ = version;
    request_.emplace(WebRequest::Get(Url("/v1/cloud/targets/" + WebForm::Escape(name))));
    request_->SetTimeout(options_.timeoutSeconds)
        .SetMaximumBodySize(options_.maxTargetBytes)
        .Send();
    stage_ = Stage::Fetching;
}

void CloudRecognitionClient::OnFetched() {
    WebRequest request = std::move(*request_);
    request_.reset();
    stage_ = Stage::Idle;
    if (request.result() != WebRequestResult::Success) {
        Debug::LogWarning("Cloud recognition: the target " + answerName_ +
                          " could not be fetched: " + request.error());
        return;
    }
    // The copy served is the one kept: its own version, should the picture have changed since.
    std::string version = answerVersion_;
    // An ETag is a quoted string: "v7" with its quotes has size 4, and substr(1, 2) leaves v7. A
    // weak tag begins with W and is passed over, so the answer's version stands.
    if (auto tag = request.GetResponseHeader("ETag");
        tag && tag->size() >= 2 && tag->front() == '"' && tag->back() == '"') {
        version = tag->substr(1, tag->size() - 2);
    }
    // Asked before Keep, after which the name would be found either way.
    const bool replacing = store_.Find(answerName_) != nullptr;
    std::vector<std::string> dropped;
    try {
        const auto bytes = request.data();
        dropped = store_.Keep(answerName_, version,
                              std::vector<std::uint8_t>(bytes.begin(), bytes.end()), WallSeconds());
    } catch (const TargetDatabaseError& e) {
        Debug::LogError(std::string("Cloud recognition: the target served is refused: ") +
                        e.what());
        return;
    }
    Trace::Emit("cloud_target_kept",
                {{"target", answerName_},
                 {"version", version},
                 {"replaced", replacing},
                 {"kept", static_cast<std::int64_t>(store_.targets().size())}});
    for (const std::string& name : dropped) {
        Trace::Emit("cloud_target_dropped", {{"target", name}, {"reason", "least recently seen"}});
        // No scene is at hand here, so the objects are disabled by TakeUpKeptTargets at the start
        // of the next Update.
        toDisable_.push_back(name);
    }
    driver_->SetTransientTargets(store_.Databases());
}

void CloudRecognitionClient::TakeUpKeptTargets(CloudRecognizer& scene) {
    // A dropped name has already left the store's list, so the loop below does not enable it
    // again.
    for (const std::string& name : toDisable_) {
        scene.DisableTarget(name);
    }
    toDisable_.clear();
    // A kept target gets its object once the tracker follows it, so it is never a scene target
    // the tracker does not know.
    for (const KeptCloudTarget& kept : store_.targets()) {
        if (!scene.FindTarget(kept.name) && driver_->database().Find(kept.name) >= 0) {
            // The store accepts only databases holding exactly one target, so index 0 is this one.
            const auto& record = kept.database->target(0);
            scene.EnableTarget(kept.name, static_cast<float>(record.widthMetres));
        }
    }
}

void CloudRecognitionClient::NoteSeen(CloudRecognizer& scene) {
    for (const KeptCloudTarget& kept : store_.targets()) {
        const TrackedTarget* target = scene.FindTarget(kept.name);
        const bool found = target && IsFoundStatus(target->CurrentStatus());
        // insert succeeds only when the target was not found at the last look, so the store
        // rewrites its index once per appearance and not on every frame.
        if (found && seen_.insert(kept.name).second) {
            store_.Seen(kept.name, WallSeconds());
            return; // the store re-sorted its list
        }
        if (!found) {
            seen_.erase(kept.name);
        }
    }
}

} // namespace lumora
