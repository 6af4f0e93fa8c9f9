/*
 * Tests recognition split over several backends: a front takes a camera frame over HTTP, asks the
 * shards that hold the wanted target sets and gives one answer. The fixture writes three pictures
 * into a temporary content folder and starts real backends on it, shards first, since the front is
 * given their URLs. Recognize sends a frame and Counts reads the front's tallies per shard, which
 * add up over the requests of a test. The last test needs no backend: it checks the binary query
 * that carries a frame and its features.
 */
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CloudService.h"
#include "CloudShards.h"
#include "DevBackend.h"
#include "EngineFixture.h"
#include "platform/ar/vision/PictureGenerator.h"
#include "platform/ar/vision/SyntheticCamera.h"
#include "platform/ar/vision/TargetRecognizer.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tools::DevBackend;
using tools::DevBackendOptions;

const cv::Size kPictureSize{480, 360};

// Gives the bytes of an upload: the picture as a still synthetic camera sees it, in one 960x720
// frame packed as JPEG. The recognizer thus gets a filmed and compressed view, not the pixels it
// indexed.
std::string FilmedFrame(const cv::Mat& picture) {
    SyntheticCameraOptions options;
    options.width = 960;
    options.height = 720;
    SyntheticCamera camera(options);
    camera.AddPicture("shown", picture, 0.3);
    camera.Show(0, CameraMotion::Still);
    CameraFrame frame;
    camera.Read(frame, PixelFormat::RGB24);
    cv::Mat bgr;
    // imencode takes its input as BGR while the camera was asked for RGB24; without this step red
    // and blue would change places in the JPEG.
    cv::cvtColor(frame.pixels, bgr, cv::COLOR_RGB2BGR);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85});
    return {jpeg.begin(), jpeg.end()};
}

// Three target sets in one content folder: "posters" and "menus" in folders of their own, and
// the pictures lying in cloud/ itself ("default").
class CloudShardsTest : public ::testing::Test {
protected:
    CloudShardsTest() {
        billboard = PictureGenerator::Picture(901, kPictureSize);
        menu = PictureGenerator::Picture(902, kPictureSize);
        cafe = PictureGenerator::Picture(903, kPictureSize);
        // This makes cloud/ as well, which the cafe picture needs: imwrite creates no folders and
        // only returns false when it cannot write.
        fs::create_directories(content.path() / "cloud/posters");
        fs::create_directories(content.path() / "cloud/menus");
        cv::imwrite((content.path() / "cloud/posters/billboard.png").string(), billboard);
        cv::imwrite((content.path() / "cloud/menus/menu.png").string(), menu);
        cv::imwrite((content.path() / "cloud/cafe.png").string(), cafe);
    }

    // A failed start marks the test as failed but does not end it, and the backend is returned all
    // the same. The log callback holds `this`, so a backend must not outlive the fixture; the
    // tests keep theirs in local variables, which go first.
    std::unique_ptr<DevBackend> Start(DevBackendOptions options) {
        options.contentDir = content.str();
        options.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            log.push_back(line);
        };
        auto backend = std::make_unique<DevBackend>(options);
        EXPECT_TRUE(backend->Start());
        return backend;
    }

    // An empty list means all sets, not none.
    std::unique_ptr<DevBackend> Shard(std::vector<std::string> sets) {
        DevBackendOptions options;
        options.cloudSets = std::move(sets);
        return Start(options);
    }

    // An entry of `shards` is the shard's sets, separated by commas, then "@" and its base URL.
    // The order of the entries is the order of the tallies that Counts returns.
    std::unique_ptr<DevBackend> Front(std::vector<std::string> shards, int deadlineMs = 2000) {
        DevBackendOptions options;
        options.cloudShards = std::move(shards);
        options.cloudDeadlineMs = deadlineMs;
        return Start(options);
    }

    // `status` is 0 when no HTTP response came at all, and the result is then null. A body that is
    // not JSON gives a discarded value instead of an exception, so the caller's check of the
    // status still gets to run.
    static json Recognize(DevBackend& front, const std::string& frame, int& status,
                          const std::string& query = "") {
        httplib::Client client(front.baseUrl());
        client.set_read_timeout(10s);
        auto res = client.Post("/v1/cloud/recognize" + query, frame, "image/jpeg");
        status = res ? res->status : 0;
        return res ? json::parse(res->body, nullptr, false) : json();
    }

    // Null when the front does not respond; its size is 0, so a check of the size fails before an
    // entry is touched.
    static json Counts(DevBackend& front) {
        httplib::Client client(front.baseUrl());
        auto res = client.Get("/v1/cloud/shards");
        return res ? json::parse(res->body).at("shards") : json();
    }

    TempDir content;
    cv::Mat billboard, menu, cafe;
    std::mutex logMutex;
    std::vector<std::string> log;
};

TEST_F(CloudShardsTest, EachShardIndexesItsOwnSetsAndOneBackendAllOfThem) {
    EXPECT_EQ(Shard({"posters"})->cloud().targetCount(), 1);
    EXPECT_EQ(Shard({"menus", "default"})->cloud().targetCount(), 2);
    EXPECT_EQ(Shard({})->cloud().targetCount(), 3) << "all sets: cloud/ and its folders";
    // The last name leads to a folder that exists, cloud/menus, and is refused all the same: a set
    // is named, not reached by a path.
    for (const char* bad : {"nope", "..", "posters/../menus"}) {
        DevBackendOptions options;
        options.contentDir = content.str();
        options.cloudSets = {bad};
        options.log = [](const std::string&) {};
        // Built directly, since the fixture's Start would report the refusal as a failure.
        DevBackend refused(options);
        EXPECT_FALSE(refused.Start()) << bad;
    }
    // A name in two sets would make the answer ambiguous: the index is refused.
    cv::imwrite((content.path() / "cloud/menus/billboard.png").string(), menu);
    DevBackendOptions options;
    options.contentDir = content.str();
    options.log = [](const std::string&) {};
    DevBackend ambiguous(options);
    EXPECT_FALSE(ambiguous.Start());
}

// The two shards split the three sets between them, so `asked` follows from the query: no query
// reaches both, "?sets=menus" only the second, and "?sets=menus,default" again only the second,
// once and not twice.
TEST_F(CloudShardsTest, TheFrontAsksEveryShardOnceAndAnswersWithTheMatch) {
    auto posters = Shard({"posters"});
    auto rest = Shard({"menus", "default"});
    auto front = Front({"posters@" + posters->baseUrl(), "menus,default@" + rest->baseUrl()});
    const struct {
        const cv::Mat* picture;
        std::string query;
        const char* name; // nullptr: nothing found
        int asked;
    } cases[] = {
        {&billboard, "", "billboard", 2},
        {&menu, "", "menu", 2},
        {&cafe, "", "cafe", 2},
        {&billboard, "?sets=menus", nullptr, 1},   // only the shard of the set named is asked
        {&menu, "?sets=menus,default", "menu", 1}, // both sets on one shard: asked once
        {&billboard, "?sets=posters,menus", "billboard", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "nothing") + " " + c.query);
        int status = 0;
        const json answer = Recognize(*front, FilmedFrame(*c.picture), status, c.query);
        ASSERT_EQ(status, 200) << answer;
        // Both shards are up, so the answers must equal the questions; a lower second number would
        // mean a shard failed or was late.
        EXPECT_EQ(answer.at("shards_asked"), c.asked);
        EXPECT_EQ(answer.at("shards_answered"), c.asked);
        if (c.name) {
            ASSERT_TRUE(answer.at("target").is_object()) << answer;
            EXPECT_EQ(answer["target"].at("name"), c.name);
            EXPECT_GE(answer["target"].at("inliers").get<int>(), 9);
            EXPECT_EQ(answer["target"].at("corners").size(), 4u);
        } else {
            // Nothing found is still status 200, with "target" present and null; at() would throw
            // if the key were left out.
            EXPECT_TRUE(answer.at("target").is_null()) << answer;
        }
    }
    int status = 0;
    const json unknown = Recognize(*front, FilmedFrame(menu), status, "?sets=nope");
    EXPECT_EQ(status, 400);
    EXPECT_NE(unknown.value("reason_en", "").find("nope"), std::string::npos) << unknown;
    // A frame the front refuses is asked of no shard.
    const json bad = Recognize(*front, "not a picture", status);
    EXPECT_EQ(status, 415) << bad;

    // A target's own database comes from the shard that holds it, as from that shard directly.
    httplib::Client client(front->baseUrl());
    httplib::Client direct(posters->baseUrl());
    auto viaFront = client.Get("/v1/cloud/targets/billboard");
    auto fromShard = direct.Get("/v1/cloud/targets/billboard");
    ASSERT_TRUE(viaFront && fromShard);
    EXPECT_EQ(viaFront->status, 200);
    // Compared as a bool, so that a mismatch does not print two binary databases.
    EXPECT_TRUE(viaFront->body == fromShard->body);
    EXPECT_EQ(viaFront->get_header_value("ETag"), fromShard->get_header_value("ETag"));
    EXPECT_EQ(client.Get("/v1/cloud/targets/nothing")->status, 404);
}

// Four requests go to three shards that fail one after another: the third is late from the start,
// the second is stopped after the first request, and the first is made unavailable before the
// last. The front keeps answering while one shard does.
TEST_F(CloudShardsTest, AShardDownOrLateIsLeftOutCountedAndSaid) {
    auto posters = Shard({"posters"});
    auto rest = Shard({"menus", "default"});
    // A shard that answers only after the front's deadline.
    httplib::Server slow;
    // The reply itself is a proper "nothing found"; only its 800 ms against the front's 300 ms
    // makes the shard fail.
    slow.Post(tools::CloudService::kShardRecognizePath,
              [](const httplib::Request&, httplib::Response& res) {
                  std::this_thread::sleep_for(800ms);
                  res.set_content(R"({"msg":"success","target":null})", "application/json");
              });
    // Binding comes before the thread starts, so the port is known and can be written into the
    // front's list.
    const int slowPort = slow.bind_to_any_port("127.0.0.1");
    std::thread slowThread([&slow] { slow.listen_after_bind(); });
    auto front = Front({"posters@" + posters->baseUrl(), "menus,default@" + rest->baseUrl(),
                        "late@http://127.0.0.1:" + std::to_string(slowPort)},
                       300);
    int status = 0;
    json answer = Recognize(*front, FilmedFrame(billboard), status);
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(answer.at("target").at("name"), "billboard");
    EXPECT_EQ(answer.at("shards_asked"), 3);
    EXPECT_EQ(answer.at("shards_answered"), 2) << "the late one is left out";

    rest->Stop();
    answer = Recognize(*front, FilmedFrame(billboard), status);
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(answer.at("target").at("name"), "billboard") << "found on the shard still up";
    EXPECT_EQ(answer.at("shards_answered"), 1);
    // The menu's shard is down, so the picture is not found although it is a target. Only the
    // count of 1 answer out of 3 tells this from a real miss.
    answer = Recognize(*front, FilmedFrame(menu), status);
    ASSERT_EQ(status, 200) << answer;
    EXPECT_TRUE(answer.at("target").is_null());
    EXPECT_EQ(answer.at("shards_answered"), 1) << "says that not every shard was asked";

    posters->cloud().SetAvailable(false); // a stopped service counts as down too
    answer = Recognize(*front, FilmedFrame(billboard), status);
    EXPECT_EQ(status, 503) << "no shard answered: an error, never a nothing-found";
    EXPECT_EQ(answer.at("shards_answered"), 0);
    EXPECT_NE(answer.value("reason_en", "").find("no recognition shard answered"),
              std::string::npos);

    const json counts = Counts(*front);
    ASSERT_EQ(counts.size(), 3u);
    // The first shard answered requests 1 to 3 and was down for the 4th. The second answered only
    // the 1st and was down for the other three. The slow one was late all 4 times. A request added
    // above changes these numbers.
    EXPECT_EQ(counts[0].at("asked"), 4);
    EXPECT_EQ(counts[0].at("answered"), 3);
    EXPECT_EQ(counts[0].at("down"), 1);
    EXPECT_EQ(counts[1].at("answered"), 1);
    EXPECT_EQ(counts[1].at("down"), 3);
    EXPECT_EQ(counts[2].at("late"), 4);
    {
        // The backends are still running and may write to the log through the same lock.
        std::lock_guard lock(logMutex);
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
            return line.find("did not answer in time") != std::string::npos;
        }));
    }
    // The thread sits in listen_after_bind until the server is stopped, so joining first would
    // wait forever.
    slow.stop();
    slowThread.join();
}

TEST(CloudShardQueryTest, FeaturesTravelWholeAndHostileQueriesAreRefused) {
    const cv::Mat picture = PictureGenerator::Picture(7, {320, 240});
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    FrameFeatureExtractor().Extract(picture, keypoints, descriptors);
    // Makes sure that the feature at index 10, compared below, exists.
    ASSERT_GT(keypoints.size(), 50u);
    const std::string jpeg = "\xFF\xD8\xFF pretend frame";
    const std::string body = tools::EncodeShardQuery(jpeg, keypoints, descriptors);
    tools::ShardQuery query;
    // The result converts to true when the query is refused, so false here means it was decoded.
    ASSERT_FALSE(tools::DecodeShardQuery(body, query));
    EXPECT_EQ(query.jpeg, jpeg);
    ASSERT_EQ(query.keypoints.size(), keypoints.size());
    EXPECT_EQ(query.keypoints[10].pt, keypoints[10].pt);
    // A Hamming distance of 0 means that not one bit of the descriptors changed.
    EXPECT_EQ(cv::norm(query.descriptors, descriptors, cv::NORM_HAMMING), 0);

    std::string nan = body;
    const float bad = std::nanf("");
    // The body starts with 8 bytes, the mark "LMQ1" and the frame's length, then the frame, then 4
    // bytes with the number of features. With the 17-byte frame used here the number sits at 25
    // and the first feature at 29, where the NaN goes.
    std::memcpy(nan.data() + 8 + jpeg.size() + 4, &bad, 4);
    // Keeps the body up to the number of features and puts 0x7FFFFFFF, low byte first, in its
    // place. No feature follows, so the number has to be checked against the bytes that are left.
    std::string huge = body.substr(0, 8 + jpeg.size()) + std::string("\xFF\xFF\xFF\x7F", 4);
    const std::pair<const char*, std::string> hostile[] = {
        {"empty", ""},
        {"another format", "GIF89a" + body},
        {"cut short", body.substr(0, body.size() - 7)},
        {"bytes after the end", body + "x"},
        {"a frame longer than the body", "LMQ1\xFF\xFF\xFF\x0F" + std::string(8, '\0')},
        {"two billion features", huge},
        {"a feature at no place", nan},
    };
    for (const auto& [what, bytes] : hostile) {
        tools::ShardQuery refused;
        EXPECT_TRUE(tools::DecodeShardQuery(bytes, refused)) << what;
    }
}

} // namespace
} // namespace lumora::test
