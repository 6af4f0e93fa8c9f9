#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <httplib.h>

#include "DevBackend.h"
#include "EngineFixture.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;
using tools::DevBackend;
using tools::DevBackendOptions;

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class DevBackendTest : public ::testing::Test {
protected:
    DevBackendTest() {
        Write(content.path() / "version.json", R"({"version": 3, "status": "ok"})");
        Write(content.path() / "markers/online/poster.json",
              R"({"msg": "success", "marker_data": {"id": 7, "video": "{{base}}/files/a.mp4"}})");
        Write(content.path() / "markers/offline/OFF1.json", R"({"msg": "success"})");
        Write(content.path() / "files/a.mp4", std::string(1000, 'x'));
        Write(content.path() / "secret.json", R"({"msg": "success", "secret": true})");
        options.contentDir = content.str();
        options.databasePath = (db.path() / "backend.sqlite").string();
    }

    httplib::Result PostLog(httplib::Client& client, const std::string& path,
                            const std::string& idField, const std::string& id) {
        httplib::Params form{{idField, id},
                             {"uid", "3/7/2026 2:05:09 PM"},
                             {"platform", "Android"},
                             {"activity", "scanning"},
                             {"other", "Test Phone"}};
        return client.Post(path.c_str(), form);
    }

    TempDir content;
    TempDir db;
    DevBackendOptions options;
};

TEST_F(DevBackendTest, AnswersLogPostsWithRecordsAndStoresThem) {
    DevBackend backend(options);
    ASSERT_TRUE(backend.Start());
    httplib::Client client(backend.baseUrl());
    auto online = PostLog(client, "/v2/api/mobile_add_log_by_marker", "target_id", "poster");
    ASSERT_TRUE(online);
    EXPECT_EQ(online->status, 200);
    EXPECT_NE(online->body.find("\"" + backend.baseUrl() + "/files/a.mp4\""), std::string::npos)
        << "{{base}} becomes the server's own address";
    auto offline =
        PostLog(client, "/v2/api/mobile_add_log_by_marker_offline", "offline_code", "OFF1");
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->body, R"({"msg": "success"})");

    const auto posts = backend.Posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].endpoint, "online");
    EXPECT_EQ(posts[0].markerId, "poster");
    EXPECT_EQ(posts[0].uid, "3/7/2026 2:05:09 PM");
    EXPECT_EQ(posts[0].activity, "scanning");
    EXPECT_EQ(posts[0].other, "Test Phone");
    EXPECT_EQ(posts[1].endpoint, "offline");
    backend.Stop();
    // The log is in the SQLite file and survives the server.
    DevBackend again(options);
    ASSERT_TRUE(again.Start());
    EXPECT_EQ(again.Posts().size(), 2u);
}

TEST_F(DevBackendTest, UnknownOrHostileIdsGetTheErrorAnswer) {
    DevBackend backend(options);
    ASSERT_TRUE(backend.Start());
    httplib::Client client(backend.baseUrl());
    for (const std::string id : {"nobody", "../secret", "..", "", "a/b", "..\\secret"}) {
        auto res = PostLog(client, "/v2/api/mobile_add_log_by_marker", "target_id", id);
        ASSERT_TRUE(res) << id;
        EXPECT_EQ(res->status, 200);
        EXPECT_NE(res->body.find("\"msg\":\"error\""), std::string::npos) << id;
        EXPECT_NE(res->body.find("reason_en"), std::string::npos);
        EXPECT_EQ(res->body.find("success"), std::string::npos) << id;
    }
}

TEST_F(DevBackendTest, ServesVersionFilesViewsAndProbe) {
    DevBackend backend(options);
    ASSERT_TRUE(backend.Start());
    httplib::Client client(backend.baseUrl());
    auto version = client.Get("/v2/api/mobile_api_version");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->body, R"({"version": 3, "status": "ok"})");
    auto file = client.Get("/files/a.mp4");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->get_header_value("Content-Length"), "1000");
    auto outside = client.Get("/files/../secret.json");
    ASSERT_TRUE(outside);
    EXPECT_NE(outside->status, 200);
    auto head = client.Head("/connectivity");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.Get("/v2/api/plus_view?id=7"));
    }
    auto bad = client.Get("/v2/api/plus_view?id=7;DROP");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(backend.ViewCount(7), 3);
    EXPECT_EQ(backend.ViewCount(8), 0);
}

TEST_F(DevBackendTest, ExecutablePrintsItsAddressFirst) {
    const std::string command = std::string(LUMORA_BACKEND_EXE) + " --content " + content.str() +
                                " --port 0 & echo $! > " + (db.path() / "pid").string();
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, out), nullptr);
    std::string first = line;
    EXPECT_EQ(first.rfind("listening on http://127.0.0.1:", 0), 0u) << first;
    std::ifstream pidFile(db.path() / "pid");
    int pid = 0;
    pidFile >> pid;
    ASSERT_GT(pid, 0);
    const std::string url = first.substr(std::string("listening on ").size());
    httplib::Client client(url.substr(0, url.find_last_not_of("\r\n") + 1));
    auto res = client.Get("/v2/api/mobile_api_version");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    kill(pid, SIGTERM);
    pclose(out);
}

TEST_F(DevBackendTest, MissingContentFolderRefusesToStart) {
    options.contentDir = (content.path() / "nowhere").string();
    DevBackend backend(options);
    EXPECT_FALSE(backend.Start());
}

} // namespace
} // namespace lumora::test
