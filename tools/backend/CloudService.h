#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
class Server;
}

namespace cv {
class Mat;
class KeyPoint;
} // namespace cv

namespace lumora {
class TargetDatabase;
}

namespace lumora::tools {

struct CloudServiceOptions {
    // The cloud targets, <content>/cloud: the pictures lying there are the target set "default",
    // each folder's pictures the set of the folder's name.
    std::string picturesDir;
    std::vector<std::string> sets; // the sets this service indexes; empty: every one there is
    // Set: the service answers with this database (made by `lumora-targets build`) instead of
    // indexing pictures, and reloads it when the file changes.
    std::string databaseFile;
    std::size_t maxFrameBytes = 1024 * 1024; // a camera frame's JPEG
    int maxFrameWidth = 1280;                // either way round
    int maxFrameHeight = 960;
    double rescanSeconds = 2.0; // how often the pictures are checked for changes
};

// A cloud target found in a camera frame.
struct CloudMatch {
    std::string name;
    std::string version; // changes whenever the target's picture or sidecar does
    double widthMetres = 0;
    int imageWidth = 0;
    int imageHeight = 0;
    // The target's corners in the frame's pixels: top left, top right, bottom right, bottom left.
    std::array<std::array<float, 2>, 4> corners{};
    int inliers = 0; // the matches its picture's homography explains: how sure the match is
};

// What the service made of one frame: a match, nothing, or a refusal with its HTTP status and
// the reason in words.
struct CloudAnswer {
    int status = 200;
    std::string reason;
    std::optional<CloudMatch> match;
};

// One target as the device follows it itself: its own target database and that copy's version.
struct CloudTargetData {
    std::vector<std::uint8_t> database;
    std::string version;
};

// The cloud recognition service of the development backend: a target database of the pictures
// in its folder (each with an optional sidecar, as the packaged targets have), built on start
// with the vision tracker's own database code and rebuilt off the request path when the
// pictures change. Recognition is stateless over a read-only index: every request takes the
// index of the moment and a recogniser of its own, so requests run side by side.
//
//   POST /v1/cloud/recognize      one camera frame (JPEG) -> the target found, or none
//   GET  /v1/cloud/targets/NAME   the target's own database, to track it on the device
class CloudService {
public:
    static constexpr const char* kRecognizePath = "/v1/cloud/recognize";
    // A recognition front's query: a frame with its features found already (CloudShards.h).
    static constexpr const char* kShardRecognizePath = "/v1/cloud/shard/recognize";
    // The body a shard's query may have: the frame and its features.
    static std::size_t ShardQueryLimit(const CloudServiceOptions& options);

    explicit CloudService(CloudServiceOptions options);
    ~CloudService();
    CloudService(const CloudService&) = delete;
    CloudService& operator=(const CloudService&) = delete;

    // Builds the index and starts watching the folder. A missing or empty folder is an empty
    // database; false (with a message on standard error) when the pictures cannot be indexed.
    bool Start();
    void Stop();
    void Register(httplib::Server& server);

    // The endpoint's work, in process: a frame's bytes to an answer.
    CloudAnswer Recognize(std::string_view jpeg);
    // A frame's checks and decoding alone: status 200 with `gray` filled, else the refusal.
    static CloudAnswer DecodeFrame(const CloudServiceOptions& options, std::string_view jpeg,
                                   cv::Mat& gray);
    // Recognition on a decoded frame whose features were found already (FrameFeatureExtractor).
    CloudAnswer RecognizeFeatures(const cv::Mat& gray, const std::vector<cv::KeyPoint>& keypoints,
                                  const cv::Mat& descriptors);
    // The answer's "target" member for a match.
    static std::string MatchJson(const CloudMatch& match);
    std::optional<CloudTargetData> TargetData(const std::string& name);

    // Switched off, the recognition endpoints answer 503 while the rest of the backend serves
    // on: a stopped recognition service.
    void SetAvailable(bool available);
    bool available() const;

    // The index of the moment (null while it is empty), for in-process peers of the endpoint.
    std::shared_ptr<const TargetDatabase> database() const;
    int targetCount() const;
    std::size_t indexMemoryBytes() const;
    // Times the index was built, the first included.
    int builds() const;

private:
    struct Index;
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace lumora::tools
