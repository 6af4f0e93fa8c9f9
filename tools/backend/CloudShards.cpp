/*
 * Puts several recognition shards behind the recognition endpoints of a single service. A camera
 * frame is decoded and its features extracted once, then packed into a binary query that goes to
 * the chosen shards in parallel; the target with the most inliers becomes the answer. A request
 * for a target's own database goes to all shards, and the first in shard order to have it supplies
 * the reply. The handlers share one state object holding the options, the per-shard counters and a
 * pool of curl multi handles. Shards that are down, late or unusable are left out, so an answer
 * can rest on part of them and says how many were asked and how many answered.
 */
#include "CloudShards.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/ar/vision/TargetRecognizer.h"

namespace lumora::tools {
namespace {

using Json = nlohmann::json;

// Four bytes without a closing zero, so they have to be copied and compared with an explicit
// length, not as a C string.
constexpr char kMagic[4] = {'L', 'M', 'Q', '1'};
constexpr std::size_t kMaxFeatures = 20000;
// One feature on the wire: x and y as 32-bit floats, then the 32 bytes of its descriptor, 40 bytes
// together.
constexpr std::size_t kFeatureBytes = 4 + 4 + 32;
constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;

// Lowest byte first whatever the machine's own order, so 300 (0x12C) is written as 2C 01 00 00.
// GetU32 reads the same order back.
void PutU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// The float's bit pattern is copied into an integer of the same size, so the value survives the
// trip exactly and shares the integers' byte order.
void PutFloat(std::string& out, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(out, bits);
}

// Reads four bytes without a bounds check; the caller has to know they are there.
std::uint32_t GetU32(const char* at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        // The step through unsigned char matters: where char is signed, a byte of 0x80 or more
        // would widen to a negative number and set all the higher bits.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    }
    return value;
}

float GetFloat(const char* at) {
    const std::uint32_t bits = GetU32(at);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string ErrorBody(const std::string& reason) {
    // The reason can carry text taken from the request, such as a set or target name. With the
    // replace handler, invalid UTF-8 in it becomes a replacement character; the default handler
    // would throw.
    return Json{{"msg", "error"}, {"reason_en", reason}}.dump(-1, ' ', false,
                                                              Json::error_handler_t::replace);
}

bool IsSetName(const std::string& name) {
    // The name has to work as a single folder name: no separators, and neither of the two special
    // entries "." and "..", which the character test alone would let through.
    return !name.empty() && name.size() <= 100 &&
           std::all_of(name.begin(), name.end(),
                       [](unsigned char c) {
                           return std::isalnum(c) || c == '-' || c == '_' || c == '.';
                       }) &&
           name != "." && name != "..";
}

std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Empty parts are dropped: "a,,b" gives a at 0 to 1, nothing at 2, and b at 3 to 4. The last
    // part ends at the text's size, which moves start one past it and ends the loop; an empty text
    // gives no parts.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start) {
            parts.push_back(text.substr(start, comma - start));
        }
        start = comma + 1;
    }
    return parts;
}

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const std::size_t n = size * count;
    // Checked before appending, so the body stays within the limit. Returning fewer bytes than
    // were handed over makes curl abort the transfer with a write error, which Ask files under
    // Failed.
    if (body->size() + n > kMaxReplyBytes) {
        return 0; // a reply this large is not one: the transfer fails
    }
    body->append(data, n);
    return n;
}

// Curl hands over one header line at a time, line ending included and without a closing zero,
// hence the copy with an explicit length. Header names are compared without regard to case, and a
// later ETag replaces an earlier one.
size_t KeepEtag(char* data, size_t size, size_t count, void* user) {
    const std::string line(data, size * count);
    if (line.size() > 5 && strncasecmp(line.c_str(), "etag:", 5) == 0) {
        std::string value = line.substr(5);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        *static_cast<std::string*>(user) = value;
    }
    // The full size is reported for headers that are ignored too, since any other number would
    // make curl fail the transfer.
    return size * count;
}

} // namespace

// Layout: the four magic bytes, the JPEG's length, the JPEG, the feature count, then 40 bytes a
// feature. A 100-byte JPEG with 2 features makes 4 + 4 + 100 + 4 + 80 = 192 bytes.
// DecodeShardQuery is the counterpart, so both have to change together.
std::string EncodeShardQuery(std::string_view jpeg, const std::vector<cv::KeyPoint>& keypoints,
                             const cv::Mat& descriptors) {
    // Keypoint i belongs to descriptor row i, so the shorter of the two lists decides how many
    // pairs are sent.
    const std::size_t count =
        std::min<std::size_t>(keypoints.size(), static_cast<std::size_t>(descriptors.rows));
    std::string out(kMagic, sizeof kMagic);
    out.reserve(16 + jpeg.size() + count * kFeatureBytes);
    PutU32(out, static_cast<std::uint32_t>(jpeg.size()));
    out.append(jpeg);
    PutU32(out, static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        PutFloat(out, keypoints[i].pt.x);
        PutFloat(out, keypoints[i].pt.y);
        out.append(
            reinterpret_cast<const char*>(descriptors.ptr<std::uint8_t>(static_cast<int>(i))), 32);
    }
    return out;
}

// Returns the reason for a refusal, or nothing when the query is good. The query is filled while
// the body is being checked, so after a refusal its contents may be partial and are not to be
// used.
std::optional<std::string> DecodeShardQuery(std::string_view body, ShardQuery& query) {
    // 12 bytes is the smallest body: magic, JPEG length and feature count, with no JPEG and no
    // features.
    if (body.size() < 12 || std::memcmp(body.data(), kMagic, sizeof kMagic) != 0) {
        return "not a recognition query: the body starts with LMQ1";
    }
    const std::size_t jpegBytes = GetU32(body.data() + 4);
    // Subtracting from the size, already known to be at least 12, cannot wrap, whereas adding to a
    // length read from the body could on a 32-bit size. Passing this also guarantees that the
    // feature count's four bytes lie within the body.
    if (jpegBytes > body.size() - 12) {
        return "the query's frame is cut short";
    }
    query.jpeg = body.substr(8, jpegBytes);
    const std::size_t at = 8 + jpegBytes;
    const std::size_t count = GetU32(body.data() + at);
    // The limit comes before the multiplication and the allocations below, so a huge count in a
    // small body costs nothing.
    if (count > kMaxFeatures) {
        return "the query has " + std::to_string(count) + " features; at most " +
               std::to_string(kMaxFeatures) + " are taken";
    }
    // The size has to match exactly, which is what lets the loop read without further checks. For
    // the 192-byte example, at is 108 and 192 - 108 - 4 = 80 = 2 * 40.
    if (body.size() - at - 4 != count * kFeatureBytes) {
        return "the query's features are cut short or followed by other bytes";
    }
    query.keypoints.resize(count);
    query.descriptors.create(static_cast<int>(count), 32, CV_8UC1);
    const char* feature = body.data() + at + 4;
    for (std::size_t i = 0; i < count; ++i, feature += kFeatureBytes) {
        const float x = GetFloat(feature);
        const float y = GetFloat(feature + 4);
        // Any bit pattern can arrive as a float, NaN and infinity among them, so the coordinates
        // are tested before they become a keypoint.
        if (!std::isfinite(x) || !std::isfinite(y)) {
            return "a feature of the query lies at no finite place";
        }
        // Only the position travels in the query; the keypoint's size is set to the same 31 for
        // each feature, and its other fields keep OpenCV's defaults.
        query.keypoints[i] = cv::KeyPoint(x, y, 31.0f);
        std::memcpy(query.descriptors.ptr<std::uint8_t>(static_cast<int>(i)), feature + 8, 32);
    }
    return std::nullopt;
}

// Options and counters are set up by the constructor and their layout stays fixed afterwards, so
// request threads read them without a lock. The counters are atomics, and the handle pool has its
// own mutex.
struct CloudFront::State {
    CloudFrontOptions options;

    struct Counters {
        std::atomic<long long> asked{0}, answered{0}, down{0}, late{0}, failed{0};
        std::atomic<bool> missing{false}; // its last query went unanswered, for the log
    };
    // Entry i belongs to options.shards[i]. The counters sit behind pointers because atomics can
    // be neither copied nor moved, which a growing vector would need.
    std::vector<std::unique_ptr<Counters>> counters;

    // Multi handles keep their connections to the shards between queries.
    std::mutex poolMutex;
    std::vector<CURLM*> idle;

    ~State() {
        for (CURLM* multi : idle) {
            curl_multi_cleanup(multi);
        }
    }

    // Reached from request handlers, so a log function given in the options has to cope with calls
    // from several threads at once.
    void Log(const std::string& line) const {
        if (options.log) {
            options.log(line);
        } else {
            std::cerr << "lumora-backend: " << line << "\n";
        }
    }

    // The handle given back last goes out first, as its connections are the likeliest to be still
    // open. While it is lent out it is off the list, so two queries do not share one; the pool
    // grows to the largest number of queries that ran at once.
    CURLM* Borrow() {
        {
            std::lock_guard lock(poolMutex);
            if (!idle.empty()) {
                CURLM* multi = idle.back();
                idle.pop_back();
                return multi;
            }
        }
        return curl_multi_init();
    }
    // The handle must have no transfers left attached, as the next query may take it at once.
    void GiveBack(CURLM* multi) {
        std::lock_guard lock(poolMutex);
        idle.push_back(multi);
    }

    enum class Outcome { Answered, Down, Late, Failed };
    struct Reply {
        Outcome outcome = Outcome::Failed;
        long status = 0;
        std::string body;
        std::string etag;
    };

    // Asks `shards` (indexes) at once; every reply is in by the deadline.
    std::vector<Reply> Ask(const std::vector<int>& shards, const std::string& path,
                           const std::string* postBody) {
        // Sized once and not grown again: curl keeps pointers into these elements for the body,
        // the ETag and the private data until the transfers end.
        std::vector<Reply> replies(shards.size());
        std::vector<CURL*> easies(shards.size(), nullptr);
        CURLM* multi = Borrow();
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
        // An empty Expect header stops curl from asking for a "100 Continue" before a large body,
        // a wait that would eat into the deadline.
        headers = curl_slist_append(headers, "Expect:");
        // Curl takes a timeout of 0 as none at all, so anything below a millisecond is raised to
        // 1.
        const long deadline = static_cast<long>(std::max<long long>(1, options.deadline.count()));
        for (std::size_t i = 0; i < shards.size(); ++i) {
            CURL* easy = curl_easy_init();
            easies[i] = easy;
            const std::string url = options.shards[shards[i]].url + path;
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            // Keeps curl from using signals for its timeouts, which does not go well with several
            // threads.
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, deadline);
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, AppendBody);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &replies[i].body);
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, KeepEtag);
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, &replies[i].etag);
            curl_easy_setopt(easy, CURLOPT_PRIVATE, &replies[i]);
            if (postBody) {
                curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
                // Curl does not copy this body, so the caller's string has to outlive the call's
                // transfers. The size is given explicitly because the binary query can contain
                // zero bytes.
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, postBody->data());
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(postBody->size()));
            }
            curl_multi_add_handle(multi, easy);
        }
        int running = 0;
        // Drives all transfers from this one thread. The loop ends because each transfer has its
        // own timeout; the poll wakes on network activity, or after 50 ms at the latest.
        do {
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                break;
            }
            if (running > 0) {
                curl_multi_poll(multi, nullptr, 0, 50, nullptr);
            }
        } while (running > 0);
        int left = 0;
        // Results are collected before the handles are removed below, since removal discards their
        // messages. A transfer with no message here, as after a failed perform, keeps the default
        // outcome Failed.
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            Reply* reply = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &reply);
            const CURLcode result = message->data.result;
            if (result == CURLE_OK) {
                curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &reply->status);
                // A 503 is how a shard says its recognition is switched off, so it counts as down
                // like a refused connection. Any other status is an answer, and the caller judges
                // whether it is of use.
                reply->outcome = reply->status == 503 ? Outcome::Down : Outcome::Answered;
            } else if (result == CURLE_OPERATION_TIMEDOUT) {
                reply->outcome = Outcome::Late;
            } else if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
                       result == CURLE_GOT_NOTHING || result == CURLE_SEND_ERROR ||
                       result == CURLE_RECV_ERROR) {
                reply->outcome = Outcome::Down;
            } else {
                reply->outcome = Outcome::Failed;
            }
        }
        // Curl wants an easy handle taken off its multi handle before it is cleaned up. The header
        // list is freed after that, because the transfers were still using it.
        for (CURL* easy : easies) {
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headers);
        GiveBack(multi);
        return replies;
    }

    // Counts each reply of a query and logs a shard that stops or starts answering.
    void Count(const std::vector<int>& shards, const std::vector<Reply>& replies,
               const std::vector<bool>& usable) {
        for (std::size_t i = 0; i < shards.size(); ++i) {
            Counters& c = *counters[shards[i]];
            ++c.asked;
            const char* missing = nullptr;
            switch (replies[i].outcome) {
            case Outcome::Answered:
                // An answer can arrive and still not be usable, for instance with status 400 or
                // with a body that is not the expected JSON; it then counts as failed.
                if (usable[i]) {
                    ++c.answered;
                } else {
                    ++c.failed;
                    missing = "gave no usable answer";
                }
                break;
            case Outcome::Down:
                ++c.down;
                missing = "is down";
                break;
            case Outcome::Late:
                ++c.late;
                missing = "did not answer in time";
                break;
            case Outcome::Failed:
                ++c.failed;
                missing = "gave no usable answer";
                break;
            }
            // Setting the flag and reading its old value in one step means that of several queries
            // finding the same change at once, one logs it. Down, down, answered gives two lines:
            // one for the first miss and one for the return.
            const bool was = c.missing.exchange(missing != nullptr);
            if (missing && !was) {
                Log("recognition shard " + options.shards[shards[i]].url + " " + missing +
                    "; it is left out of the answers");
            } else if (!missing && was) {
                Log("recognition shard " + options.shards[shards[i]].url + " answers again");
            }
        }
    }

    // The shards of the sets named (every shard when none is): the reason when a set is unknown.
    std::optional<std::string> Choose(const std::string& sets, std::vector<int>& chosen) const {
        if (sets.empty()) {
            for (std::size_t i = 0; i < options.shards.size(); ++i) {
                chosen.push_back(static_cast<int>(i));
            }
            return std::nullopt;
        }
        // A set keeps a shard from being asked twice and puts the shards in index order. With
        // shard 0 holding a and b, and shard 1 holding b, "a,b" picks 0 and 1 once each. A target
        // set may lie on several shards, and then all of them are asked.
        std::set<int> picked;
        for (const std::string& set : SplitCommas(sets)) {
            bool known = false;
            for (std::size_t i = 0; i < options.shards.size(); ++i) {
                const auto& names = options.shards[i].sets;
                if (std::find(names.begin(), names.end(), set) != names.end()) {
                    picked.insert(static_cast<int>(i));
                    known = true;
                }
            }
            if (!known) {
                return "no target set named " + set;
            }
        }
        chosen.assign(picked.begin(), picked.end());
        return std::nullopt;
    }

    void HandleRecognize(const httplib::Request& req, httplib::Response& res) {
        std::vector<int> chosen;
        // A missing parameter reads as empty and so means all shards. Set names are checked first,
        // so an unknown one is refused before any work on the picture.
        if (const auto error = Choose(req.get_param_value("sets"), chosen)) {
            res.status = 400;
            res.set_content(ErrorBody(*error), "application/json");
            return;
        }
        cv::Mat gray;
        const CloudAnswer frame = CloudService::DecodeFrame(options.frames, req.body, gray);
        if (frame.status != 200) {
            res.status = frame.status;
            res.set_content(ErrorBody(frame.reason), "application/json");
            return;
        }
        // One extractor per server thread: it is reused from frame to frame without requests
        // sharing it.
        thread_local FrameFeatureExtractor extractor;
        std::vector<cv::KeyPoint> keypoints;
        cv::Mat descriptors;
        extractor.Extract(gray, keypoints, descriptors);
        const std::string query = EncodeShardQuery(req.body, keypoints, descriptors);
        const auto replies = Ask(chosen, CloudService::kShardRecognizePath, &query);

        std::vector<bool> usable(replies.size(), false);
        Json best = nullptr;
        // Below any real count, so even a match with 0 inliers beats having none.
        int bestInliers = -1;
        int answered = 0;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            if (replies[i].outcome != Outcome::Answered || replies[i].status != 200) {
                continue;
            }
            // With exceptions off, a malformed body gives a discarded value, which is not an
            // object and is skipped just below.
            const Json reply = Json::parse(replies[i].body, nullptr, false);
            if (!reply.is_object() || reply.value("msg", "") != "success" ||
                !reply.contains("target")) {
                continue;
            }
            const Json& target = reply["target"];
            // A null target is a full answer, meaning the shard looked and found nothing. A target
            // without a whole-number inlier count cannot be ranked, so that reply is passed over.
            if (!target.is_null() && !(target.is_object() && target.contains("inliers") &&
                                       target["inliers"].is_number_integer())) {
                continue;
            }
            usable[i] = true;
            ++answered;
            // Strictly greater, so on a tie the shard with the lower index keeps its match: 40,
            // 55, 55 picks the second reply.
            if (target.is_object() && target["inliers"].get<int>() > bestInliers) {
                bestInliers = target["inliers"].get<int>();
                best = target;
            }
        }
        Count(chosen, replies, usable);
        const int asked = static_cast<int>(chosen.size());
        // Finding nothing and hearing nothing are kept apart: one usable reply is enough for a
        // success, even with a null target, while none gives 503. When no shard was asked, the
        // answer is a success with a null target.
        if (answered == 0 && asked > 0) {
            res.status = 503;
            res.set_content(Json{{"msg", "error"},
                                 {"reason_en", "no recognition shard answered (" +
                                                   std::to_string(asked) + " asked)"},
                                 {"shards_asked", asked},
                                 {"shards_answered", 0}}
                                .dump(),
                            "application/json");
            return;
        }
        res.set_content(Json{{"msg", "success"},
                             {"target", best},
                             {"shards_asked", asked},
                             {"shards_answered", answered}}
                            .dump(-1, ' ', false, Json::error_handler_t::replace),
                        "application/json");
    }

    void HandleTarget(const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        std::vector<int> all;
        Choose("", all);
        // The name is escaped again for the shard's address, so that characters such as a space or
        // a question mark stay part of the name.
        char* escaped = curl_easy_escape(nullptr, name.data(), static_cast<int>(name.size()));
        const std::string path = "/v1/cloud/targets/" + std::string(escaped ? escaped : "");
        curl_free(escaped);
        const auto replies = Ask(all, path, nullptr);
        bool unanswered = false;
        for (const Reply& reply : replies) {
            if (reply.outcome == Outcome::Answered && reply.status == 200) {
                if (!reply.etag.empty()) {
                    res.set_header("ETag", reply.etag);
                }
                res.set_content(reply.body, "application/octet-stream");
                return;
            }
            // Only a 404 is a shard's word that it lacks the target; any other outcome leaves the
            // question open. If shard 0 says 404 and shard 1 is late, the reply is 503, as shard 1
            // may have the target.
            unanswered |= !(reply.outcome == Outcome::Answered && reply.status == 404);
        }
        res.status = unanswered ? 503 : 404;
        res.set_content(ErrorBody(unanswered ? "no shard that answered has a cloud target named " +
                                                   name + ", and some did not answer"
                                             : "no cloud target named " + name),
                        "application/json");
    }
};

CloudFront::CloudFront(CloudFrontOptions options) : state_(std::make_shared<State>()) {
    static std::once_flag once;
    // Curl's global setup has to come before its other calls and is not meant to be repeated, so
    // it runs once per process however many fronts are made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    state_->options = std::move(options);
    for (std::size_t i = 0; i < state_->options.shards.size(); ++i) {
        state_->counters.push_back(std::make_unique<State::Counters>());
    }
}

// Gives up this object's share of the state; handlers registered with a server may still hold
// theirs.
CloudFront::~CloudFront() = default;

// Returns the reason for a refusal, or nothing on success. The shard is filled before the checks,
// so it is to be used only on success. The text splits at the first @, and any later one stays in
// the address.
std::optional<std::string> CloudFront::ParseShard(const std::string& text, CloudShard& shard) {
    const std::size_t at = text.find('@');
    if (at == std::string::npos) {
        return "a shard is SET[,SET...]@http://HOST:PORT, not " + text;
    }
    shard.sets = SplitCommas(text.substr(0, at));
    shard.url = text.substr(at + 1);
    // Request paths begin with a slash of their own, so those at the end of the address are
    // dropped to avoid a double one.
    while (!shard.url.empty() && shard.url.back() == '/') {
        shard.url.pop_back();
    }
    if (shard.sets.empty()) {
        return "the shard " + text + " names no target set";
    }
    for (const std::string& set : shard.sets) {
        if (!IsSetName(set)) {
            return "a target set is a folder name (letters, digits, - _ .), not " + set;
        }
    }
    if (shard.url.rfind("http://", 0) != 0 && shard.url.rfind("https://", 0) != 0) {
        return "the shard " + text + " has no http(s) address";
    }
    return std::nullopt;
}

void CloudFront::Register(httplib::Server& server) {
    std::shared_ptr<State> state = state_;
    server.Post(CloudService::kRecognizePath,
                [state](const httplib::Request& req, httplib::Response& res) {
                    state->HandleRecognize(req, res);
                });
    server.Get(R"(/v1/cloud/targets/([^/]+))",
               [state](const httplib::Request& req, httplib::Response& res) {
                   state->HandleTarget(req, res);
               });
    // Unlike the two handlers above, which share ownership of the state, this one goes through the
    // front itself, so the front has to exist for as long as the server can call it.
    server.Get("/v1/cloud/shards", [this](const httplib::Request&, httplib::Response& res) {
        Json shards = Json::array();
        for (const CloudShardCounts& c : Counts()) {
            shards.push_back({{"url", c.url},
                              {"sets", c.sets},
                              {"asked", c.asked},
                              {"answered", c.answered},
                              {"down", c.down},
                              {"late", c.late},
                              {"failed", c.failed}});
        }
        res.set_content(Json{{"msg", "success"}, {"shards", shards}}.dump(), "application/json");
    });
}

std::vector<CloudShardCounts> CloudFront::Counts() const {
    std::vector<CloudShardCounts> counts;
    for (std::size_t i = 0; i < state_->options.shards.size(); ++i) {
        // Each counter is read on its own, not as one snapshot: with queries under way, asked can
        // be ahead of the sum of the other four.
        const State::Counters& c = *state_->counters[i];
        counts.push_back({state_->options.shards[i].url, state_->options.shards[i].sets, c.asked,
                          c.answered, c.down, c.late, c.failed});
    }
    return counts;
}

} // namespace lumora::tools
