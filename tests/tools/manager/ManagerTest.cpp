/*
 * Tests the tools that put markers into a content folder, from the password file and sign-in up to
 * publishing through a running backend. The first groups call sign-in, marker sheets and storage
 * directly, and the storage cases run once on SQLite and once on PostgreSQL. The API group starts
 * a backend on a copy of the sample content, signs in once and sends the cookie and CSRF token
 * with its requests. Those cases follow one path: a print upload opens a draft, more uploads fill
 * it, and publish or edit uses it up. They then check the files on disk, or ask the backend, the
 * bundle loader or the cloud service what it now sees.
 */
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BackendTestSupport.h"
#include "CloudService.h"
#include "ContentManager.h"
#include "DevBackend.h"
#include "EngineFixture.h"
#include "ManagerAuth.h"
#include "MarkerSheet.h"
#include "PostgresServer.h"
#include "SampleModels.h"
#include "Storage.h"
#include "platform/ar/vision/PictureGenerator.h"
#include "platform/bundle/ContentBundle.h"
#include "platform/qr/QrDecoder.h"
#include "qr/QrLinkGrammar.h"

namespace lumora::tools {
namespace {

namespace fs = std::filesystem;
using lumora::test::TempDir;
using lumora::test::Write;
using Clock = ManagerAuth::Clock;

// Writes the password file and loads it. A failed load is a non-fatal failure here, so the calling
// test goes on and its own sign-in checks fail after it, with the loader's error already printed.
void Editors(ManagerAuth& auth, const TempDir& dir, const std::string& lines) {
    Write(dir.path() / "editors", lines);
    std::string error;
    EXPECT_TRUE(auth.Load((dir.path() / "editors").string(), error)) << error;
}

// The file mixes line endings and holds a comment, a blank line, a line with colons in the
// password and a line with no colon. A name ends at the first colon, so the rest of alice's line
// is her password, colon included. The line without a colon belongs to the user "manager".
TEST(ManagerAuthTest, SignsInTheEditorsOfThePasswordFileOnly) {
    TempDir dir;
    ManagerAuth auth;
    Editors(auth, dir, "# editors\r\nalice:s3cret:with colon\r\n\nplain-password\n");
    const auto now = Clock::now();
    const auto alice = auth.TrySignIn("a", "alice", "s3cret:with colon", now);
    ASSERT_FALSE(alice.token.empty());
    EXPECT_EQ(alice.token.size(), 64u);
    // The session token travels in the cookie and the csrf value in a header, so one must not give
    // away the other.
    EXPECT_NE(alice.token, alice.csrf);
    EXPECT_FALSE(auth.TrySignIn("b", "manager", "plain-password", now).token.empty());
    // Covers a password cut at its second colon, an empty password, an unknown name with a
    // password that is right for someone else, and nothing at all. Each uses the address "c", and
    // the four failures stay below the number that starts a delay.
    for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
             {"alice", "s3cret"}, {"alice", ""}, {"nobody", "s3cret:with colon"}, {"", ""}}) {
        EXPECT_TRUE(auth.TrySignIn("c", user, password, now).token.empty()) << user;
    }
    const auto session = auth.Find(alice.token, now);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user, "alice");
    EXPECT_EQ(session->csrf, alice.csrf);
    // One character more than a real token must not match, so a lookup by prefix would fail here.
    EXPECT_FALSE(auth.Find(alice.token + "0", now));
    EXPECT_FALSE(auth.Find("", now));
    // Idle past the limit, the session is gone.
    EXPECT_FALSE(auth.Find(alice.token, now + ManagerAuth::kSessionIdle + std::chrono::seconds(1)));
    auth.SignOut(alice.token);
    EXPECT_FALSE(auth.Find(alice.token, now));
}

// Load returns false both for a file it cannot open and for one that yields no editor. A name with
// an empty password counts as no editor, so "alice:" alone does not let alice in.
TEST(ManagerAuthTest, AFileThatNamesNobodyOrCannotBeReadTurnsNothingOn) {
    TempDir dir;
    ManagerAuth auth;
    std::string error;
    EXPECT_FALSE(auth.Load((dir.path() / "missing").string(), error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
    Write(dir.path() / "empty", "# nobody\n\n");
    EXPECT_FALSE(auth.Load((dir.path() / "empty").string(), error));
    Write(dir.path() / "blank", "alice:\n");
    EXPECT_FALSE(auth.Load((dir.path() / "blank").string(), error));
}

// Time is passed in as an argument, so the test moves the clock by changing now and does not
// sleep.
TEST(ManagerAuthTest, FiveFailuresInAMinuteSlowTheNextSignIns) {
    TempDir dir;
    ManagerAuth auth;
    Editors(auth, dir, "alice:right\n");
    auto now = Clock::now();
    for (int i = 0; i < ManagerAuth::kFailuresBeforeDelay; ++i) {
        const auto failed = auth.TrySignIn("10.0.0.1", "alice", "wrong", now);
        EXPECT_TRUE(failed.token.empty());
        // The failures that lead up to the limit report no wait themselves. The delay shows first
        // on the attempt after them.
        EXPECT_EQ(failed.retryAfterSeconds, 0) << i;
    }
    // Even the right password waits now; another address does not.
    const auto slowed = auth.TrySignIn("10.0.0.1", "alice", "right", now);
    EXPECT_TRUE(slowed.token.empty());
    // The attempt is turned away without a token although the password is right, which shows that
    // the wait is decided before the password can help.
    EXPECT_EQ(slowed.retryAfterSeconds, 2);
    EXPECT_FALSE(auth.TrySignIn("10.0.0.2", "alice", "right", now).token.empty());
    // After the wait one more try; failing it doubles the wait.
    now += std::chrono::seconds(2);
    // Exactly two seconds later the wait is over, so this attempt is judged on its password. Its
    // failure raises the wait from 2 to 4 seconds, which the next line sees at the same moment.
    EXPECT_TRUE(auth.TrySignIn("10.0.0.1", "alice", "wrong", now).token.empty());
    EXPECT_EQ(auth.TrySignIn("10.0.0.1", "alice", "right", now).retryAfterSeconds, 4);
    // A minute after the failures they are forgotten.
    now += std::chrono::seconds(61);
    const auto later = auth.TrySignIn("10.0.0.1", "alice", "right", now);
    EXPECT_FALSE(later.token.empty());
    EXPECT_EQ(later.retryAfterSeconds, 0);
}

// The pairs of unequal length matter most: a comparison that stops at the end of the shorter text
// would take "abc" for "abcd" and the empty text for "a".
TEST(ManagerAuthTest, SameTextComparesWholeTexts) {
    EXPECT_TRUE(ManagerAuth::SameText("abc", "abc"));
    EXPECT_TRUE(ManagerAuth::SameText("", ""));
    EXPECT_FALSE(ManagerAuth::SameText("abc", "abd"));
    EXPECT_FALSE(ManagerAuth::SameText("abc", "abcd"));
    EXPECT_FALSE(ManagerAuth::SameText("", "a"));
}

// The sheet's QR code, read back from its pixels, is an app code the viewer opens the marker
// with; its link is a scanning link for the same marker.
TEST(MarkerSheetTest, TheSheetsCodeAndLinkOpenTheMarker) {
    const cv::Mat print = cv::imread(LUMORA_SAMPLE_CONTENT "/targets/poster.png");
    ASSERT_FALSE(print.empty());
    // Both kinds of marker go through the same steps, because the code and the link must also
    // carry whether the marker is online.
    for (const bool online : {false, true}) {
        const std::string code = online ? "billboard" : "POSTER01";
        const auto png = MarkerSheetPng(print, {"Poster", code, online, 0.3});
        ASSERT_FALSE(png.empty());
        // 300 dots an inch: 11811 pixels a metre, in a pHYs chunk after the header.
        ASSERT_GT(png.size(), 60u);
        // A PNG starts with an 8-byte signature and a 25-byte IHDR chunk, so the next chunk begins
        // at byte 33. Its length takes four bytes and its type stands at 37 to 40. The size check
        // above keeps these reads inside the buffer.
        EXPECT_EQ(std::string(png.begin() + 37, png.begin() + 41), "pHYs");
        // The horizontal density follows the chunk type as a big-endian 32-bit number. 300 dots an
        // inch divided by 0.0254 metres an inch gives 11811 after rounding.
        EXPECT_EQ((png[41] << 24) | (png[42] << 16) | (png[43] << 8) | png[44], 11811);
        const cv::Mat sheet = cv::imdecode(png, cv::IMREAD_GRAYSCALE);
        // An A4 page at 300 dots an inch: 210 mm / 25.4 * 300 is about 2480, and 297 mm gives
        // about 3508.
        ASSERT_EQ(sheet.cols, 2480);
        ASSERT_EQ(sheet.rows, 3508);
        cv::Mat small;
        // The code is read at half size, 1240 by 1754, so it has to survive a loss of detail. Area
        // averaging mixes neighbouring pixels instead of dropping some of them.
        cv::resize(sheet, small, {}, 0.5, 0.5, cv::INTER_AREA);
        QrDecoder decoder;
        // The decoder is given a pointer into small and its row stride, so small has to stay alive
        // and unchanged during the call.
        const auto result = decoder.Decode({small.data, small.cols, small.rows,
                                            QrBitmapFormat::Lum8, static_cast<int>(small.step)});
        ASSERT_TRUE(result.found) << result.error;
        const AppQrCode app = ParseAppQrCode(result.text);
        EXPECT_TRUE(app.isAppCode);
        EXPECT_EQ(app.markerId, code);
        EXPECT_EQ(app.isOffline, !online);
        const std::string link = DeepLink(code, online);
        // Takes the text after the question mark. With no question mark, npos + 1 wraps to 0 and
        // the whole link would be parsed, so the checks below also need the link to have a query.
        const ScanningQuery query = ParseScanningQuery(link.substr(link.find('?') + 1));
        EXPECT_TRUE(query.OpensMarker());
        EXPECT_EQ(query.markerName, code);
        EXPECT_EQ(query.IsOnline(), online);
    }
    // A print that could not be read gives an empty result, which callers can test for before they
    // write a file.
    EXPECT_TRUE(MarkerSheetPng(cv::Mat(), {"x", "X", false, 0.2}).empty());
}

// The PDF sheet: one A4 page whose picture is the PNG sheet's, losslessly, with its code.
TEST(MarkerSheetTest, ThePdfSheetHoldsTheSamePage) {
    const cv::Mat print = cv::imread(LUMORA_SAMPLE_CONTENT "/targets/poster.png");
    const MarkerSheetText text{"Poster", "POSTER01", false, 0.3};
    const auto pdf = MarkerSheetPdf(print, text);
    const std::string file(pdf.begin(), pdf.end());
    // rfind with position 0 tests for a prefix: it looks at the start of the text and nowhere
    // further on.
    ASSERT_EQ(file.rfind("%PDF-1.4\n", 0), 0u);
    // The page size is in points of 1/72 inch: 210 mm / 25.4 * 72 is 595.28, and 297 mm gives
    // 841.89.
    EXPECT_NE(file.find("/MediaBox [0 0 595.28 841.89]"), std::string::npos);
    EXPECT_EQ(file.substr(file.size() - 6), "%%EOF\n");
    // The xref's offsets point at the objects.
    const std::size_t xref = std::stoul(file.substr(file.rfind("startxref\n") + 10));
    ASSERT_EQ(file.compare(xref, 4, "xref"), 0);
    // Skips "xref\n" (5 bytes), the subsection line (4 bytes, so the object count must be a single
    // digit) and three entries of 20 bytes for objects 0, 1 and 2. The next 10 digits are the
    // offset of object 3. A table with ten objects or more would shift this sum.
    const std::size_t third = std::stoul(file.substr(xref + 5 + 4 + 20 * 3, 10));
    EXPECT_EQ(file.compare(third, 7, "3 0 obj"), 0);
    const std::string lengthKey = "/FlateDecode /Length ";
    const std::size_t at = file.find(lengthKey);
    ASSERT_NE(at, std::string::npos);
    // stoul stops at the first character that is not a digit, so the rest of the dictionary after
    // the length does no harm.
    const std::size_t length = std::stoul(file.substr(at + lengthKey.size()));
    // The data begins right after "stream\n", which is 7 characters. The search starts at the
    // length key so that it finds the stream this length belongs to.
    const std::size_t start = file.find("stream\n", at) + 7;
    std::vector<std::uint8_t> pixels(2480u * 3508u * 3u);
    // Goes in as the room in the buffer and comes out as the bytes written. A stream that unpacks
    // to more than the page makes uncompress fail, and one that unpacks to less is caught by the
    // size check after it.
    uLongf size = pixels.size();
    ASSERT_EQ(uncompress(pixels.data(), &size, reinterpret_cast<const Bytef*>(file.data() + start),
                         length),
              Z_OK);
    ASSERT_EQ(size, pixels.size());
    const auto png = MarkerSheetPng(print, text);
    cv::Mat page = cv::imdecode(png, cv::IMREAD_COLOR);
    // OpenCV decodes to blue, green, red, while the PDF holds red, green, blue. Without the swap
    // the byte comparison would fail on coloured pixels.
    cv::cvtColor(page, page, cv::COLOR_BGR2RGB);
    EXPECT_EQ(std::memcmp(page.data, pixels.data(), pixels.size()), 0);
}

// Runs the same storage cases on each database named by the parameter, so that both give the same
// answers. SetUp turns the parameter into a database to open, which is a file in the temporary
// folder or a new database on a shared server.
class ManagerStorageTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "postgresql") {
            auto& server = test::PostgresServer::Shared();
            if (!server.running()) {
                // A skip in SetUp also keeps the test body from running, so storage is not used
                // while it is still null.
                GTEST_SKIP() << "PostgreSQL server could not start: " << server.error();
            }
            std::random_device random;
            // The server is shared between the tests, so each test gets a database of its own
            // under a random name. Rows left by another test would upset the exact counts below.
            database = server.CreateDatabase("m" + std::to_string(random()));
        } else {
            database = (dir.path() / "log.sqlite").string();
        }
        storage = OpenStorage(database, 2);
    }

    // Declared before storage and so destroyed after it: the SQLite file is closed before the
    // folder's object goes away.
    TempDir dir;
    std::string database;
    std::unique_ptr<Storage> storage;
};

// The three changes are written one straight after the other and their times go down to the
// second, so equal times are likely. The newest must still come first.
TEST_P(ManagerStorageTest, ChangesAreKeptWithWhoAndWhenNewestFirst) {
    storage->RecordChange({"", "alice", "publish", "offline/A", "video_mp4 \"A\""});
    // The quote and bracket would end a string in an SQL statement if the text were pasted into
    // it. The detail has to come back character for character.
    storage->RecordChange({"", "bob", "edit", "offline/B", "name \"x\" -> \"y'); DROP"});
    storage->RecordChange({"", "alice", "delete", "offline/A", ""});
    const auto all = storage->Changes("", 10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].action, "delete");
    EXPECT_EQ(all[1].detail, "name \"x\" -> \"y'); DROP");
    EXPECT_EQ(all[2].who, "alice");
    for (const auto& change : all) {
        EXPECT_EQ(change.at.size(), 20u) << change.at; // 2027-01-04T22:10:00Z
        EXPECT_EQ(change.at[10], 'T');
    }
    // The marker filter takes the path with its kind, "offline/A", and leaves out bob's change to
    // B. The second argument caps the number of rows, as the next line shows with 1.
    EXPECT_EQ(storage->Changes("offline/A", 10).size(), 2u);
    EXPECT_EQ(storage->Changes("", 1).size(), 1u);
    // Reopened, the changes are still there.
    storage.reset();
    // The old storage is destroyed before the new one opens, so these rows come from the database
    // and not from anything kept in memory.
    storage = OpenStorage(database, 2);
    EXPECT_EQ(storage->Changes("", 10).size(), 3u);
}

// The same user and platform scan three times and count as three, so posts are counted and not
// people. The other marker and the "capture" post check that both the code and the activity narrow
// the count.
TEST_P(ManagerStorageTest, ScansAreCountedPerMarkerAndDay) {
    for (int i = 0; i < 3; ++i) {
        storage->StorePost({"offline", "GARDEN01", "u", "p", "scanning", ""});
    }
    storage->StorePost({"offline", "OTHER", "u", "p", "scanning", ""});
    storage->StorePost({"offline", "GARDEN01", "u", "p", "capture", ""});
    const auto days = storage->PostsPerDay("GARDEN01", "scanning", 14);
    // Fourteen days are asked for and one row comes back: days without a post get no row, so a
    // chart has to fill the gaps itself.
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0].count, 3);
    EXPECT_EQ(days[0].day.size(), 10u);
    EXPECT_TRUE(storage->PostsPerDay("NONE", "scanning", 14).empty());
    ASSERT_EQ(storage->PostsPerDay("GARDEN01", "capture", 14).size(), 1u);
}

// The parameter becomes part of the test's name. GoogleTest accepts letters, digits and
// underscores there, so a new storage name has to keep to them.
INSTANTIATE_TEST_SUITE_P(Storages, ManagerStorageTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// The manager's API through the backend's own server: what it refuses before anything reaches
// the content folder.
class ManagerApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests publish and delete files, so they work on a copy and the sample content stays
        // as it is for the others.
        fs::copy(LUMORA_SAMPLE_CONTENT, content.path() / "content", fs::copy_options::recursive);
        Write(content.path() / "editors", "alice:pw\n");
        manager = std::make_unique<ContentManager>(ContentManagerOptions{
            (content.path() / "content").string(), (content.path() / "editors").string(), {}});
        std::string error;
        ASSERT_TRUE(manager->Load(error)) << error;
        DevBackendOptions options;
        options.contentDir = (content.path() / "content").string();
        options.log = [](const std::string&) {};
        // The server has to know the manager's larger body sizes before it starts; its own limits
        // would otherwise apply to uploads of prints, videos and models.
        for (const auto& limit : ContentManager::UploadLimits()) {
            options.limits.largerBodies.push_back(limit);
        }
        // The callback keeps a plain pointer to this fixture and registers routes that belong to
        // manager, so manager has to live as long as the backend serves requests.
        options.extraRoutes = [this](httplib::Server& server, Storage& storage) {
            manager->Register(server, storage);
        };
        backend = std::make_unique<DevBackend>(options);
        ASSERT_TRUE(backend->Start());
        // The port is read after Start has succeeded, because the options name none.
        client = std::make_unique<httplib::Client>("127.0.0.1", backend->port());
        const auto signin = client->Post("/manage/api/signin",
                                         R"({"user":"alice","password":"pw"})", "application/json");
        ASSERT_TRUE(signin);
        ASSERT_EQ(signin->status, 200);
        const std::string cookie = signin->get_header_value("Set-Cookie");
        EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
        EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
        // The part before the first semicolon is the cookie's name and value. The attributes after
        // it are meant for a browser and are not sent back.
        headers = {{"Cookie", cookie.substr(0, cookie.find(';'))},
                   {"X-CSRF-Token", nlohmann::json::parse(signin->body)["csrf"]}};
    }

    // Sends the session cookie and the CSRF header along, so a refusal in these tests comes from
    // the request itself and not from a missing sign-in.
    httplib::Result Post(const std::string& path, const std::string& body,
                         const std::string& type) {
        return client->Post(path, headers, body, type);
    }

    // Members are destroyed from the last to the first: client, then backend, then manager, then
    // the folder. Moving backend above manager would leave its routes pointing at a destroyed
    // manager.
    TempDir content;
    std::unique_ptr<ContentManager> manager;
    std::unique_ptr<DevBackend> backend;
    std::unique_ptr<httplib::Client> client;
    httplib::Headers headers;
};

// Each case is a request that must end in one exact status. After all of them the drafts folder
// must hold nothing, so a refusal that leaves a half-made draft behind fails too.
TEST_F(ManagerApiTest, UploadsAndNamesAreCheckedBeforeTheyTouchTheFolder) {
    struct Case {
        std::string path;
        std::string body;
        std::string type;
        int status;
    };
    std::string tiny;
    cv::Mat small(32, 32, CV_8UC3, cv::Scalar(10, 20, 30));
    std::vector<std::uint8_t> png;
    cv::imencode(".png", small, png);
    tiny.assign(png.begin(), png.end());
    // The draft names cover path steps in plain and percent-encoded form and a well-formed id that
    // does not exist, and each gives 404. The publish sent as text/plain names an unknown draft as
    // well, yet expects 415, so the content type is judged before the draft is looked up.
    const std::vector<Case> cases = {
        {"/manage/api/upload/print", "GIF89a....", "image/gif", 415},
        {"/manage/api/upload/print", tiny, "image/png", 422}, // 32 pixels a side
        {"/manage/api/upload/video?draft=../../etc", "....ftypisom", "video/mp4", 404},
        {"/manage/api/upload/video?draft=0123456789abcdef0123456789abcdef", "....ftypisom",
         "video/mp4", 404},
        {"/manage/api/upload/model?draft=%2e%2e", "glTF", "model/gltf-binary", 404},
        {"/manage/api/publish", R"({"draft": "../x", "code": "A"})", "application/json", 404},
        {"/manage/api/publish", "not json", "application/json", 400},
        {"/manage/api/publish", R"({"draft": "x"})", "text/plain", 415},
        {"/manage/api/markers/offline/..%2Fsecret/edit", "{}", "application/json", 404},
        {"/manage/api/markers/offline/NOPE/edit", R"({"name": "x"})", "application/json", 404},
    };
    for (const Case& c : cases) {
        const auto res = Post(c.path, c.body, c.type);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path << " " << res->body;
    }
    // A print over its bound is refused from its length, before the body is read.
    test::RawConnection raw(backend->port());
    // Sends the headers alone and no byte of a body. A server that waited for the body would not
    // answer, so the 413 must come from Content-Length, here one byte over the bound.
    ASSERT_TRUE(raw.Send(
        "POST /manage/api/upload/print HTTP/1.1\r\nHost: x\r\nContent-Length: " +
        std::to_string(ContentManager::kMaxPrintBytes + 1) +
        "\r\nContent-Type: image/png\r\nCookie: " + headers.find("Cookie")->second + "\r\n\r\n"));
    EXPECT_NE(raw.ReadUntilClosed().find(" 413 "), std::string::npos);
    // Passes when the drafts folder was not made at all and also when it exists but is empty.
    EXPECT_FALSE(fs::exists(content.path() / "content/.manage/drafts") &&
                 !fs::is_empty(content.path() / "content/.manage/drafts"));
}

// Takes one marker from print to publish and compares each file with what the viewer expects. The
// code is written in capitals in the record, while the file names use it in lower case: FLYER2
// gives flyer2.mp4.
TEST_F(ManagerApiTest, APublishedMarkerIsTheFilesAHandMadeOneHas) {
    std::vector<std::uint8_t> png;
    cv::imencode(".png", PictureGenerator::Picture(77, {480, 360}, 2.0), png);
    const std::string print(png.begin(), png.end());
    const auto up = Post("/manage/api/upload/print", print, "image/png");
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    const auto draft = nlohmann::json::parse(up->body);
    const std::string video = [] {
        std::ifstream in(LUMORA_SAMPLE_CONTENT "/files/videos/mascot_alpha.mp4", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const auto v =
        Post("/manage/api/upload/video?kind=video_alpha&draft=" + draft["draft"].get<std::string>(),
             video, "video/mp4");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->status, 200) << v->body;
    // A print with rating 0 would make the publish below pointless to test, so the test stops here
    // and shows the reason the upload gave.
    ASSERT_GT(draft["rating"].get<int>(), 0) << draft["reason"];
    nlohmann::json body = {{"draft", draft["draft"]},
                           {"code", "FLYER2"},
                           {"name", "Flyer two"},
                           {"kind", "video_alpha"},
                           {"width_m", 0.2},
                           {"placement", {{"x", 0.1}, {"y", -0.2}, {"scale", 0.5}, {"turn", 30}}},
                           {"options", {{"touch_scale", true}}}};
    const auto published = Post("/manage/api/publish", body.dump(), "application/json");
    ASSERT_TRUE(published);
    ASSERT_EQ(published->status, 200) << published->body;
    const fs::path root = content.path() / "content";
    const auto record = nlohmann::json::parse(std::ifstream(root / "markers/offline/FLYER2.json"));
    const auto& data = record["marker_data"];
    EXPECT_EQ(data["type"], "video_alpha");
    EXPECT_EQ(data["offline_code"], "FLYER2");
    EXPECT_DOUBLE_EQ(data["position_x"].get<double>(), 0.1);
    // The placement is flat on the print, so its y becomes z in the record: -0.2 goes to
    // position_z. The single scale of 0.5 is checked as scale_x.
    EXPECT_DOUBLE_EQ(data["position_z"].get<double>(), -0.2);
    EXPECT_DOUBLE_EQ(data["scale_x"].get<double>(), 0.5);
    // Options are stored as words and not as true or false. lock_screen was not sent, so its
    // "notlock" is the default.
    EXPECT_EQ(data["touch_scale"], "yes");
    EXPECT_EQ(data["lock_screen"], "notlock");
    // The address keeps the {{base}} placeholder, so the record on disk does not depend on the
    // host or port that serves it.
    EXPECT_EQ(data["marker_video_playlist"][0]["video_item"][0]["get_video_url"],
              "{{base}}/files/videos/flyer2.mp4");
    const auto sidecar = nlohmann::json::parse(std::ifstream(root / "targets/flyer2.json"));
    EXPECT_EQ(sidecar["offline_code"], "FLYER2");
    EXPECT_TRUE(fs::exists(root / "targets/flyer2.png"));
    EXPECT_TRUE(fs::exists(root / "files/videos/flyer2.mp4"));
    // No temporary file is left beside them, and the draft is gone.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        EXPECT_NE(entry.path().filename().string().rfind(".flyer2", 0), 0u) << entry.path();
    }
    // The same code again is refused, and nothing is overwritten.
    const auto again = Post("/manage/api/publish", body.dump(), "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404); // the draft was used up
    // The backend serves the new record at once, as the viewer asks for it.
    const auto answer = client->Post("/v2/api/mobile_add_log_by_marker_offline",
                                     "offline_code=FLYER2&uid=u&platform=p&activity=scanning",
                                     "application/x-www-form-urlencoded");
    ASSERT_TRUE(answer);
    // Looks for the marker's name in the answer, which shows that the running backend read a
    // record made after it had started.
    EXPECT_NE(answer->body.find("Flyer two"), std::string::npos);
}

// Returns the bytes of the first entry whose path ends in the suffix, or an empty string when none
// does. The length check comes first because a path shorter than the suffix would wrap the
// subtraction, and compare would throw.
std::string EntryBytes(const std::vector<BundleWriter::Entry>& entries, const std::string& suffix) {
    for (const auto& [path, bytes] : entries) {
        if (path.size() >= suffix.size() &&
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return std::string(bytes.begin(), bytes.end());
        }
    }
    return {};
}

// The model's picture is drawn by the viewer's renderer from the viewer's angle: lit (its faces
// in different shades of one colour), on a transparent ground, with where its origin stands.
TEST_F(ManagerApiTest, TheModelsPictureIsTheViewersOwnDrawing) {
    std::vector<std::uint8_t> png;
    cv::imencode(".png", PictureGenerator::Picture(55, {480, 360}, 2.0), png);
    const auto up =
        Post("/manage/api/upload/print", std::string(png.begin(), png.end()), "image/png");
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    const std::string draft = nlohmann::json::parse(up->body)["draft"];
    const auto model = Post("/manage/api/upload/model?draft=" + draft,
                            EntryBytes(SampleBundle("kiosk"), ".glb"), "model/gltf-binary");
    ASSERT_TRUE(model);
    ASSERT_EQ(model->status, 200) << model->body;
    const auto facts = nlohmann::json::parse(model->body);
    // The camera looks at an angle of 35 degrees, so the value should be about 0.819. The page
    // needs it to lay the picture over the print.
    EXPECT_NEAR(facts["tilt_cos"].get<double>(), std::cos(35.0 * CV_PI / 180.0), 1e-6);
    // The kiosk is 0.78 wide and its origin at the middle of its foot.
    EXPECT_NEAR(facts["width"].get<double>(), 0.78, 0.06);
    // The origin is given as a share of the picture: half way across, and in the lower part
    // because it lies at the kiosk's foot. A value above 0.7 means that y is counted from the top.
    EXPECT_NEAR(facts["anchor_x"].get<double>(), 0.5, 0.03);
    EXPECT_GT(facts["anchor_y"].get<double>(), 0.7);
    const auto picture = client->Get(facts["picture"].get<std::string>(), headers);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->status, 200);
    // Wraps the response body as a one-row matrix without copying it. The cast is needed because
    // the constructor takes a non-const pointer, and imdecode reads from it without writing.
    // IMREAD_UNCHANGED keeps the alpha channel, which the checks below rely on.
    const cv::Mat drawn = cv::imdecode(cv::Mat(1, static_cast<int>(picture->body.size()), CV_8UC1,
                                               const_cast<char*>(picture->body.data())),
                                       cv::IMREAD_UNCHANGED);
    // This has to be fatal: at<cv::Vec4b> on an image with another pixel type would read the wrong
    // bytes.
    ASSERT_EQ(drawn.type(), CV_8UC4);
    // Set this variable to a folder to look at the drawing by eye. When it is not set, nothing is
    // written.
    if (const char* keep = std::getenv("LUMORA_MANAGER_KEEP")) {
        cv::imwrite(std::string(keep) + "/kiosk_view.png", drawn);
    }
    EXPECT_EQ(drawn.at<cv::Vec4b>(0, 0)[3], 0) << "the ground is not transparent";
    std::vector<cv::Mat> channels;
    cv::split(drawn, channels);
    // The comparison makes a mask of nearly opaque pixels, and their share of the picture is what
    // the bounds test. Below 0.15 there is hardly a model in view, and above 0.9 it fills the
    // ground as well.
    const double opaque = cv::countNonZero(channels[3] > 250) / static_cast<double>(drawn.total());
    EXPECT_GT(opaque, 0.15);
    EXPECT_LT(opaque, 0.9);
    // Lit: the grey metal's faces are not all one shade.
    cv::Mat grey;
    cv::cvtColor(drawn, grey, cv::COLOR_BGRA2GRAY);
    double low = 0;
    double high = 0;
    // The mask leaves out the transparent ground, whose colour would otherwise count as a shade
    // and could make a flat drawing pass.
    cv::minMaxLoc(grey, &low, &high, nullptr, nullptr, channels[3] > 250);
    EXPECT_GT(high - low, 40);
}

// Reads a sample file as raw bytes. A path that cannot be opened gives an empty string and no
// error, so a misspelt name shows up later as a refused upload.
std::string SampleFile(const std::string& relative) {
    std::ifstream in(std::string(LUMORA_SAMPLE_CONTENT "/") + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Several videos: titles and weights in the record, the choice menu as the manager's own model
// whose cards play them; what does not fit is refused and nothing is published.
TEST_F(ManagerApiTest, SeveralVideosWithAChoiceMenu) {
    std::vector<std::uint8_t> png;
    cv::imencode(".png", PictureGenerator::Picture(66, {480, 360}, 2.0), png);
    const auto up =
        Post("/manage/api/upload/print", std::string(png.begin(), png.end()), "image/png");
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    const std::string draft = nlohmann::json::parse(up->body)["draft"];
    const std::string upload = "/manage/api/upload/video?kind=video_alpha&draft=" + draft;
    // Replacing a video that is not there yet is refused; the first comes at index 0.
    auto gap = Post(upload + "&index=1", SampleFile("files/videos/booth_blue.mp4"), "video/mp4");
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->status, 422) << gap->body;
    // index=add puts each video after the last, so blue, green and orange become 0, 1 and 2. The
    // titles in the publish request follow the same order.
    for (const char* colour : {"blue", "green", "orange"}) {
        const auto v =
            Post(upload + "&index=add",
                 SampleFile(std::string("files/videos/booth_") + colour + ".mp4"), "video/mp4");
        ASSERT_TRUE(v);
        ASSERT_EQ(v->status, 200) << v->body;
    }
    // A video the player cannot open does not take the place of the one it would replace.
    const auto broken = Post(upload + "&index=1", "0000ftypisom and no more", "video/mp4");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 422);
    // The third weight is 0, which is allowed and accepted below; the refusals show that -1 is
    // not.
    nlohmann::json body = {{"draft", draft},
                           {"code", "COLOURS"},
                           {"name", "Colours"},
                           {"kind", "video_alpha"},
                           {"options", {{"menu", true}, {"randomize", true}}},
                           {"videos",
                            {{{"title", "Blue"}, {"weight", 1}},
                             {{"title", "Green"}, {"weight", 2}},
                             {{"title", "Orange"}, {"weight", 0}}}}};
    // One way to spoil the valid request: the keys in change replace those of the body, and what
    // is printed when the server lets it through.
    struct Refusal {
        const char* what;
        nlohmann::json change;
    };
    const std::vector<Refusal> refusals = {
        {"a title the card cannot show", {{"videos", {{{"title", "Blue\n"}}, {}, {}}}}},
        {"a title too long", {{"videos", {{{"title", std::string(25, 'x')}}, {}, {}}}}},
        {"a weight out of range", {{"videos", {{{"title", "A"}, {"weight", -1}}, {}, {}}}}},
        {"fewer videos than the draft's", {{"videos", {{{"title", "A"}}}}}},
        {"a menu on a plain video", {{"kind", "video_mp4"}}},
    };
    for (const Refusal& r : refusals) {
        nlohmann::json changed = body;
        // Replaces whole top-level keys. A change to "videos" therefore drops all three entries of
        // the body and has to bring its own list.
        for (const auto& [key, value] : r.change.items()) {
            changed[key] = value;
        }
        // Entries that are not objects are placeholders and get a title that fits, so that the
        // refusal comes from the entry under test and not from its neighbours.
        if (changed["videos"].is_array()) {
            for (auto& v : changed["videos"]) {
                if (!v.is_object()) {
                    v = {{"title", "Fine"}};
                }
            }
        }
        const auto refused = Post("/manage/api/publish", changed.dump(), "application/json");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 422) << r.what << ": " << refused->body;
    }
    const fs::path root = content.path() / "content";
    EXPECT_FALSE(fs::exists(root / "markers/offline/COLOURS.json"));
    // Uses the same draft that was refused above, so this also shows that a refused publish does
    // not use a draft up.
    const auto published = Post("/manage/api/publish", body.dump(), "application/json");
    ASSERT_TRUE(published);
    ASSERT_EQ(published->status, 200) << published->body;
    // auto makes a copy of marker_data here. A reference would point into the parsed record, which
    // is a temporary and ends with this statement.
    const auto data =
        nlohmann::json::parse(std::ifstream(root / "markers/offline/COLOURS.json"))["marker_data"];
    // The request said video_alpha, but with a menu the marker is stored as a model that plays
    // videos, because the cards are a model of their own.
    EXPECT_EQ(data["type"], "3dmodel_video");
    EXPECT_EQ(data["randomize"], "yes");
    const auto& items = data["marker_video_playlist"][0]["video_item"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1]["title"], "Green");
    EXPECT_EQ(items[1]["weight"], 2);
    EXPECT_EQ(items[2]["get_video_url"], "{{base}}/files/videos/colours_3.mp4");
    // File names count from 1, so colours_2 is the video at index 1. That is the one the broken
    // upload tried to replace, and its size shows that the green video kept its place.
    EXPECT_EQ(SampleFile("files/videos/booth_green.mp4").size(),
              fs::file_size(root / "files/videos/colours_2.mp4"));
    // The menu's model, as the viewer loads it: a card per video and one drawing at random.
    const auto bundle =
        ContentBundle::LoadFromFile((root / "files/bundles/colours_Android.lmb").string());
    const ModelData model = bundle->ReadAsset("colours");
    std::vector<std::string> actions;
    for (const ModelNode& node : model.nodes) {
        for (const ComponentDeclaration& c : node.components) {
            // Collects one line of text for each click component, in node order, so the whole menu
            // can be compared at once. A component without a videoID is written with 0, as the
            // random card is.
            if (c.kind.rfind("ClickTo", 0) == 0) {
                const auto videoId = c.fields.find("videoID");
                actions.push_back(node.name + " " + c.kind + " " +
                                  (videoId == c.fields.end() ? "0" : videoId->second.dump()));
            }
        }
    }
    // Video ids are built from the marker's id times ten plus the video's place from 1: a marker
    // with id 12 has 121, 122 and 123. The cards must use the same numbers, or a tap would not
    // find its video.
    const int id = data["id"];
    EXPECT_EQ(actions,
              (std::vector<std::string>{"Choice1 ClickToPlayVideo " + std::to_string(id * 10 + 1),
                                        "Choice2 ClickToPlayVideo " + std::to_string(id * 10 + 2),
                                        "Choice3 ClickToPlayVideo " + std::to_string(id * 10 + 3),
                                        "RandomChoice ClickToRandomVideo 0"}));
}

// A model with the files it names, in one upload of several files: each goes where the model
// names it; a missing one, a name with a folder and too many files are refused.
TEST_F(ManagerApiTest, AModelIsUploadedWithTheFilesItNames) {
    std::vector<std::uint8_t> png;
    cv::imencode(".png", PictureGenerator::Picture(88, {480, 360}, 2.0), png);
    const auto up =
        Post("/manage/api/upload/print", std::string(png.begin(), png.end()), "image/png");
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    const std::string draft = nlohmann::json::parse(up->body)["draft"];
    const auto robot = SampleBundle("robot");
    const std::string glb = EntryBytes(robot, ".glb");
    const std::string hum = EntryBytes(robot, "hum.wav");
    // Without this check a renamed sample sound would give empty bytes, and the refusals below
    // could happen for the wrong reason.
    ASSERT_FALSE(hum.empty());
    const std::string path = "/manage/api/upload/model?draft=" + draft;
    // Sends all the files in one multipart request. The shared headers carry the sign-in, and the
    // client adds the content type with its boundary.
    auto send = [&](const httplib::MultipartFormDataItems& items) {
        return client->Post(path, headers, items);
    };
    struct Refusal {
        const char* what;
        httplib::MultipartFormDataItems items;
        const char* says;
    };
    // The model and 64 extra files make 65 parts, one more than the limit named in the expected
    // message.
    httplib::MultipartFormDataItems many{{"files", glb, "robot.glb", "model/gltf-binary"}};
    for (int i = 0; i < 64; ++i) {
        many.push_back({"files", "x", "extra" + std::to_string(i) + ".png", "image/png"});
    }
    const std::vector<Refusal> refusals = {
        {"the sound left out",
         {{"files", glb, "robot.glb", "model/gltf-binary"}},
         "needs sounds/hum.wav"},
        {"a name with a folder",
         {{"files", glb, "robot.glb", ""}, {"files", hum, "../hum.wav", "audio/wav"}},
         "not a model's file"},
        {"a file of another kind",
         {{"files", glb, "robot.glb", ""}, {"files", "#!/bin/sh", "hum.sh", ""}},
         "not a model's file"},
        {"two models", {{"files", glb, "a.glb", ""}, {"files", glb, "b.glb", ""}}, "one .glb"},
        {"too many files", many, "at most 64 files"},
    };
    for (const Refusal& r : refusals) {
        const auto refused = send(r.items);
        ASSERT_TRUE(refused) << r.what;
        EXPECT_EQ(refused->status, 422) << r.what << ": " << refused->body;
        // All of these refusals share the status 422, so the message is checked too, to show that
        // the right rule stopped the upload.
        EXPECT_NE(refused->body.find(r.says), std::string::npos) << r.what << ": " << refused->body;
    }
    // None of the refused uploads may leave a model in the draft, although most of them carried a
    // complete one.
    EXPECT_FALSE(fs::exists(content.path() / "content/.manage/drafts" / draft / "model.glb"));
    // The sound is sent under its bare name and lands in sounds/, the folder the model names. The
    // picture that the model does not name is no error: the upload succeeds and a warning mentions
    // it.
    const auto taken = send({{"files", glb, "robot.glb", "model/gltf-binary"},
                             {"files", hum, "hum.wav", "audio/wav"},
                             {"files", "unused", "notes.png", "image/png"}});
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken->status, 200) << taken->body;
    const auto facts = nlohmann::json::parse(taken->body);
    EXPECT_EQ(facts["uses"]["sounds"], 1);
    EXPECT_EQ(facts["files"], nlohmann::json::array({"sounds/hum.wav"}));
    EXPECT_NE(facts["warnings"].dump().find("notes.png is not named by the model"),
              std::string::npos);
    // Width, placement and options are left out, and the publish still succeeds, so the server has
    // values of its own for them.
    nlohmann::json body = {
        {"draft", draft}, {"code", "ROBOT2"}, {"name", "Robot two"}, {"kind", "3dmodel"}};
    const auto published = Post("/manage/api/publish", body.dump(), "application/json");
    ASSERT_TRUE(published);
    ASSERT_EQ(published->status, 200) << published->body;
    // The published bundle holds the sound where the model names it, as the viewer loads it.
    const auto bundle = ContentBundle::LoadFromFile(
        (content.path() / "content/files/bundles/robot2_Android.lmb").string());
    EXPECT_EQ(bundle->ReadAsset("robot2").sounds.size(), 1u);
}

// An edit replaces a published marker's print and video from a draft: checked against the
// stored version first (an older one changes nothing and keeps the draft), then the new files
// under new names, the old ones gone.
TEST_F(ManagerApiTest, AnEditReplacesThePrintAndTheVideo) {
    const fs::path root = content.path() / "content";
    // Different seeds give different pictures, so the byte comparison at the end can tell the new
    // print from the old one.
    auto print = [](int seed) {
        std::vector<std::uint8_t> png;
        cv::imencode(".png", PictureGenerator::Picture(seed, {480, 360}, 2.0), png);
        return std::string(png.begin(), png.end());
    };
    const auto up = Post("/manage/api/upload/print", print(91), "image/png");
    ASSERT_TRUE(up);
    const std::string first = nlohmann::json::parse(up->body)["draft"];
    ASSERT_EQ(Post("/manage/api/upload/video?kind=video_mp4&draft=" + first,
                   SampleFile("files/videos/booth_blue.mp4"), "video/mp4")
                  ->status,
              200);
    nlohmann::json body = {
        {"draft", first}, {"code", "SWAP01"}, {"name", "Swap"}, {"kind", "video_mp4"}};
    const auto published = Post("/manage/api/publish", body.dump(), "application/json");
    ASSERT_TRUE(published);
    ASSERT_EQ(published->status, 200) << published->body;
    // Publishing returns the version of the stored marker. An edit has to send it back, which is
    // how the server notices that someone else changed the marker in between.
    const std::string version = nlohmann::json::parse(published->body)["version"];
    // Opens an empty draft without a print, since an edit may replace any part of a marker. The
    // uploads below name this draft in their address instead of starting another.
    const auto made = Post("/manage/api/drafts", "{}", "application/json");
    ASSERT_TRUE(made);
    const std::string draft = nlohmann::json::parse(made->body)["draft"];
    const std::string newPrint = print(92);
    ASSERT_EQ(Post("/manage/api/upload/print?draft=" + draft, newPrint, "image/png")->status, 200);
    ASSERT_EQ(Post("/manage/api/upload/video?kind=video_mp4&draft=" + draft,
                   SampleFile("files/videos/booth_red.mp4"), "video/mp4")
                  ->status,
              200);
    // Starts with a version that is not the stored one. The rest of the request is valid, so the
    // 409 can only come from the version.
    nlohmann::json edit = {{"version", "0000000000000000"}, {"name", "Swap"}, {"draft", draft}};
    const auto stale =
        Post("/manage/api/markers/offline/SWAP01/edit", edit.dump(), "application/json");
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 409);
    EXPECT_TRUE(fs::exists(root / "files/videos/swap01.mp4"));
    EXPECT_TRUE(fs::is_directory(root / ".manage/drafts" / draft));
    // The same request with the right version goes through, with the same draft, so the refused
    // attempt has cost the editor nothing.
    edit["version"] = version;
    const auto done =
        Post("/manage/api/markers/offline/SWAP01/edit", edit.dump(), "application/json");
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, 200) << done->body;
    const auto data =
        nlohmann::json::parse(std::ifstream(root / "markers/offline/SWAP01.json"))["marker_data"];
    const std::string video = data["marker_video_playlist"][0]["video_item"][0]["get_video_url"];
    // The new video gets a suffix after swap01, so its address differs from the old one and a copy
    // cached under the old address is not played in its place.
    EXPECT_EQ(video.rfind("{{base}}/files/videos/swap01-", 0), 0u) << video;
    // Cuts off "{{base}}/", which is 9 characters. The slash has to go too: joining root with a
    // path that starts with one would drop root.
    EXPECT_EQ(fs::file_size(root / video.substr(9)),
              SampleFile("files/videos/booth_red.mp4").size());
    EXPECT_FALSE(fs::exists(root / "files/videos/swap01.mp4"));
    EXPECT_FALSE(fs::exists(root / "files/thumbs/swap01.png"));
    std::ifstream in(root / "targets/swap01.png", std::ios::binary);
    // Unlike the video, the print keeps its name, and the file now holds exactly the uploaded
    // bytes.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), newPrint);
    EXPECT_FALSE(fs::exists(root / ".manage/drafts" / draft));
    // The change is recorded with what was replaced.
    const auto changes = client->Get("/manage/api/changes?marker=offline/SWAP01", headers);
    ASSERT_TRUE(changes);
    EXPECT_NE(changes->body.find("replaced the video, the print"), std::string::npos)
        << changes->body;
}

// A cloud marker: its picture goes to cloud/, where the recognition service finds it without a
// restart, and its record to markers/online/.
TEST_F(ManagerApiTest, ACloudMarkerIsRecognisedByTheServiceWithoutARestart) {
    std::vector<std::uint8_t> png;
    cv::imencode(".png", PictureGenerator::Picture(31, {480, 360}, 2.0), png);
    const auto up =
        Post("/manage/api/upload/print", std::string(png.begin(), png.end()), "image/png");
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    const auto draft = nlohmann::json::parse(up->body);
    ASSERT_GT(draft["rating"].get<int>(), 0);
    // Taken before the publish, so the later check can ask for exactly one target more, whatever
    // number the samples bring.
    const int before = backend->cloud().targetCount();
    nlohmann::json body = {{"draft", draft["draft"]},
                           {"code", "street"},
                           {"name", "Street"},
                           {"kind", "web"},
                           {"mode", "online"},
                           {"width_m", 0.5},
                           {"url", "javascript:alert(1)"}};
    // A page address that is not http(s) is refused, and the draft stays.
    const auto refused = Post("/manage/api/publish", body.dump(), "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 422) << refused->body;
    // Only the address changes. The draft is the one from the refused request and can still be
    // published.
    body["url"] = "https://example.org/street";
    const auto published = Post("/manage/api/publish", body.dump(), "application/json");
    ASSERT_TRUE(published);
    ASSERT_EQ(published->status, 200) << published->body;
    const fs::path root = content.path() / "content";
    EXPECT_TRUE(fs::exists(root / "cloud/street.png"));
    const auto record = nlohmann::json::parse(std::ifstream(root / "markers/online/street.json"));
    EXPECT_EQ(record["marker_data"]["mode"], "online");
    // The cloud target carries the marker's code as its id, which ties a recognised picture to its
    // record.
    EXPECT_EQ(record["marker_data"]["target_id"], "street");
    // A web marker has no type of its own in the record: it is stored as a 3dmodel.
    EXPECT_EQ(record["marker_data"]["type"], "3dmodel");
    // The service watches its folder; the new picture is in its index within a few seconds.
    for (int i = 0; i < 200 && backend->cloud().targetCount() == before; ++i) {
        // Looks again every 50 ms, at most 200 times, so the wait ends after about 10 seconds if
        // the target does not appear. The check after the loop then reports the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(backend->cloud().targetCount(), before + 1);
    EXPECT_TRUE(backend->cloud().TargetData("street"));
}

} // namespace
} // namespace lumora::tools
