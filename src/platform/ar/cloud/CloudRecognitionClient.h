#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ar/CloudRecognition.h"
#include "platform/ar/cloud/CloudTargetStore.h"
#include "platform/http/WebRequest.h"

namespace lumora {

class VisionTrackerDriver;

struct CloudRecognitionOptions {
    std::string serviceUrl;       // the service's address; /v1/cloud/... lies below it
    double requestsPerSecond = 2; // at most this many frames are sent
    int maxFrameWidth = 1280;     // frames are scaled down to fit, either way round
    int maxFrameHeight = 960;
    int jpegQuality = 80;
    double timeoutSeconds = 10;
    std::uint64_t maxAnswerBytes = 64 * 1024;       // a recognition's answer
    std::uint64_t maxTargetBytes = 8 * 1024 * 1024; // a target's own database
    std::string storeFolder;                        // where recognised targets are kept
    int keptTargets = 16;
};

// The viewer's cloud recognition service, against the backend's recognition endpoint. While
// scanning is on and the vision tracker follows nothing, it sends the latest camera frame (at
// most a few a second, one request at a time; the JPEG is made on a thread of its own and the
// request moves on with the frame loop, so no frame waits for it). On an answer naming a target
// it fetches the target's own database unless it keeps that version already, keeps it on the
// device, and hands every kept target to the vision tracker as a transient target; once the
// tracker has one, its target object is made from the scene's cloud template, and from then on
// the poster is found locally, with no network.
class CloudRecognitionClient : public ICloudRecognitionService {
public:
    CloudRecognitionClient(std::shared_ptr<VisionTrackerDriver> driver,
                           CloudRecognitionOptions options);
    ~CloudRecognitionClient() override;
    CloudRecognitionClient(const CloudRecognitionClient&) = delete;
    CloudRecognitionClient& operator=(const CloudRecognitionClient&) = delete;

    void SetScanning(bool scanning) override;
    bool IsScanning() const override { return scanning_; }
    void Update(CloudRecognizer& scene) override;

    const CloudTargetStore& store() const { return store_; }
    // A frame is being encoded, recognised or its target fetched.
    bool busy() const { return stage_ != Stage::Idle; }
    int requestsSent() const { return requestsSent_; }

private:
    class Encoder;
    enum class Stage { Idle, Encoding, Recognizing, Fetching };

    void TakeUpKeptTargets(CloudRecognizer& scene);
    void NoteSeen(CloudRecognizer& scene);
    void StartRecognition();
    void OnRecognized();
    void OnFetched();
    void Abandon();
    std::string Url(const std::string& path) const;

    std::shared_ptr<VisionTrackerDriver> driver_;
    CloudRecognitionOptions options_;
    CloudTargetStore store_;
    std::unique_ptr<Encoder> encoder_;
    bool scanning_ = false;
    Stage stage_ = Stage::Idle;
    double nextAllowed_ = 0;
    long long lastSentFrame_ = -1;
    int requestsSent_ = 0;
    std::optional<WebRequest> request_;
    std::string answerName_;
    std::string answerVersion_;
    std::set<std::string> seen_;         // kept targets found at the last look
    std::vector<std::string> toDisable_; // dropped targets whose objects go
};

} // namespace lumora
