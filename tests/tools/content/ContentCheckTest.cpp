// The content folder check on the sample content and on a copy of it with the mistakes content
// makers make, and the target tool's refusal of a picture that cannot be tracked.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "ContentCheck.h"
#include "EngineFixture.h"
#include "platform/json/Json.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;
using tools::ContentFinding;
using Level = ContentFinding::Level;

// Binary mode keeps every byte, so Replace can write back a file changed only where it edits. A
// file that cannot be opened gives an empty string and no error.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the file or empties an old one, but does not create a missing folder. The stream is a
// temporary, so it is flushed and closed by the end of the statement, and the check that follows
// reads the whole text.
void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Changes the first occurrence only. The assertion catches sample content that no longer holds
// `from`; without it a test would run on an unbroken file. It returns from this helper alone, so
// the calling test goes on with the failure recorded.
void Replace(const fs::path& path, const std::string& from, const std::string& to) {
    std::string text = Read(path);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << path;
    text.replace(at, from.size(), to);
    Write(path, text);
}

// Each test works on its own copy of the sample content, so it can break records and pictures
// without touching the sample or another test.
class ContentCheckTest : public ::testing::Test {
protected:
    // Both members have their values before this body runs. The recursive copy makes the `content`
    // folder itself, and throws when the sample cannot be copied.
    ContentCheckTest() {
        fs::copy(LUMORA_SAMPLE_CONTENT_DIR, content, fs::copy_options::recursive);
    }

    // The findings naming a file at a level, joined for messages.
    static std::string Findings(const tools::ContentCheckReport& report) {
        // Joins the whole report, whatever the level, one finding a line, so a failed expectation
        // shows what was found instead.
        std::string out;
        for (const auto& f : report.findings) {
            out += tools::LevelName(f.level) + " " + f.file + ": " + f.message + "\n";
        }
        return out;
    }

    // Level and file must be equal, while `text` may stand anywhere in the message. Expectations
    // can thus leave out the parts that vary, such as sizes and ratings.
    static bool Has(const tools::ContentCheckReport& report, Level level, const std::string& file,
                    const std::string& text) {
        for (const auto& f : report.findings) {
            if (f.level == level && f.file == file && f.message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Must stay declared before `content`, whose initializer calls dir.path(): members are built
    // in the order of declaration.
    TempDir dir;
    fs::path content = dir.path() / "content";
};

// Checks the same folder twice, since the first run adds preview pictures that the second one then
// meets. The report holds many notes and still exits with 0, so notes do not raise the status.
TEST_F(ContentCheckTest, TheSampleContentIsCleanAndGetsItsPreviews) {
    const auto report = tools::CheckContent(content.string());
    EXPECT_EQ(report.exitStatus(), 0) << Findings(report);
    // What a clean check still says: sizes, the player's view of each video, the ratings, and
    // the fields each record left at their defaults.
    EXPECT_TRUE(Has(report, Level::Note, "markers/offline/POSTER01.json",
                    "video files/videos/poster.mp4: "))
        << Findings(report);
    EXPECT_TRUE(Has(report, Level::Note, "markers/offline/POSTCARD01.json",
                    "colour on the left, transparency on the right"))
        << Findings(report);
    EXPECT_TRUE(
        Has(report, Level::Note, "markers/offline/POSTER01.json", "defaulted in marker_data: "))
        << Findings(report);
    EXPECT_TRUE(Has(report, Level::Note, "targets/poster.png", "rated ")) << Findings(report);
    EXPECT_TRUE(Has(report, Level::Note, "markers/offline/ROBOT01.json",
                    "bundle files/bundles/robot_Android.lmb: model \"robot\" loads"))
        << Findings(report);
    // imread gives an empty picture, not an exception, for a file that is missing or cannot be
    // decoded, so one expectation covers both.
    for (const char* preview : {"targets/poster.features.png", "cloud/billboard.features.png"}) {
        const cv::Mat picture = cv::imread((content / preview).string());
        EXPECT_FALSE(picture.empty()) << preview;
    }
    // The previews are not targets: a second check rates the same pictures.
    const auto again = tools::CheckContent(content.string());
    // The status alone would not tell: a preview taken for a target could add just a "rated" note,
    // and notes leave the status at 0. So the absence of that note is checked too.
    EXPECT_EQ(again.exitStatus(), 0) << Findings(again);
    EXPECT_FALSE(Has(again, Level::Note, "targets/poster.features.png", "rated"));
}

// One expected finding: `file` is the path within the content folder, and `says` is a part of the
// message, matched by Has.
struct Mistake {
    Level level;
    const char* file;
    const char* says;
};

// All mistakes go into one folder and one run, which shows that an error in one record does not
// keep the check from reaching the others, or a second mistake in the same record.
TEST_F(ContentCheckTest, AFolderWithMistakesNamesEachOne) {
    const fs::path offline = content / "markers/offline";
    Replace(offline / "POSTER01.json", "\"lock_screen\"", "\"lock_sreen\"");
    // The new path still begins with "files/" but resolves to version.json in the content root, so
    // comparing the beginning of the text would not find it.
    Replace(offline / "POSTER01.json", "files/thumbs/poster.png", "files/../version.json");
    Replace(offline / "ROBOT01.json", "\"type\": \"3dmodel\"", "\"type\": \"hologram\"");
    // Renaming the key takes "scale_z" away, and the table below expects the warning about the
    // missing scale.
    Replace(offline / "ROBOT01.json", "\"scale_z\": 1", "\"depth\": 1");
    Replace(offline / "POSTCARD01.json", "videos/mascot_alpha.mp4", "videos/missing.mp4");
    // The file exists and has a video's extension, but its 4096 bytes are no video. The finding
    // must therefore come from trying to play it, not from looking for it.
    Write(content / "files/videos/broken.mp4", std::string(4096, 'x'));
    // A model record whose bundle holds no model of the record's name.
    Replace(offline / "KIOSK01.json", "\"folder_name\": \"kiosk\"", "\"folder_name\": \"kiosk2\"");
    Replace(offline / "KIOSK01.json", "videos/mascot_alpha.mp4", "videos/broken.mp4");
    // A transparent-video record whose video has no mask packed beside its colour.
    std::string alpha = Read(offline / "POSTER01.json");
    // 11 is the length of "video_mp4" with its two quotes, and 8 below that of POSTER01. If either
    // text were absent, find would give npos and replace would throw. The record was read after
    // the edits above, so FLYER01 carries POSTER01's mistakes as well.
    alpha.replace(alpha.find("\"video_mp4\""), 11, "\"video_alpha\"");
    alpha.replace(alpha.find("POSTER01"), 8, "FLYER01");
    Write(offline / "FLYER01.json", alpha);
    // A plain picture cannot be tracked, and its offline code has no record.
    cv::imwrite((content / "targets/plain.png").string(),
                cv::Mat(300, 400, CV_8UC3, cv::Scalar(200, 180, 160)));
    // Two mistakes in one sidecar: the unknown "width" is reported on the json file, the code
    // without a record on the picture.
    Write(content / "targets/plain.json", R"({"offline_code": "PLAIN01", "width": 0.2})");
    // Leaves cloud/billboard.png without its record; the finding names the picture that remains.
    fs::remove(content / "markers/online/billboard.json");

    const auto report = tools::CheckContent(content.string(), {false});
    // The report holds warnings and errors, and the errors decide: 2. A warning alone gives 1, as
    // the tool's test below shows.
    EXPECT_EQ(report.exitStatus(), 2) << Findings(report);
    // The table is a lower bound: further findings do not fail the test. Each row is an EXPECT, so
    // one missing finding does not hide the next.
    for (const Mistake& m : {
             Mistake{Level::Warning, "markers/offline/POSTER01.json",
                     "\"lock_sreen\" in marker_data is not a field the app reads: did you mean "
                     "\"lock_screen\"?"},
             Mistake{Level::Error, "markers/offline/POSTER01.json",
                     "thumbnail files/../version.json lies outside files/"},
             Mistake{Level::Error, "markers/offline/ROBOT01.json", "unknown \"type\" \"hologram\""},
             Mistake{Level::Warning, "markers/offline/ROBOT01.json",
                     "no \"scale_z\": a missing scale is 0"},
             Mistake{Level::Error, "markers/offline/POSTCARD01.json",
                     "video files/videos/missing.mp4 is not there"},
             Mistake{Level::Error, "markers/offline/KIOSK01.json",
                     "video files/videos/broken.mp4: the app's player cannot play it"},
             Mistake{Level::Warning, "markers/offline/FLYER01.json",
                     "video files/videos/poster.mp4 is not packed left-right"},
             Mistake{Level::Error, "markers/offline/KIOSK01.json",
                     "bundle files/bundles/kiosk_Android.lmb has no model named \"kiosk2\""},
             Mistake{Level::Error, "targets/plain.png", "rated 0/5"},
             Mistake{Level::Error, "targets/plain.png", "too plain"},
             Mistake{Level::Error, "targets/plain.png",
                     "offline code PLAIN01, which has no record"},
             Mistake{Level::Warning, "targets/plain.json", "\"width\" is not a sidecar field"},
             Mistake{Level::Error, "cloud/billboard.png", "no online record"},
         }) {
        EXPECT_TRUE(Has(report, m.level, m.file, m.says))
            << tools::LevelName(m.level) << " " << m.file << ": " << m.says << "\n"
            << Findings(report);
    }
}

// The status stays -1 for a run that did not exit normally; the output holds stdout and stderr
// together.
struct ToolRun {
    int status = -1;
    std::string output;
};

// The shell runs the command, so paths are put in single quotes and must not contain one. `2>&1`
// comes after the file redirection; the other way round, stderr would miss the file. system()
// returns a wait status, not the exit code: on Linux an exit of 1 arrives as 256, which
// WEXITSTATUS turns back into 1.
ToolRun RunTool(const std::string& command, const fs::path& outputFile) {
    const int status = std::system((command + " > '" + outputFile.string() + "' 2>&1").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(outputFile)};
}

TEST_F(ContentCheckTest, TheToolsExitStatusAndJsonLines) {
    const ToolRun clean = RunTool(std::string(LUMORA_CONTENT_EXE) +
                                      " check --json --no-previews '" + content.string() + "'",
                                  dir.path() / "clean.txt");
    EXPECT_EQ(clean.status, 0) << clean.output;

    // One misspelt field is the only change between the two runs, so it alone moves the status
    // from 0 to 1.
    Replace(content / "markers/offline/POSTER01.json", "\"randomize\"", "\"randomise\"");
    const ToolRun warned = RunTool(std::string(LUMORA_CONTENT_EXE) +
                                       " check --json --no-previews '" + content.string() + "'",
                                   dir.path() / "warned.txt");
    EXPECT_EQ(warned.status, 1) << warned.output;
    std::istringstream lines(warned.output);
    std::string line;
    int warnings = 0;
    std::string last;
    while (std::getline(lines, line)) {
        const JsonDictionary object = Json::ParseObject(line); // every line is one JSON object
        // count goes first because at() throws on a missing key, and a line need not carry a
        // level.
        if (object.count("level") && object.at("level") == "warning") {
            ++warnings;
            EXPECT_EQ(object.at("file"), "markers/offline/POSTER01.json");
        }
        // After the loop this is the closing line, the one that must repeat the exit status.
        last = line;
    }
    EXPECT_EQ(warnings, 1) << warned.output;
    EXPECT_NE(last.find("\"exit\":1"), std::string::npos) << last;
}

TEST_F(ContentCheckTest, TheTargetToolRefusesAPictureRatedZero) {
    // A folder apart from the content, with one good picture and one blank, so the blank one is
    // the only cause of the refusal.
    const fs::path pictures = dir.path() / "pictures";
    fs::create_directories(pictures);
    fs::copy(content / "targets/poster.png", pictures / "poster.png");
    cv::imwrite((pictures / "blank.png").string(),
                cv::Mat(300, 400, CV_8UC3, cv::Scalar(255, 255, 255)));
    const fs::path database = dir.path() / "targets.db";
    const ToolRun refused = RunTool(std::string(LUMORA_TARGETS_EXE) + " build '" +
                                        pictures.string() + "' -o '" + database.string() + "'",
                                    dir.path() / "refused.txt");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("blank: rated 0 for tracking: only 0 features"),
              std::string::npos)
        << refused.output;
    // One refused picture stops the whole build: poster.png is good, yet no database is left
    // behind.
    EXPECT_FALSE(fs::exists(database));

    // The same command with just the blank picture gone must succeed, which shows that the poster
    // was not the problem.
    fs::remove(pictures / "blank.png");
    const ToolRun built = RunTool(std::string(LUMORA_TARGETS_EXE) + " build '" + pictures.string() +
                                      "' -o '" + database.string() + "'",
                                  dir.path() / "built.txt");
    EXPECT_EQ(built.status, 0) << built.output;
    EXPECT_TRUE(fs::exists(database));
}

} // namespace
} // namespace lumora::test
