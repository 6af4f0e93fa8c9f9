#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "CloudService.h"

namespace httplib {
class Server;
}

namespace lumora::tools {

// A recognition front's query to a shard: the camera frame as the client sent it (the shard
// needs its pixels to verify a match) and the features the front found in it.
struct ShardQuery {
    std::string_view jpeg;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors; // one 32-byte row per key point
};

// The query's body: "LMQ1", the frame's length and bytes, the feature count, then per feature
// its x and y (32-bit floats) and its 32-byte descriptor; numbers little-endian.
std::string EncodeShardQuery(std::string_view jpeg, const std::vector<cv::KeyPoint>& keypoints,
                             const cv::Mat& descriptors);
// Reads a query; the reason in words when the body is not one. `query.jpeg` points into `body`.
std::optional<std::string> DecodeShardQuery(std::string_view body, ShardQuery& query);

// One recognition shard: a backend indexing some target sets, at its base URL.
struct CloudShard {
    std::vector<std::string> sets;
    std::string url; // http://HOST:PORT
};

struct CloudFrontOptions {
    std::vector<CloudShard> shards;
    // A shard that has not answered by then is left out of the answer and counted late.
    std::chrono::milliseconds deadline{400};
    CloudServiceOptions frames; // the limits a frame is checked against
    std::function<void(const std::string&)> log;
};

// How one shard has answered the front's queries so far.
struct CloudShardCounts {
    std::string url;
    std::vector<std::string> sets;
    long long asked = 0;
    long long answered = 0;
    long long down = 0;   // no connection, or the shard's service stopped
    long long late = 0;   // past the deadline
    long long failed = 0; // an answer that was not one
};

// The recognition front: serves the cloud recognition endpoints as one service does, over
// shards. A frame is checked and its features found once, then asked of every shard (or of the
// shards of the target sets the request names, `?sets=A,B`) in parallel with a deadline; the
// verified match with the most inliers wins. A shard down or late is left out of that answer and
// counted; the answer says how many shards were asked and how many answered, and when none did
// it is a 503 with the reason, never a "nothing found".
//
//   POST /v1/cloud/recognize[?sets=A,B]   as CloudService, plus "shards_asked", "shards_answered"
//   GET  /v1/cloud/targets/NAME           from the shard that has it
//   GET  /v1/cloud/shards                 every shard's counts
class CloudFront {
public:
    explicit CloudFront(CloudFrontOptions options);
    ~CloudFront();
    CloudFront(const CloudFront&) = delete;
    CloudFront& operator=(const CloudFront&) = delete;

    void Register(httplib::Server& server);
    std::vector<CloudShardCounts> Counts() const;

    // Reads "SET[,SET...]@http://HOST:PORT"; the reason in words when it is not one.
    static std::optional<std::string> ParseShard(const std::string& text, CloudShard& shard);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace lumora::tools
