/*
 * Runs the development backend against temporary content folders and checks its HTTP answers, its
 * stored rows and its log lines. Most tests run once for SQLite and once for PostgreSQL, with the
 * storage chosen by the test parameter. The fixture writes the content first, SetUp then picks a
 * fresh database, and each test builds its own backends from the shared options. A second
 * connection changes the database behind a running backend to provoke failures. Two tests start
 * the backend as a separate program, and two more at the end stand outside the fixture.
 */
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "BackendTestSupport.h"
#include "DevBackend.h"
#include "EngineFixture.h"
#include "Migrations.h"
#include "PostgresServer.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;
using tools::DevBackend;
using tools::DevBackendOptions;

// The backend's contract, run on each storage: SQLite in a file, and a PostgreSQL server that
// the test starts in a temporary folder (skipped, saying why, where it cannot start).
class DevBackendTest : public ::testing::TestWithParam<std::string> {
protected:
    DevBackendTest() {
        Write(content.path() / "version.json", R"({"version": 3, "status": "ok"})");
        Write(content.path() / "markers/online/poster.json",
              R"({"msg": "success", "marker_data": {"id": 7, "video": "{{base}}/files/a.mp4"}})");
        Write(content.path() / "markers/offline/OFF1.json", R"({"msg": "success"})");
        Write(content.path() / "files/a.mp4", std::string(1000, 'x'));
        // This file lies in the content root, outside the markers and files folders, so tests can
        // try to reach it with "..". Its body contains "success", which makes a leak easy to spot.
        Write(content.path() / "secret.json", R"({"msg": "success", "secret": true})");
        options.contentDir = content.str();
        // The server handles requests on its own threads, so lines may arrive while the test is
        // reading; the mutex guards both sides.
        options.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            logged.push_back(line);
        };
    }

    void SetUp() override {
        if (postgres()) {
            auto& server = PostgresServer::Shared();
            if (!server.running()) {
                GTEST_SKIP() << "PostgreSQL server could not start: " << server.error();
            }
            // All PostgreSQL tests in this process share one server, so each needs its own
            // database name. The leading letter is required because an unquoted SQL name cannot
            // start with a digit. Two 32-bit numbers add at most 20 digits, well within
            // PostgreSQL's limit of 63 bytes.
            std::random_device random;
            options.databasePath =
                server.CreateDatabase("t" + std::to_string(random()) + std::to_string(random()));
        } else {
            options.databasePath = (db.path() / "backend.sqlite").string();
        }
    }

    bool postgres() const { return GetParam() == "postgresql"; }

    // SQL on the backend's database from another connection, as an operator would run it.
    void Sql(const std::string& sql) {
        if (postgres()) {
            RunSql(options.databasePath, sql);
            return;
        }
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(options.databasePath.c_str(), &other), SQLITE_OK);
        char* error = nullptr;
        const int rc = sqlite3_exec(other, sql.c_str(), nullptr, nullptr, &error);
        // The message is copied before sqlite3_free releases it, and the connection is closed
        // before the assertion, which may return early. A failed ASSERT here leaves only this
        // helper, not the calling test.
        const std::string message = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(other);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }

    bool LoggedSomething(const std::string& part) {
        std::lock_guard lock(logMutex);
        for (const auto& line : logged) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The name of the id field depends on the route: target_id for the online one and offline_code
    // for the offline one. The default uid holds slashes, spaces and colons, so it also exercises
    // form encoding.
    httplib::Result PostLog(httplib::Client& client, const std::string& path,
                            const std::string& idField, const std::string& id,
                            const std::string& uid = "3/7/2026 2:05:09 PM") {
        httplib::Params form{{idField, id},
                             {"uid", uid},
                             {"platform", "Android"},
                             {"activity", "scanning"},
                             {"other", "Test Phone"}};
        return client.Post(path.c_str(), form);
    }

    TempDir content;
    TempDir db;
    DevBackendOptions options;
    std::mutex logMutex;
    std::vector<std::string> logged;
};

// The parameter doubles as the suffix of the test name, so it may hold only letters, digits and
// underscores. The string "postgresql" must match the comparison in postgres().
INSTANTIATE_TEST_SUITE_P(Storages, DevBackendTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(DevBackendTest, AnswersLogPostsWithRecordsAndStoresThem) {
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
    // A record without the {{base}} placeholder comes back exactly as it stands in its file.
    EXPECT_EQ(offline->body, R"({"msg": "success"})");

    const auto posts = backend.Posts();
    // Posts are expected in the order they were sent, which the indexed checks below rely on.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].endpoint, "online");
    EXPECT_EQ(posts[0].markerId, "poster");
    EXPECT_EQ(posts[0].uid, "3/7/2026 2:05:09 PM");
    EXPECT_EQ(posts[0].activity, "scanning");
    EXPECT_EQ(posts[0].other, "Test Phone");
    EXPECT_EQ(posts[1].endpoint, "offline");
    // The first backend stops before the second opens the same database, so the two rows can only
    // come from storage.
    backend.Stop();
    // The log is in the database and survives the server.
    DevBackend again(options);
    ASSERT_TRUE(again.Start());
    EXPECT_EQ(again.Posts().size(), 2u);
}

TEST_P(DevBackendTest, UnknownOrHostileIdsGetTheErrorAnswer) {
    DevBackend backend(options);
    ASSERT_TRUE(backend.Start());
    httplib::Client client(backend.baseUrl());
    // The ids cover an unknown name, ways to climb out of the folder, an empty id, a nested path
    // and invalid UTF-8. Each gets status 200 with the error in the body, and each is still
    // logged, which makes the seven posts counted below.
    for (const std::string id :
         {"nobody", "../secret", "..", "", "a/b", "..\\secret", "\xff\xfe<bad utf-8>\xc3"}) {
        auto res = PostLog(client, "/v2/api/mobile_add_log_by_marker", "target_id", id);
        ASSERT_TRUE(res) << id;
        EXPECT_EQ(res->status, 200);
        // The strict parser refuses invalid UTF-8: the answer must be valid JSON as it stands.
        nlohmann::json answer;
        ASSERT_NO_THROW(answer = nlohmann::json::parse(res->body)) << res->body;
        EXPECT_EQ(answer["msg"], "error") << id;
        EXPECT_TRUE(answer.contains("reason_en"));
        EXPECT_EQ(res->body.find("success"), std::string::npos) << id;
    }
    auto posts = backend.Posts();
    ASSERT_EQ(posts.size(), 7u);
    // Each of the bytes ff, fe and c3 turns into U+FFFD, which is ef bf bd in UTF-8: two before
    // the text and one after it.
    EXPECT_EQ(posts[6].markerId, "\xef\xbf\xbd\xef\xbf\xbd<bad utf-8>\xef\xbf\xbd")
        << "stored with the invalid bytes replaced, alike in every storage";

    // A NUL is refused, never cut: "poster\0x" must not be taken for "poster".
    for (const auto& [field, value] : std::vector<std::pair<std::string, std::string>>{
             {"target_id", std::string("poster\0x", 8)}, {"uid", std::string("a\0b", 3)}}) {
        // Both fields start out valid and only one is replaced in each pass, so the 400 can be
        // traced to that field.
        httplib::Params form{{"target_id", "poster"}, {"uid", "u"}};
        for (auto& [key, old] : form) {
            if (key == field) {
                old = value;
            }
        }
        auto res = client.Post("/v2/api/mobile_add_log_by_marker", form);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << field;
        EXPECT_EQ(res->body.find("success"), std::string::npos);
    }
    EXPECT_EQ(backend.Posts().size(), 7u) << "refused posts are not stored";
}

TEST_P(DevBackendTest, ServesVersionFilesViewsAndProbe) {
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
    EXPECT_EQ(file->body, std::string(1000, 'x'));
    // The target exists in the content root, so a 200 here would mean that the files route had
    // left its folder. Which refusal status is used does not matter.
    auto outside = client.Get("/files/../secret.json");
    ASSERT_TRUE(outside);
    EXPECT_NE(outside->status, 200);
    auto head = client.Head("/connectivity");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.Get("/v2/api/plus_view?id=7"));
    }
    // The largest and smallest 32-bit values are still valid ids; one step beyond either is
    // refused below.
    ASSERT_TRUE(client.Get("/v2/api/plus_view?id=2147483647"));
    ASSERT_TRUE(client.Get("/v2/api/plus_view?id=-2147483648"));
    // Ids outside 32 bits, with anything after the number, or cut short by a NUL are refused.
    for (const std::string id : {"7;DROP", "", "2147483648", "-2147483649", "4294967303", "7%00",
                                 "%207", "+7", "7.0", "0x7"}) {
        auto bad = client.Get(("/v2/api/plus_view?id=" + id).c_str());
        ASSERT_TRUE(bad) << id;
        EXPECT_EQ(bad->status, 400) << id;
    }
    // Only the three plain requests count. Had any refused id been read as 7, the total would be
    // higher.
    EXPECT_EQ(backend.ViewCount(7), 3);
    EXPECT_EQ(backend.ViewCount(8), 0);
    EXPECT_EQ(backend.ViewCount(2147483647), 1);
    EXPECT_EQ(backend.ViewCount(-2147483648LL), 1);
}

TEST_P(DevBackendTest, AFailedWriteIsAnErrorAnswerAndALogLine) {
    DevBackend backend(options);
    ASSERT_TRUE(backend.Start());
    httplib::Client client(backend.baseUrl());
    // This first view succeeds, so the later failure comes from the dropped tables and not from
    // the request.
    ASSERT_EQ(client.Get("/v2/api/plus_view?id=7")->status, 200);
    Sql("DROP TABLE views; DROP TABLE log_posts;");

    auto view = client.Get("/v2/api/plus_view?id=7");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->status, 500);
    EXPECT_EQ(nlohmann::json::parse(view->body)["msg"], "error");
    EXPECT_TRUE(LoggedSomething("cannot count the view"));

    auto post = PostLog(client, "/v2/api/mobile_add_log_by_marker", "target_id", "poster");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 500);
    // The poster record exists and could be read, yet it must be withheld when the post itself
    // could not be stored.
    EXPECT_EQ(post->body.find("success"), std::string::npos) << "no record for an unlogged post";
    EXPECT_TRUE(LoggedSomething("cannot store the log post"));
}

TEST_P(DevBackendTest, AReadOnlyDatabaseRefusesToStart) {
    {
        // The first backend creates the schema, and the block ends its life before the database is
        // made read-only. The second run then fails on the missing write access and not on missing
        // tables.
        DevBackend first(options);
        ASSERT_TRUE(first.Start());
    }
    std::string database = options.databasePath;
    if (postgres()) {
        // Decoded, the option reads "-c default_transaction_read_only=on", which makes each
        // transaction on that connection read-only while the server itself stays writable.
        database += "?options=-c%20default_transaction_read_only%3Don";
    } else {
        // Root writes any file: the backend then runs as "nobody", who may only read it.
        ASSERT_EQ(::chmod(database.c_str(), 0444), 0);
        ::chmod(content.str().c_str(), 0755);
        ::chmod(db.str().c_str(), 0755);
    }
    const auto run =
        RunBackendExecutable({"--content", content.str(), "--port", "0", "--db", database}, true);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // Refusing means that the address is never announced, so a script waiting for that line cannot
    // take the backend for ready.
    EXPECT_EQ(run.output.find("listening"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("read-only"), std::string::npos) << run.output;
}

TEST_P(DevBackendTest, BackendsSharingOneDatabaseSeeEachOthersWrites) {
    // Three views through one backend and two through the other must read as five from both. A
    // count kept in memory, or one overwritten by the other backend, would give less.
    DevBackend a(options);
    DevBackend b(options);
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    httplib::Client toA(a.baseUrl());
    httplib::Client toB(b.baseUrl());
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(toA.Get("/v2/api/plus_view?id=7")->status, 200);
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(toB.Get("/v2/api/plus_view?id=7")->status, 200);
    }
    ASSERT_TRUE(PostLog(toA, "/v2/api/mobile_add_log_by_marker", "target_id", "poster"));
    ASSERT_TRUE(PostLog(toB, "/v2/api/mobile_add_log_by_marker_offline", "offline_code", "OFF1"));
    EXPECT_EQ(a.ViewCount(7), 5);
    EXPECT_EQ(b.ViewCount(7), 5);
    EXPECT_EQ(a.Posts().size(), 2u);
    EXPECT_EQ(b.Posts().size(), 2u);
}

TEST_P(DevBackendTest, MigrationsApplyOnceAndANewerSchemaIsRefused) {
    const int latest = tools::SchemaMigrations().back().version;
    // The first pass creates the schema and the second finds it current. The storage is closed at
    // the end of each pass.
    for (int run = 0; run < 2; ++run) {
        auto storage = tools::OpenStorage(options.databasePath, 2);
        EXPECT_EQ(storage->SchemaVersion(), latest);
    }
    // Applied twice, the first migration would have failed on its primary key here.
    Sql("INSERT INTO schema_migrations (version) VALUES (" + std::to_string(latest + 1) + ")");
    // OpenStorage throws for a database one version ahead, while Start turns the same condition
    // into false and a log line.
    EXPECT_THROW(tools::OpenStorage(options.databasePath, 2), tools::StorageError);
    DevBackend backend(options);
    EXPECT_FALSE(backend.Start());
    EXPECT_TRUE(LoggedSomething("newer than this backend"));
}

TEST_P(DevBackendTest, ExecutablePrintsItsAddressFirst) {
    // Port 0 lets the system choose a free port, so the address must be read from the output. The
    // trailing & puts the backend in the background, and $! gives the pid of that process; its
    // redirect covers only the echo, so the pid stays out of the pipe.
    const std::string command = std::string(LUMORA_BACKEND_EXE) + " --content " + content.str() +
                                " --db '" + options.databasePath + "' --port 0 & echo $! > " +
                                (db.path() / "pid").string();
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[256] = {};
    // Reading blocks until the first line is printed, which serves as the wait for startup.
    ASSERT_NE(fgets(line, sizeof line, out), nullptr);
    std::string first = line;
    EXPECT_EQ(first.rfind("listening on http://127.0.0.1:", 0), 0u) << first;
    std::ifstream pidFile(db.path() / "pid");
    int pid = 0;
    pidFile >> pid;
    ASSERT_GT(pid, 0);
    const std::string url = first.substr(std::string("listening on ").size());
    // The line end is cut off, since it would otherwise become part of the port in the client's
    // address.
    httplib::Client client(url.substr(0, url.find_last_not_of("\r\n") + 1));
    auto res = client.Get("/v2/api/mobile_api_version");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The backend runs on after the shell that launched it, so it has to be ended by its own pid;
    // pclose only collects the shell.
    kill(pid, SIGTERM);
    pclose(out);
}

// A log written before schema versions were recorded keeps its rows.
TEST(DevBackendSqliteTest, UpgradesALogFromBeforeMigrations) {
    TempDir dir;
    Write(dir.path() / "content/version.json", "{}");
    const std::string path = (dir.path() / "old.sqlite").string();
    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &old), SQLITE_OK);
    // The old layout is built by hand with both tables but no schema_migrations, plus one post and
    // a count of 4 for marker 7. These are the values that must be found after the upgrade.
    ASSERT_EQ(sqlite3_exec(old,
                           "CREATE TABLE log_posts (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " endpoint TEXT NOT NULL, marker_id TEXT NOT NULL, uid TEXT,"
                           " platform TEXT, activity TEXT, other TEXT,"
                           " received_at TEXT DEFAULT CURRENT_TIMESTAMP);"
                           "CREATE TABLE views (marker_id INTEGER PRIMARY KEY,"
                           " count INTEGER NOT NULL);"
                           "INSERT INTO log_posts (endpoint, marker_id) VALUES ('online', 'p');"
                           "INSERT INTO views VALUES (7, 4);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(old);
    DevBackendOptions options;
    options.contentDir = (dir.path() / "content").string();
    options.databasePath = path;
    DevBackend backend(options);
    ASSERT_TRUE(backend.Start());
    EXPECT_EQ(backend.Posts().size(), 1u);
    EXPECT_EQ(backend.ViewCount(7), 4);
}

TEST(DevBackendStartTest, MissingContentFolderRefusesToStart) {
    TempDir dir;
    DevBackendOptions options;
    // The folder is never created, and Start must report that by returning false.
    options.contentDir = (dir.path() / "nowhere").string();
    options.log = [](const std::string&) {};
    DevBackend backend(options);
    EXPECT_FALSE(backend.Start());
}

} // namespace
} // namespace lumora::test
