/*
 * Runs the marker loader against a local test HTTP server and checks what it fetches, which files
 * it leaves on disk and which of its two callbacks fires. A test describes the server's replies,
 * builds a marker as JSON, publishes it as the current marker and then starts a load; paths are
 * read from the published record, so that step has to come before any cached file is planted. The
 * fixture gathers everything observable in one place: callback counters, progress texts and trace
 * events. Frames advance only when a test runs them, which lets a test look at the state between a
 * request and its answer. Parameterized suites cover the variations of cached length, broken
 * transfer, failing size check and failing probe.
 */
#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "CacheTestSupport.h"
#include "HttpEngineTest.h"
#include "PanelTrace.h"
#include "backend/InternetChecker.h"
#include "cache/AssetDirectory.h"
#include "cache/MarkerLoader.h"
#include "content/ContentKinds.h"
#include "context/UserData.h"
#include "data/DataTestSupport.h"
#include "platform/engine/Debug.h"
#include "platform/engine/ImageCodec.h"
#include "platform/engine/Time.h"
#include "platform/engine/Trace.h"
#include "platform/http/WebRequestManager.h"
#include "platform/http/WebSettings.h"
#include "ui/ContentFailure.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBundlePath = "/files/castle_Android.lmb";

// Builds a body of n bytes that cycles through 23 values from the seed: with 'a', index 22 gives
// 'w' and index 23 gives 'a' again. Bodies of equal length but different seed differ from the
// first byte on, so a kept cache file can be told from a fresh download.
std::string Bytes(std::size_t n, char seed = 'a') {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<char>(seed + i % 23);
    }
    return out;
}

// Sends the body in 4096-byte pieces 2 ms apart, so a 64 KiB body takes 16 pieces and progress can
// be seen along the way.
TestReply Dripping(std::string body) {
    TestReply reply = TestReply::Body(std::move(body), "application/octet-stream");
    reply.dripChunk = 4096;
    reply.dripInterval = 2ms;
    return reply;
}

// Stops the answer after the given number of bytes until the test calls ReleaseHeld, which gives a
// test a transfer that is certainly unfinished.
TestReply Held(std::string body, std::size_t after) {
    TestReply reply = TestReply::Body(std::move(body), "application/octet-stream");
    reply.holdAfter = after;
    return reply;
}

TestReply Delayed(std::chrono::milliseconds delay) {
    TestReply reply = TestReply::Body("late");
    reply.delay = delay;
    return reply;
}

// Fixture for all suites here. The constructor sets global state (user settings, probe address,
// progress display, trace sink) before a test body runs, so a test needs to change only what it is
// about.
class MarkerLoaderTest : public HttpEngineTest {
protected:
    MarkerLoaderTest() {
        settings = std::make_shared<AppSettings>();
        settings->CacheVideoContent = true;
        // The fixture keeps its own pointer to the same settings, so a test can still switch
        // CacheVideoContent off before it loads.
        UserData::UserSettings = settings;
        InternetChecker::connectivityProbeUrl = server.Url("/probe");
        // An empty but successful answer counts as being online. Tests for a missing connection
        // replace this reply under the same path.
        server.Serve("/probe", TestReply::Body(""));
        MarkerLoader::currentLoadingDisplay = [this](const std::string& text) {
            texts.push_back(text);
        };
        {
            // The scope ends at the closing brace, so Initialize below runs only after the
            // component has been built and the scope is gone.
            BuildScope scope;
            loader = &GameObject::Create("loader").AddComponent<MarkerLoader>();
        }
        loader->Initialize();
        // Set last, so events holds nothing traced while the loader was being created and
        // initialized.
        Trace::SetSink([this](const TraceEvent& event) { events.push_back(event); });
    }
    // The sink captures this and appends to events, so it is replaced by an empty one before the
    // members are destroyed.
    ~MarkerLoaderTest() override { Trace::SetSink({}); }

    // The trace events of that name, in order.
    std::vector<TraceEvent> Traced(const std::string& name) const {
        std::vector<TraceEvent> out;
        for (const auto& event : events) {
            if (event.name == name) {
                out.push_back(event);
            }
        }
        return out;
    }
    // Returns the field's text, or an empty string when the field is absent or holds another type
    // than string. A check against "" therefore covers a missing field as well as an empty one.
    static std::string Field(const TraceEvent& event, const std::string& key) {
        for (const auto& [name, value] : event.fields) {
            if (name == key && std::holds_alternative<std::string>(value)) {
                return std::get<std::string>(value);
            }
        }
        return {};
    }

    // A marker of the type with the castle bundle (when `bundle`), ready for playlists.
    JsonValue Marker(const std::string& type, bool bundle = true,
                     const std::string& name = "Castle") {
        // The id is 1 for every marker, so tests that switch markers do not depend on differing
        // ids. Without a bundle both td_name and the bundle address are left out, not set to empty
        // values.
        JsonValue marker = {{"id", 1}, {"marker_name", name}, {"type", type}};
        if (bundle) {
            marker["td_name"] = "castle";
            marker["get_td_url_android"] = server.Url(kBundlePath);
        }
        return marker;
    }
    // Appends one video set to the marker. Sets and videos keep the order of the calls and of
    // paths, which is what the indexes given to VideoPath refer to.
    void AddPlaylist(JsonValue& marker, const std::vector<std::string>& paths) {
        JsonValue items = JsonValue::array();
        for (const auto& path : paths) {
            // The size is read before the push, so ids run 1, 2, 3 within each playlist.
            items.push_back({{"id", static_cast<int>(items.size()) + 1},
                             {"weight", 1},
                             {"get_video_url", server.Url(path)}});
        }
        if (!marker.contains("marker_video_playlist")) {
            marker["marker_video_playlist"] = JsonValue::array();
        }
        marker["marker_video_playlist"].push_back(
            {{"id", 1}, {"name", "p"}, {"video_item", items}});
    }

    // Passes the marker through JSON text, as a backend answer would come, and sets up its paths
    // before publishing, so whoever reads the current marker never sees a record without that
    // step. The returned pointer is the published record itself.
    std::shared_ptr<MarkerData> MakeCurrent(const JsonValue& marker) {
        auto record = Record(Json::Write(marker));
        AssetDirectory::SetupPathData(*record);
        UserData::PublishCurrentMarker(record);
        return record;
    }
    void Load() {
        // The files of the current record's kind, as the pipeline hands them over.
        const ContentKind* kind = ContentKinds::Of(UserData::CurrentMarkerData());
        // A record of no known kind yields a null pointer here and is loaded with an empty file
        // list. Both callbacks only count, so a test can tell "once" from "twice" and from "not at
        // all".
        loader->LoadMarkerContentsFromBackend([this] { ++called; }, [this] { ++errors; },
                                              kind ? kind->files : ContentFiles{});
    }
    // Runs until the probe has been answered and no transfer is in flight, then a few frames.
    void Settle() {
        // Waiting for the probe keeps an ActiveCount of 0 from being taken for the end before
        // anything was sent. Requests stay recorded, so after an earlier probe this half is
        // already true. A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(RunUntil([this] {
            return !server.RequestsFor("/probe").empty() && WebRequestManager::ActiveCount() == 0;
        }));
        RunFrames(3);
    }
    // The HTTP methods of the requests to a path, in order. HEAD stands for a size check and GET
    // for a download, so the list shows which way the loader went.
    std::vector<std::string> Methods(const std::string& path) const {
        std::vector<std::string> out;
        for (const auto& request : server.RequestsFor(path)) {
            out.push_back(request.method);
        }
        return out;
    }
    // Uses at(), so a wrong set or video index throws instead of reading past the end.
    static std::string VideoPath(const MarkerData& record, std::size_t set, std::size_t video) {
        return record.MarkerVideoSetDataList.at(set).VideoDatas.at(video)->VideoPath;
    }
    // No download left anything beside the files it was meant to write.
    void ExpectNoPartialFiles() const {
        for (const auto& file : FilesUnder(AssetDirectory::GetDownloadContentPath())) {
            EXPECT_EQ(file.find(".part"), std::string::npos) << file;
            EXPECT_EQ(file.find(".download"), std::string::npos) << file;
            EXPECT_EQ(file.find(".tmp"), std::string::npos) << file;
        }
    }
    // Every text is the heading, a line break and a whole percentage; percentages never fall.
    static void ExpectProgressTexts(const std::vector<std::string>& shown,
                                    const std::string& heading) {
        ASSERT_FALSE(shown.empty());
        // Dots in the heading are escaped so that they match only a dot. For "UpdateFile." the
        // whole text must look like "UpdateFile.", a line break, then "37%".
        const std::regex pattern(std::regex_replace(heading, std::regex("\\."), "\\.") +
                                 "\n([0-9]{1,3})%");
        // Starts below zero so that a first text of 0% passes. The pattern alone would accept 999,
        // hence the separate upper limit of 100 below.
        int last = -1;
        for (const auto& text : shown) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(text, match, pattern)) << text;
            const int percent = std::stoi(match[1]);
            EXPECT_GE(percent, last);
            EXPECT_LE(percent, 100);
            last = percent;
        }
    }

    // Declared ahead of the other fixture members, so it is in force before they and the
    // constructor body run, and is ended after they are gone.
    CultureScope culture{Culture::Invariant()};
    PanelTrace trace;
    std::shared_ptr<AppSettings> settings;
    // Not owned: it points to the component that belongs to the GameObject created in the
    // constructor.
    MarkerLoader* loader = nullptr;
    std::vector<std::string> texts;
    std::vector<TraceEvent> events;
    int called = 0;
    int errors = 0;
};

// ---- the bundle and the cache check ----

TEST_F(MarkerLoaderTest, CachedBundleOfEqualLengthIsCalledBackWithoutABody) {
    const std::string body = Bytes(5000);
    server.Serve(kBundlePath, TestReply::Body(body));
    auto record = MakeCurrent(Marker("3dmodel"));
    // Same length as the served body but other bytes: the length check has to pass, and any
    // overwriting would show in the file's contents.
    WriteFile(record->BundleFilePath, Bytes(5000, 'z'));

    Load();
    ASSERT_TRUE(RunUntil([this] { return called == 1; }));
    EXPECT_EQ(Methods(kBundlePath), std::vector<std::string>{"HEAD"});
    // The counter covers the whole server; it can be 0 because the probe's body is empty and a
    // HEAD answer carries none.
    EXPECT_EQ(server.bodyBytesSent(), 0u);
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(ReadFile(record->BundleFilePath), Bytes(5000, 'z')) << "the cached file is kept";
    EXPECT_TRUE(trace.Has("MarkerLoader LoadMarkerContainsFromBackend callback"));
    Settle();
    EXPECT_EQ(called, 1);
}

// One state of the cache before a download, with the heading that must be shown for it. A missing
// file gives "DownloadFile.", an existing one that has to be replaced gives "UpdateFile.".
struct BundleCase {
    const char* name;
    std::optional<std::size_t> cachedLength; // none: no file cached
    TestReply::Length length;
    const char* heading;
    // GoogleTest finds this by argument lookup and prints the case's name instead of its raw
    // bytes.
    friend void PrintTo(const BundleCase& c, std::ostream* os) { *os << c.name; }
};

class BundleDownloadTest : public MarkerLoaderTest,
                           public ::testing::WithParamInterface<BundleCase> {};

TEST_P(BundleDownloadTest, DownloadsWithProgressThenCallsBack) {
    const auto& c = GetParam();
    const std::string body = Bytes(64 * 1024);
    TestReply reply = Dripping(body);
    reply.length = c.length;
    server.Serve(kBundlePath, reply);
    auto record = MakeCurrent(Marker("3dmodel"));
    if (c.cachedLength) {
        WriteFile(record->BundleFilePath, Bytes(*c.cachedLength, 'z'));
    }

    Load();
    ASSERT_TRUE(RunUntil([this] { return called == 1; }));
    EXPECT_EQ(ReadFile(record->BundleFilePath), body);
    ExpectProgressTexts(texts, c.heading);
    // Only the last request is checked, because with a file in the cache a HEAD for the size check
    // comes before the GET.
    EXPECT_EQ(Methods(kBundlePath).back(), "GET");
    ExpectNoPartialFiles();
    Settle();
    EXPECT_EQ(called, 1);
    EXPECT_EQ(errors, 0);
}

// The served body has 65536 bytes. A cached file of 65535 differs by one and is replaced; a cached
// file of exactly 65536 is replaced too when the server states no length, since equality cannot be
// established then.
INSTANTIATE_TEST_SUITE_P(Cases, BundleDownloadTest,
                         ::testing::Values(BundleCase{"not_cached", std::nullopt,
                                                      TestReply::Length::Exact, "DownloadFile."},
                                           BundleCase{"one_byte_short", 64 * 1024 - 1,
                                                      TestReply::Length::Exact, "UpdateFile."},
                                           BundleCase{"no_length_reported", 64 * 1024,
                                                      TestReply::Length::Omitted, "UpdateFile."}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BundleFailureCase {
    const char* name;
    bool cached;
    TestReply reply;
    const char* error;
    friend void PrintTo(const BundleFailureCase& c, std::ostream* os) { *os << c.name; }
};

class BundleFailureTest : public MarkerLoaderTest,
                          public ::testing::WithParamInterface<BundleFailureCase> {};

// Covers answers that never become a complete bundle. Whatever the cause, the error callback comes
// once, one download_failed event names the final path, and the disk looks as it did before.
TEST_P(BundleFailureTest, CallsTheErrorCallbackOnceAndKeepsWhatWasCached) {
    const auto& c = GetParam();
    // A transfer below 100 bytes per second for one second is given up. Set before Load, this ends
    // the silent and the trickling case within the test's waiting time.
    WebSettings::lowSpeedBytesPerSecond = 100;
    WebSettings::lowSpeedSeconds = 1;
    server.Serve(kBundlePath, c.reply);
    auto record = MakeCurrent(Marker("3dmodel_video"));
    if (c.cached) {
        // Three bytes never equal the length of the served body, so the size check leads to a
        // download, and the failure happens while an older file is in place.
        WriteFile(record->BundleFilePath, "old");
    }

    Load();
    Settle();
    EXPECT_EQ(called, 0);
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(trace.HasError(c.error));
    if (c.cached) {
        EXPECT_EQ(ReadFile(record->BundleFilePath), "old");
    } else {
        EXPECT_FALSE(fs::exists(record->BundleFilePath));
    }
    ExpectNoPartialFiles();
    EXPECT_TRUE(Traced("download_finished").empty());
    const auto failed = Traced("download_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(Field(failed[0], "path"), record->BundleFilePath);
    EXPECT_NE(Field(failed[0], "error"), "");
}

// The answer breaks off after 100 KiB of 300 KiB, so a good part of the body has been received
// when the transfer fails.
TestReply Truncated() {
    TestReply reply = TestReply::Body(Bytes(300 * 1024));
    reply.truncateAfter = 100 * 1024;
    return reply;
}

// The whole body arrives, but its length is stated as "1024abc": read as 1024, the bundle's
// first bytes would be taken for all of it.
TestReply LengthNotANumber() {
    TestReply reply = TestReply::Body(Bytes(300 * 1024));
    reply.length = TestReply::Length::Stated;
    reply.statedLength = "1024abc";
    return reply;
}

// One byte every 500 ms is 2 bytes per second: data keeps arriving, yet far below the limit of
// 100. The full 1000 bytes would take over eight minutes, so only the speed limit can end this
// case in time.
TestReply Trickling() {
    TestReply reply = TestReply::Body(Bytes(1000));
    reply.dripChunk = 1;
    reply.dripInterval = 500ms;
    return reply;
}

// The logged message depends on whether a file was cached: "!File.Exists" without one,
// "File.exists" with one. The texts are compared as they are logged, unusual spelling included, so
// they have to change together with the loader's.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleFailureTest,
    ::testing::Values(BundleFailureCase{"not_found", false, TestReply::Status(404, "missing"),
                                        "MarkerLoader Download Bundle !File.Exists error : "},
                      BundleFailureCase{"truncated", false, Truncated(),
                                        "MarkerLoader Download Bundle !File.Exists error : "},
                      BundleFailureCase{"cached_then_truncated", true, Truncated(),
                                        "MarkerLoader DonwloadBundle File.exists error : "},
                      BundleFailureCase{"length_not_a_number", false, LengthNotANumber(),
                                        "MarkerLoader Download Bundle !File.Exists error : "},
                      BundleFailureCase{"silent_server", false, Delayed(60s),
                                        "MarkerLoader Download Bundle !File.Exists error : "},
                      BundleFailureCase{"trickling_server", false, Trickling(),
                                        "MarkerLoader Download Bundle !File.Exists error : "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MarkerLoaderTest, SizeCheckWaitsForItsAnswerOverFrames) {
    TestReply slow = TestReply::Body(Bytes(5000));
    // Long enough for five frames to pass before the answer. It has to stay below the loader's own
    // size check limit, because a check that runs out ends in the error callback instead.
    slow.delay = 3s;
    server.Serve(kBundlePath, slow);
    auto record = MakeCurrent(Marker("3dmodel"));
    WriteFile(record->BundleFilePath, Bytes(5000, 'z'));

    Load();
    ASSERT_TRUE(RunUntil([this] { return !server.RequestsFor(kBundlePath).empty(); }));
    const auto frame = Time::frameCount();
    RunFrames(5);
    EXPECT_EQ(Time::frameCount(), frame + 5);
    EXPECT_EQ(called, 0) << "the frames went on while the server had not answered";
    ASSERT_TRUE(RunUntil([this] { return called == 1; }));
    EXPECT_EQ(Methods(kBundlePath), std::vector<std::string>{"HEAD"});
    EXPECT_EQ(ReadFile(record->BundleFilePath), Bytes(5000, 'z'));
}

TEST_F(MarkerLoaderTest, AFailedCacheWriteIsReportedWithItsPathAndReason) {
    server.Serve(kBundlePath, TestReply::Body(Bytes(3000)));
    auto record = MakeCurrent(Marker("3dmodel"));
    // Something that is not a folder stands where the bundle folder should be.
    fs::remove_all(record->BundleFolderPath);
    // With a plain file as the parent, the bundle folder cannot be created, so the download itself
    // succeeds on the server's side while writing fails.
    WriteFile(fs::path(record->BundleFolderPath).parent_path(), "in the way");

    Load();
    Settle();
    EXPECT_EQ(called, 0);
    EXPECT_EQ(errors, 1);
    const auto failed = Traced("write_failed");
    ASSERT_EQ(failed.size(), 1u);
    // Only the beginning is compared, which leaves room for a suffix behind the final file name.
    EXPECT_TRUE(Field(failed[0], "path").starts_with(record->BundleFilePath))
        << Field(failed[0], "path");
    // The system's text for ENOTDIR, passed on unchanged; it shows that the real reason reaches
    // the trace.
    EXPECT_EQ(Field(failed[0], "error"), "Not a directory");
    EXPECT_TRUE(Debug::HistoryContains("cannot write " + record->BundleFilePath));
    // The failed write counts as a failed download as well, so one cause produces one event of
    // each name.
    EXPECT_EQ(Traced("download_failed").size(), 1u);
}

struct SizeCheckCase {
    const char* name;
    bool video;
    TestReply reply;
    friend void PrintTo(const SizeCheckCase& c, std::ostream* os) { *os << c.name; }
};

class FailingSizeCheckTest : public MarkerLoaderTest,
                             public ::testing::WithParamInterface<SizeCheckCase> {};

// A cached file whose size cannot be compared is neither replaced nor handed out: the load ends in
// the error callback. This holds for videos too, although a failed video download still leads to
// the normal callback.
TEST_P(FailingSizeCheckTest, EndsTheTaskWithNothingWrittenAndCallsTheErrorCallback) {
    const auto& c = GetParam();
    // Shorter than the 5 s delay of the time-out cases, so the check gives up long before the
    // answer would come.
    MarkerLoader::sizeCheckTimeoutSeconds = 0.3;
    std::shared_ptr<MarkerData> record;
    std::string cachedPath;
    if (c.video) {
        server.Serve("/v/a.mp4", c.reply);
        JsonValue marker = Marker("video_alpha", false);
        AddPlaylist(marker, {"/v/a.mp4"});
        record = MakeCurrent(marker);
        cachedPath = VideoPath(*record, 0, 0);
    } else {
        server.Serve(kBundlePath, c.reply);
        record = MakeCurrent(Marker("3dmodel"));
        cachedPath = record->BundleFilePath;
    }
    // The file has to exist, because without one the loader downloads at once and no size check
    // takes place.
    WriteFile(cachedPath, "old");

    Load();
    Settle();
    EXPECT_EQ(called, 0);
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(Debug::HistoryContains("the size check of "));
    EXPECT_EQ(ReadFile(cachedPath), "old");
    // Looks at every request and not just the content's, so the probe must use another method than
    // GET as well.
    for (const auto& request : server.Requests()) {
        EXPECT_NE(request.method, "GET") << request.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingSizeCheckTest,
                         ::testing::Values(SizeCheckCase{"bundle_error_status", false,
                                                         TestReply::Status(500)},
                                           SizeCheckCase{"bundle_time_out", false, Delayed(5s)},
                                           SizeCheckCase{"video_time_out", true, Delayed(5s)}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- videos ----

struct NoVideoCase {
    const char* name;
    const char* type;
    bool cacheVideo;
    bool playlist;
    friend void PrintTo(const NoVideoCase& c, std::ostream* os) { *os << c.name; }
};

class CalledBackWithoutVideosTest : public MarkerLoaderTest,
                                    public ::testing::WithParamInterface<NoVideoCase> {};

// Each case removes one condition for caching videos: the type streams, the setting is off, or
// there is no playlist. The callback then comes without any transfer, and no progress text
// appears.
TEST_P(CalledBackWithoutVideosTest, RightAfterTheProbe) {
    const auto& c = GetParam();
    settings->CacheVideoContent = c.cacheVideo;
    server.Serve("/v/a.mp4", TestReply::Body(Bytes(1000)));
    JsonValue marker = Marker(c.type, false);
    if (c.playlist) {
        AddPlaylist(marker, {"/v/a.mp4"});
    }
    MakeCurrent(marker);

    Load();
    Settle();
    EXPECT_EQ(called, 1);
    EXPECT_TRUE(server.RequestsFor("/v/a.mp4").empty());
    EXPECT_TRUE(texts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalledBackWithoutVideosTest,
    ::testing::Values(NoVideoCase{"video_mp4_streams", "video_mp4", true, true},
                      NoVideoCase{"video_alpha_caching_off", "video_alpha", false, true},
                      NoVideoCase{"video_alpha_without_playlist", "video_alpha", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MarkerLoaderTest, TwoPlaylistsSharingAnAddressDownloadItOnce) {
    const std::string body = Bytes(40 * 1024);
    server.Serve("/v/shared.mp4", Dripping(body));
    JsonValue marker = Marker("video_alpha", false);
    AddPlaylist(marker, {"/v/shared.mp4"});
    AddPlaylist(marker, {"/v/shared.mp4"});
    auto record = MakeCurrent(marker);

    Load();
    ASSERT_TRUE(RunUntil([this] { return called == 1; }));
    // The first entry downloads the file. The second finds it in place, asks for its length, gets
    // 40960 on both sides and needs no second GET.
    EXPECT_EQ(Methods("/v/shared.mp4"), (std::vector<std::string>{"GET", "HEAD"}));
    EXPECT_EQ(ReadFile(VideoPath(*record, 1, 0)), body);
    ExpectProgressTexts(texts, "DownloadVDO.");
}

// One video fails with nothing cached, one succeeds and one breaks off over an older file. A
// single failure neither stops the others nor turns the result into an error; the callback comes
// once all three have ended.
TEST_F(MarkerLoaderTest, FailedVideoDownloadsStillCallBack) {
    server.Serve("/v/missing.mp4", TestReply::Status(404));
    server.Serve("/v/good.mp4", TestReply::Body(Bytes(2000)));
    server.Serve("/v/cut.mp4", Truncated());
    JsonValue marker = Marker("video_alpha", false);
    AddPlaylist(marker, {"/v/missing.mp4", "/v/good.mp4", "/v/cut.mp4"});
    auto record = MakeCurrent(marker);
    WriteFile(VideoPath(*record, 0, 2), "old cut");

    Load();
    ASSERT_TRUE(RunUntil([this] { return called == 1; }));
    EXPECT_FALSE(fs::exists(VideoPath(*record, 0, 0)));
    EXPECT_EQ(ReadFile(VideoPath(*record, 0, 1)), Bytes(2000));
    EXPECT_EQ(ReadFile(VideoPath(*record, 0, 2)), "old cut") << "the old file stays";
    EXPECT_TRUE(trace.HasError("MarkerLoader Download vid !File.Exists error : "));
    EXPECT_TRUE(trace.HasError("MarkerLoader Download vid File.Exists error : "));
    ExpectNoPartialFiles();
}

TEST_F(MarkerLoaderTest, ModelWithVideoIsCalledBackWhileItsVideosStillDownload) {
    server.Serve(kBundlePath, TestReply::Body(Bytes(3000)));
    server.Serve("/v/long.mp4", Held(Bytes(8000), 1000));
    JsonValue marker = Marker("3dmodel_video");
    AddPlaylist(marker, {"/v/long.mp4"});
    auto record = MakeCurrent(marker);

    Load();
    ASSERT_TRUE(RunUntil([this] { return called == 1; }));
    // The video's request went out with the bundle's; its answer is held mid-body.
    ASSERT_TRUE(server.WaitForRequests(3)); // probe, bundle, video
    EXPECT_EQ(Methods("/v/long.mp4"), std::vector<std::string>{"GET"});
    EXPECT_FALSE(fs::exists(VideoPath(*record, 0, 0)));

    server.ReleaseHeld();
    // The final path appears only when the file is complete, so its existence is enough to read
    // and compare all 8000 bytes.
    ASSERT_TRUE(RunUntil([&] { return fs::exists(VideoPath(*record, 0, 0)); }));
    EXPECT_EQ(ReadFile(VideoPath(*record, 0, 0)), Bytes(8000));
    Settle();
    // The end of the video download must not call back a second time; the callback belonged to the
    // bundle.
    EXPECT_EQ(called, 1);
}

// ---- when nothing or the error comes back ----

TEST_F(MarkerLoaderTest, AModelWithoutBundleEndsWithItsReason) {
    // Its bundle could never come: the request ends at once, with the reason on the status line.
    for (const char* type : {"3dmodel", "3dmodel_video"}) {
        // Both passes share one fixture, so the counters start again at zero for each type.
        called = errors = 0;
        MakeCurrent(Marker(type, false));
        Load();
        Settle();
        EXPECT_EQ(called, 0) << type;
        EXPECT_EQ(errors, 1) << type;
        EXPECT_EQ(ContentFailure::Latest(), ContentFailure::Kind::UnusableRecord) << type;
        EXPECT_EQ(ContentFailure::reason(), "the record names no bundle for its model") << type;
    }
    EXPECT_TRUE(server.RequestsFor(kBundlePath).empty());
}

// A way to make the probe fail, applied to the server after the fixture has set up its working
// reply.
struct ProbeCase {
    const char* name;
    std::function<void(TestHttpServer&)> arrange;
    friend void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }
};

class ProbeFailureTest : public MarkerLoaderTest,
                         public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeFailureTest, CallsTheErrorCallbackAndFetchesNothing) {
    InternetChecker::probeTimeoutSeconds = 0.3;
    server.Serve(kBundlePath, TestReply::Body(Bytes(100)));
    MakeCurrent(Marker("3dmodel"));
    GetParam().arrange(server);

    Load();
    // Waits for the callback instead of using Settle: a refused connection may leave no probe
    // request on record, and Settle would then wait in vain.
    ASSERT_TRUE(RunUntil([this] { return errors == 1; }));
    RunFrames(5);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(called, 0);
    EXPECT_TRUE(trace.HasError("Network not reachable"));
    EXPECT_TRUE(server.RequestsFor(kBundlePath).empty());
}

// A 204 counts as unreachable although the server answered, while the fixture's plain empty body
// passes. The time-out case works because 5 s exceeds the 0.3 s set in the test.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeFailureTest,
    ::testing::Values(
        ProbeCase{"refused", [](TestHttpServer& s) { s.Refuse(); }},
        ProbeCase{"no_content",
                  [](TestHttpServer& s) { s.Serve("/probe", TestReply::Status(204)); }},
        ProbeCase{"time_out", [](TestHttpServer& s) { s.Serve("/probe", Delayed(5s)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Right after a whole answer the downloads start without a probe; once a transfer has failed to
// connect, the next request probes again before it downloads.
TEST_F(MarkerLoaderTest, TheProbeIsSkippedWhileTheConnectionIsKnownGood) {
    const std::string body = Bytes(20000);
    server.Serve(kBundlePath, TestReply::Body(body));
    // Loads a bundle into a folder of its own and waits for either callback, so it serves the
    // failing load as well. It uses EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    const auto load = [&](const std::string& name) {
        JsonValue marker = Marker("3dmodel", true, name);
        marker["td_name"] = name; // a folder of its own: nothing cached
        auto record = MakeCurrent(marker);
        const int before = called + errors;
        Load();
        EXPECT_TRUE(RunUntil([&] { return called + errors > before; })) << name;
        return record;
    };
    const auto probes = [&] { return server.RequestsFor("/probe").size(); };

    load("First");
    EXPECT_EQ(probes(), 1u);

    // The download starts in the request's own call and is in place without a frame; the next
    // frame calls back.
    JsonValue marker = Marker("3dmodel", true, "Second");
    marker["td_name"] = "Second";
    const auto second = MakeCurrent(marker);
    Load();
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Sleeps instead of calling RunUntil, since running frames would hide whether the file arrives
    // without them. The 10 s limit turns a missing file into a failed comparison instead of an
    // endless loop.
    while (!fs::exists(second->BundleFilePath) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ReadFile(second->BundleFilePath), body);
    // Still the count from the first load: the file is there, but no frame has run to deliver the
    // second callback.
    EXPECT_EQ(called, 1);
    ASSERT_TRUE(RunUntil([&] { return called == 2; }));
    EXPECT_EQ(probes(), 1u) << "the first download had just succeeded";

    server.Serve(kBundlePath, Truncated());
    const auto third = load("Third");
    // The third load goes out without a probe as well, because the connection still counted as
    // good when it started. Its failure is what makes the fourth probe again.
    EXPECT_EQ(probes(), 1u);
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(fs::exists(third->BundleFilePath));

    server.Serve(kBundlePath, TestReply::Body(body));
    const auto fourth = load("Fourth");
    EXPECT_EQ(probes(), 2u) << "the broken transfer ended the known-good time";
    // Three successes: First, Second and Fourth. Third went to the error callback.
    EXPECT_EQ(called, 3);
    EXPECT_EQ(ReadFile(fourth->BundleFilePath), body);
    ExpectNoPartialFiles();
}

// ---- a left-over task ----

TEST_F(MarkerLoaderTest, LeftOverTasksNeverWriteOrCallBackForTheNextMarker) {
    server.Serve(kBundlePath, Held(Bytes(20000), 2000));
    server.Serve("/v/first.mp4", Held(Bytes(20000), 2000));
    server.Serve("/v/next.mp4", TestReply::Body(Bytes(500)));
    JsonValue first = Marker("3dmodel_video");
    AddPlaylist(first, {"/v/first.mp4"});
    auto a = MakeCurrent(first);
    Load();
    // Waiting for a progress text as well proves that the first task was really displaying before
    // the switch, which gives the later comparison of the count its meaning.
    ASSERT_TRUE(RunUntil([this] {
        return !server.RequestsFor(kBundlePath).empty() &&
               !server.RequestsFor("/v/first.mp4").empty() && !texts.empty();
    }));

    // Another marker becomes current, sharing the folder name, before the first one's files
    // have arrived; it needs no bundle and streams its video.
    JsonValue next = Marker("video_mp4", false, "castle");
    AddPlaylist(next, {"/v/next.mp4"});
    auto b = MakeCurrent(next);
    // The shared folder is the point of the test: a late write by the old task would land among
    // the new marker's files.
    ASSERT_EQ(b->MarkerFolderPath, a->MarkerFolderPath);
    const auto shownBefore = texts.size();
    // Frames run before the release, so the loader can notice the new marker while the old
    // transfers are still held.
    RunFrames(3);
    server.ReleaseHeld();
    Settle();

    EXPECT_EQ(called, 0);
    EXPECT_EQ(texts.size(), shownBefore) << "no progress on the next marker's display";
    EXPECT_FALSE(fs::exists(a->BundleFilePath));
    EXPECT_FALSE(fs::exists(VideoPath(*a, 0, 0)));
    ExpectNoPartialFiles();

    Load();
    Settle();
    EXPECT_EQ(called, 1) << "called back once, for the new marker's own request";
    EXPECT_TRUE(server.RequestsFor("/v/next.mp4").empty());
}

TEST_F(MarkerLoaderTest, ARequestWhoseMarkerWasReplacedWhileProbingEndsQuietly) {
    server.Serve("/probe", Delayed(300ms));
    server.Serve(kBundlePath, TestReply::Body(Bytes(100)));
    MakeCurrent(Marker("3dmodel"));
    Load();
    // Equal in content to the first marker, so it is the newly published record, not a different
    // id or name, that makes the pending request stale. Such a request ends without either
    // callback.
    MakeCurrent(Marker("3dmodel"));
    Settle();
    EXPECT_EQ(called, 0);
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(server.RequestsFor(kBundlePath).empty());
}

// ---- thumbnail ----

std::string PngBytes() {
    Texture2D texture(3, 2, TextureFormat::RGBA32);
    texture.SetPixel32(0, 0, {255, 0, 0, 255});
    const auto png = ImageCodec::EncodeToPNG(texture);
    return {png.begin(), png.end()};
}

TEST_F(MarkerLoaderTest, ThumbnailIsFetchedAnewAndShownAsASprite) {
    ASSERT_TRUE(loader->emptyImage);
    EXPECT_EQ(loader->emptyImage.get(), loader->GetComponent<Image>()) << "Initialize adds one";
    server.Serve("/t/castle.png", TestReply::Body(PngBytes(), "image/png"));
    server.Serve(kBundlePath, TestReply::Body(Bytes(100)));
    JsonValue marker = Marker("3dmodel");
    marker["get_image_marker_thumbnail"] =
        JsonValue::array({JsonValue{{"image_url", server.Url("/t/castle.png")}}});
    auto record = MakeCurrent(marker);
    // An existing thumbnail is replaced without regard to its contents, unlike a bundle, which is
    // kept when the lengths agree.
    WriteFile(record->ThumbnailPath, "old picture");

    Load();
    Settle();
    EXPECT_EQ(ReadFile(record->ThumbnailPath), PngBytes());
    const auto& sprite = loader->emptyImage->sprite;
    ASSERT_TRUE(sprite);
    ASSERT_TRUE(sprite->texture);
    EXPECT_EQ(sprite->texture->GetPixel32(0, 0), (Color32{255, 0, 0, 255}));
    // The sprite covers the whole 3 by 2 texture, with its pivot in the middle.
    EXPECT_EQ(sprite->rect, (Rect{0, 0, 3, 2}));
    EXPECT_EQ(sprite->pivot, Vector2(0.5f, 0.5f));
    EXPECT_EQ(sprite->pixelsPerUnit, 100.0f);
    EXPECT_EQ(called, 1);
}

TEST_F(MarkerLoaderTest, ThumbnailErrorsAreLoggedOnly) {
    server.Serve("/t/castle.png", TestReply::Status(404));
    server.Serve(kBundlePath, TestReply::Body(Bytes(100)));
    JsonValue marker = Marker("3dmodel");
    marker["get_image_marker_thumbnail"] =
        JsonValue::array({JsonValue{{"image_url", server.Url("/t/castle.png")}}});
    auto record = MakeCurrent(marker);
    WriteFile(record->ThumbnailPath, "old picture");

    Load();
    Settle();
    EXPECT_TRUE(trace.HasError("MarkerLoader LoadThumbnail error : "));
    // A failed thumbnail also removes the old picture, whereas a failed bundle download keeps the
    // old file. The marker's load still ends in the normal callback.
    EXPECT_FALSE(fs::exists(record->ThumbnailPath));
    EXPECT_FALSE(loader->emptyImage->sprite);
    EXPECT_EQ(called, 1);
}

} // namespace
} // namespace lumora::test
