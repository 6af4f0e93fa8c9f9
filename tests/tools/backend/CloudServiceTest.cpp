/*
 * Checks picture recognition through the development backend's HTTP routes and also by direct
 * calls on the service. The fixture writes two generated pictures into a temporary folder and
 * starts a backend on it. The tests then send JPEG frames filmed by a synthetic camera and read
 * the JSON answers. The remaining cases cover refusals of bad input, download of a single target,
 * re-indexing when the folder changes, and switching the service off and on.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CloudService.h"
#include "DevBackend.h"
#include "EngineFixture.h"
#include "platform/ar/vision/PictureGenerator.h"
#include "platform/ar/vision/SyntheticCamera.h"
#include "platform/ar/vision/TargetDatabase.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;
using tools::CloudService;
using tools::DevBackend;
using tools::DevBackendOptions;

const cv::Size kPictureSize{480, 360};

// The frame a phone would send: the synthetic camera filming `picture`, as a JPEG.
std::string FilmedFrame(const cv::Mat& picture, bool show = true) {
    // The frame size is the pixel space of the returned corners, so the corner test's upper bound
    // of 960 depends on this width.
    SyntheticCameraOptions options;
    options.width = 960;
    options.height = 720;
    SyntheticCamera camera(options);
    camera.AddPicture("shown", picture, 0.3);
    // Without Show the picture is registered but not in view, which yields a frame whose answer
    // must have no target.
    if (show) {
        camera.Show(0, CameraMotion::Still);
    }
    CameraFrame frame;
    camera.Read(frame, PixelFormat::RGB24);
    // OpenCV's encoder takes BGR while the camera was read as RGB; without the swap red and blue
    // would trade places in the JPEG.
    cv::Mat bgr;
    cv::cvtColor(frame.pixels, bgr, cv::COLOR_RGB2BGR);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85});
    return {jpeg.begin(), jpeg.end()};
}

std::string Jpeg(const cv::Mat& image) {
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", image, jpeg);
    return {jpeg.begin(), jpeg.end()};
}

// The development backend with two cloud pictures, served on 127.0.0.1.
class CloudServiceTest : public ::testing::Test {
protected:
    // All files must be on disk before Start, because the first test expects both targets at once.
    // Only the billboard has a sidecar with a width. The unnamed ofstream closes at the end of its
    // statement, so the JSON is complete by then.
    CloudServiceTest() {
        fs::create_directories(content.path() / "cloud");
        billboard = PictureGenerator::Picture(901, kPictureSize);
        cv::imwrite((content.path() / "cloud/billboard.png").string(), billboard);
        std::ofstream(content.path() / "cloud/billboard.json") << R"({"width_m": 0.6})";
        cv::imwrite((content.path() / "cloud/menu.png").string(),
                    PictureGenerator::Picture(902, kPictureSize));
        options.contentDir = content.str();
        backend = std::make_unique<DevBackend>(options);
        // EXPECT and not ASSERT, since a fatal assertion returns from its function and a
        // constructor does not allow that.
        EXPECT_TRUE(backend->Start());
        client = std::make_unique<httplib::Client>(backend->baseUrl());
    }

    // The result converts to false when no HTTP answer arrived, so tests check it before they read
    // the status.
    httplib::Result Recognize(const std::string& body, const std::string& type = "image/jpeg") {
        return client->Post("/v1/cloud/recognize", body, type.c_str());
    }

    // Members are destroyed in reverse order: the client goes first, then the backend, and the
    // folder it serves goes last.
    TempDir content;
    DevBackendOptions options;
    cv::Mat billboard;
    std::unique_ptr<DevBackend> backend;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(CloudServiceTest, NamesTheTargetInAFrameWithItsSizeAndCorners) {
    ASSERT_EQ(backend->cloud().targetCount(), 2);
    auto result = Recognize(FilmedFrame(billboard));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    const auto answer = nlohmann::json::parse(result->body);
    const auto& target = answer.at("target");
    ASSERT_TRUE(target.is_object()) << result->body;
    EXPECT_EQ(target.at("name"), "billboard");
    EXPECT_DOUBLE_EQ(target.at("width_m").get<double>(), 0.6);
    // Width comes first here, the same order as in cv::Size.
    EXPECT_EQ(target.at("image_size"), nlohmann::json::array({480, 360}));
    EXPECT_EQ(target.at("version").get<std::string>().size(), 16u);
    // A still picture fills the middle of the frame: its corners lie inside, in order.
    const auto& corners = target.at("corners");
    ASSERT_EQ(corners.size(), 4u);
    EXPECT_LT(corners[0][0].get<float>(), corners[1][0].get<float>()) << "top left, top right";
    EXPECT_LT(corners[1][1].get<float>(), corners[2][1].get<float>()) << "then bottom right";
    for (const auto& c : corners) {
        EXPECT_GT(c[0].get<float>(), 0.0f);
        EXPECT_LT(c[0].get<float>(), 960.0f);
    }

    // A frame with no known picture is a normal outcome: status 200 with a null target, not an
    // error.
    auto empty = Recognize(FilmedFrame(billboard, false));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    EXPECT_TRUE(nlohmann::json::parse(empty->body).at("target").is_null()) << empty->body;
}

TEST_F(CloudServiceTest, BadFramesGetAClearRefusalAndTheServerServesOn) {
    const std::string good = FilmedFrame(billboard);
    std::string huge = good;
    // One byte over 1 MiB. The front is still a real JPEG, so the size alone is the reason for
    // refusal.
    huge.resize(1024 * 1024 + 1, '\0');
    struct Case {
        const char* name;
        std::string body;
        int status;
        const char* mentions;
    };
    const std::vector<Case> cases = {
        {"empty", "", 400, "empty request"},
        {"not an image", "hello, cloud", 415, "not a JPEG picture"},
        {"a PNG",
         [] {
             std::vector<uchar> png;
             cv::imencode(".png", cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)), png);
             return std::string(png.begin(), png.end());
         }(),
         415, "not a JPEG picture"},
        {"huge", huge, 413, "too large"},
        {"too many pixels", Jpeg(cv::Mat(1500, 2000, CV_8UC3, cv::Scalar(90, 90, 90))), 413,
         "2000x1500"},
        {"truncated", good.substr(0, good.size() / 2), 400, "damaged or cut short"},
        {"header only", good.substr(0, 20), 400, "JPEG"},
    };
    for (const Case& c : cases) {
        auto result = Recognize(c.body);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->status, c.status) << c.name << ": " << result->body;
        const auto error = nlohmann::json::parse(result->body);
        EXPECT_EQ(error.at("msg"), "error") << c.name;
        EXPECT_NE(error.at("reason_en").get<std::string>().find(c.mentions), std::string::npos)
            << c.name << ": " << result->body;
        // A fresh connection after each refusal: the server is still there.
        httplib::Client again(backend->baseUrl());
        auto next = again.Post("/v1/cloud/recognize", good, "image/jpeg");
        ASSERT_TRUE(next) << "after " << c.name;
        EXPECT_EQ(next->status, 200) << "after " << c.name;
    }
    // Sent in chunks without a stated length: refused before any of it is kept.
    std::size_t sent = 0;
    // A content provider without a length makes the client use chunked transfer, so the server
    // cannot judge the size from a Content-Length header.
    auto chunked = client->Post(
        "/v1/cloud/recognize",
        [&](std::size_t, httplib::DataSink& sink) {
            // Each call offers 64 KiB. After 128 calls sent equals 8 MiB, which is not yet over
            // the bound; the 129th call ends the body. A server that reads on would thus take
            // eight times the 1 MiB limit.
            const std::string chunk(64 * 1024, '\xff');
            sent += chunk.size();
            return sent > 8 * 1024 * 1024 ? (sink.done(), true)
                                          : sink.write(chunk.data(), chunk.size());
        },
        "image/jpeg");
    if (chunked) { // the server may close before the client has sent it all
        // Integer division keeps the first digit, so 413 gives 4 and other 4xx answers pass too.
        EXPECT_EQ(chunked->status / 100, 4) << chunked->body;
    }
    EXPECT_EQ(Recognize(good)->status, 200);
}

TEST_F(CloudServiceTest, OversizedFramesAreRefusedInProcessToo) {
    // This call bypasses HTTP, so the refusal has to come from the service itself and not from a
    // limit in the web server.
    const auto answer = backend->cloud().Recognize(std::string(1024 * 1024 + 1, '\xff'));
    EXPECT_EQ(answer.status, 413);
    EXPECT_NE(answer.reason.find("at most 1024 KB"), std::string::npos) << answer.reason;
}

TEST_F(CloudServiceTest, ServesEachTargetForTheDeviceToFollowItself) {
    auto result = client->Get("/v1/cloud/targets/billboard");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/octet-stream");
    const TargetDatabase one = TargetDatabase::FromBytes(
        std::vector<uint8_t>(result->body.begin(), result->body.end()), "the answer");
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one.target(0).name, "billboard");
    EXPECT_DOUBLE_EQ(one.target(0).widthMetres, 0.6);
    // The ETag is the recognition answer's version in quotes, which lets a downloaded target be
    // matched with a later answer.
    const auto recognized = nlohmann::json::parse(Recognize(FilmedFrame(billboard))->body);
    EXPECT_EQ(result->get_header_value("ETag"),
              "\"" + recognized["target"]["version"].get<std::string>() + "\"");

    // The last two paths hide a slash and two dots behind percent codes. Once decoded they must
    // still count as unknown names and not lead out of the folder.
    for (const char* path : {"/v1/cloud/targets/nothing", "/v1/cloud/targets/..%2Fversion.json",
                             "/v1/cloud/targets/%2E%2E"}) {
        auto missing = client->Get(path);
        ASSERT_TRUE(missing) << path;
        EXPECT_EQ(missing->status, 404) << path << ": " << missing->body;
    }
}

TEST_F(CloudServiceTest, PicturesThatChangeAreIndexedAgain) {
    // A second service watches the same folder with a short rescan interval; the fixture's backend
    // plays no part in this test.
    tools::CloudServiceOptions watched;
    watched.picturesDir = (content.path() / "cloud").string();
    watched.rescanSeconds = 0.05;
    CloudService service(watched);
    ASSERT_TRUE(service.Start());
    const auto before = service.Recognize(FilmedFrame(billboard));
    ASSERT_TRUE(before.match);
    const std::string oldVersion = before.match->version;

    const cv::Mat poster = PictureGenerator::Picture(903, kPictureSize);
    cv::imwrite((content.path() / "cloud/poster.png").string(), poster);
    std::ofstream(content.path() / "cloud/billboard.json") << R"({"width_m": 0.8})";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polling ends as soon as billboard, menu and poster are all indexed; the 60 s deadline only
    // bounds a failing run.
    while (service.targetCount() != 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(service.targetCount(), 3);
    // One build for the first pictures and one that takes in the new poster and the changed
    // sidecar together.
    EXPECT_EQ(service.builds(), 2);
    const auto found = service.Recognize(FilmedFrame(poster));
    ASSERT_TRUE(found.match);
    EXPECT_EQ(found.match->name, "poster");
    const auto after = service.Recognize(FilmedFrame(billboard));
    ASSERT_TRUE(after.match);
    // The billboard's pixels are unchanged, so the version must depend on the sidecar's contents
    // as well.
    EXPECT_NE(after.match->version, oldVersion) << "its sidecar changed";
    EXPECT_DOUBLE_EQ(after.match->widthMetres, 0.8);
}

TEST_F(CloudServiceTest, StoppedServiceAnswersUnavailableWhileTheRestServesOn) {
    // Both cloud routes must answer 503 while another route still gives 200, and switching back
    // needs no restart.
    backend->cloud().SetAvailable(false);
    auto result = Recognize(FilmedFrame(billboard));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 503);
    EXPECT_EQ(client->Get("/v1/cloud/targets/billboard")->status, 503);
    EXPECT_EQ(client->Get("/connectivity")->status, 200);
    backend->cloud().SetAvailable(true);
    EXPECT_EQ(Recognize(FilmedFrame(billboard))->status, 200);
}

} // namespace
} // namespace lumora::test
