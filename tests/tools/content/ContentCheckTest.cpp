// The content folder check on the sample content and on a copy of it with the mistakes content
// makers make, and the target tool's refusal of a picture that cannot be tracked.
#include <sys/wait.h>

#include <cstdint>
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

// A file that cannot be opened reads as an empty string, with no error.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held but creates no folders, so the parent must exist. The stream is a
// temporary and closes at the end of the statement, so the text is in the file when a check or a
// tool reads it next.
void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Changes the first occurrence only. When `from` is not there, for instance because the sample
// content changed, the assertion leaves this helper and marks the test failed, but the test itself
// goes on with the file unchanged.
void Replace(const fs::path& path, const std::string& from, const std::string& to) {
    std::string text = Read(path);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << path;
    text.replace(at, from.size(), to);
    Write(path, text);
}

// Gives each test its own copy of the sample content, to damage as it likes. The copy is a folder
// inside the temporary one, which leaves room beside it for previews, tool output and files that a
// check must not reach.
class ContentCheckTest : public ::testing::Test {
protected:
    ContentCheckTest() {
        fs::copy(LUMORA_SAMPLE_CONTENT_DIR, content, fs::copy_options::recursive);
    }

    // The findings naming a file at a level, joined for messages.
    static std::string Findings(const tools::ContentCheckReport& report) {
        std::string out;
        for (const auto& f : report.findings) {
            out += tools::LevelName(f.level) + " " + f.file + ": " + f.message + "\n";
        }
        return out;
    }

    // The level and the file must match exactly, the text only somewhere in the message. An empty
    // text therefore matches any message, which asks whether the file has a finding of that level
    // at all.
    static bool Has(const tools::ContentCheckReport& report, Level level, const std::string& file,
                    const std::string& text) {
        for (const auto& f : report.findings) {
            if (f.level == level && f.file == file && f.message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Declared before `content`, whose initializer uses its path; members are initialized in the
    // order of their declaration.
    TempDir dir;
    fs::path content = dir.path() / "content";
};

// Every entry of a folder with its size and time, to see that a check changed nothing.
std::string Listing(const fs::path& folder) {
    // The entries are not sorted, so comparing two listings counts on an untouched folder being
    // walked in the same order both times. A folder is listed with size 0, but its time still
    // gives away an entry added to it or removed.
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Takes the errors of the calls below, which would otherwise throw on an entry such as a
        // link that leads nowhere.
        std::error_code error;
        out +=
            entry.path().string() + " " +
            std::to_string(entry.is_regular_file(error) ? fs::file_size(entry.path(), error) : 0) +
            " " +
            std::to_string(fs::last_write_time(entry.path(), error).time_since_epoch().count()) +
            "\n";
    }
    return out;
}

TEST_F(ContentCheckTest, TheSampleContentIsCleanAndGetsItsPreviews) {
    // Taken before the check runs, as sizes and times can only show a change against an earlier
    // state.
    const std::string before = Listing(content);
    const fs::path previews = dir.path() / "previews";
    const auto report = tools::CheckContent(content.string(), {previews.string()});
    // Status 0 allows notes, and the lines below expect many of them. Warnings alone give 1, and
    // errors give 2, as the other tests show.
    EXPECT_EQ(report.exitStatus(), 0) << Findings(report);
    EXPECT_EQ(Listing(content), before) << "the checked folder is left as it was";
    // The sample videos' sound is there, as the viewer plays it.
    EXPECT_TRUE(Has(report, Level::Note, "markers/offline/POSTER01.json",
                    "video files/videos/poster.mp4: 320x180"))
        << Findings(report);
    EXPECT_TRUE(Has(report, Level::Note, "markers/offline/POSTER01.json", "with sound"))
        << Findings(report);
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
    // A preview keeps the picture's path below the previews folder, with ".features" before the
    // extension: targets/poster.png becomes targets/poster.features.png.
    for (const char* preview : {"targets/poster.features.png", "cloud/billboard.features.png"}) {
        // imread gives an empty picture, not an exception, when the file is missing or cannot be
        // decoded, so this one check covers both.
        const cv::Mat picture = cv::imread((previews / preview).string());
        EXPECT_FALSE(picture.empty()) << preview;
        // Changes the content folder on purpose, after the listing was compared, to prepare the
        // second check.
        fs::copy(previews / preview, content / preview);
    }
    // Previews put beside the pictures are not targets: a second check rates the same pictures.
    const auto again = tools::CheckContent(content.string());
    EXPECT_EQ(again.exitStatus(), 0) << Findings(again);
    EXPECT_FALSE(Has(again, Level::Note, "targets/poster.features.png", "rated"));
}

// One finding that a check must report; `says` is a part of its message, as Has looks for it.
struct Mistake {
    Level level;
    const char* file;
    const char* says;
};

// Plants the mistakes in the copy, runs one check over all of them, and looks each one up in the
// report. The edits build on one another, so their order matters where a record is changed twice
// or copied.
TEST_F(ContentCheckTest, AFolderWithMistakesNamesEachOne) {
    const fs::path offline = content / "markers/offline";
    Replace(offline / "POSTER01.json", "\"lock_screen\"", "\"lock_sreen\"");
    // The path still begins with "files/" but leads out of it, so it is caught only when the ".."
    // is resolved.
    Replace(offline / "POSTER01.json", "files/thumbs/poster.png", "files/../version.json");
    Replace(offline / "ROBOT01.json", "\"type\": \"3dmodel\"", "\"type\": \"hologram\"");
    // Renaming the field leaves the record without a "scale_z", and that absence is the finding
    // expected below.
    Replace(offline / "ROBOT01.json", "\"scale_z\": 1", "\"depth\": 1");
    Replace(offline / "POSTCARD01.json", "videos/mascot_alpha.mp4", "videos/missing.mp4");
    // The file is there but holds no video, which must be told apart from the missing one above.
    Write(content / "files/videos/broken.mp4", std::string(4096, 'x'));
    // A model record whose bundle holds no model of the record's name.
    Replace(offline / "KIOSK01.json", "\"folder_name\": \"kiosk\"", "\"folder_name\": \"kiosk2\"");
    // The same record now has two separate faults, its bundle and its video, and both are
    // expected: the first must not hide the second.
    Replace(offline / "KIOSK01.json", "videos/mascot_alpha.mp4", "videos/broken.mp4");
    // A model record that names an animation its model does not have.
    Replace(offline / "GALLERY01.json", "\"folder_name\": \"gallery\",",
            "\"folder_name\": \"gallery\", \"model_animation\": \"Dance\",");
    // A transparent-video record whose video has no mask packed beside its colour.
    std::string alpha = Read(offline / "POSTER01.json");
    // 11 is the length of "video_mp4" with its quotes, and 8 below that of POSTER01. The text was
    // read after POSTER01.json was edited, so FLYER01 carries those mistakes too; only its video
    // is looked up below.
    alpha.replace(alpha.find("\"video_mp4\""), 11, "\"video_alpha\"");
    alpha.replace(alpha.find("POSTER01"), 8, "FLYER01");
    Write(offline / "FLYER01.json", alpha);
    // A plain picture cannot be tracked, and its offline code has no record.
    cv::imwrite((content / "targets/plain.png").string(),
                cv::Mat(300, 400, CV_8UC3, cv::Scalar(200, 180, 160)));
    // The sidecar adds two faults of its own: an offline code that no record has, reported on the
    // picture, and the unknown field "width", reported on the sidecar.
    Write(content / "targets/plain.json", R"({"offline_code": "PLAIN01", "width": 0.2})");
    // Leaves cloud/billboard.png without its online record, the last finding in the list below.
    fs::remove(content / "markers/online/billboard.json");

    const auto report = tools::CheckContent(content.string());
    // One error is enough for 2, whatever the number of warnings beside it.
    EXPECT_EQ(report.exitStatus(), 2) << Findings(report);
    // Findings beyond this list do not fail the test, so a new rule in the check needs no change
    // here unless it rewords one of these messages.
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
             Mistake{Level::Error, "markers/offline/GALLERY01.json",
                     "names the animation \"Dance\" (model_animation)"},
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

// A PNG file of that size holding little more than its header, as a hostile upload would be:
// a few bytes that claim a picture of gigabytes.
std::string HugePngHeader(std::uint32_t width, std::uint32_t height) {
    // The CRC-32 that PNG puts at the end of a chunk, computed bit by bit. It has to be right, or
    // a reader could refuse the file for its checksum and not for its size.
    auto crc = [](const std::string& bytes) {
        std::uint32_t c = 0xFFFFFFFFu;
        // Unsigned, since a byte of 0x80 or more would otherwise be extended with ones and spoil
        // the upper bits of the sum.
        for (const unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k) {
                // The bracket with the minus is a mask: all ones when the lowest bit is set, else
                // zero. So 1 becomes 0xEDB88320, while 2 is only shifted and becomes 1.
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            }
        }
        return c ^ 0xFFFFFFFFu;
    };
    // PNG stores numbers with the high byte first: 20000, which is 0x4E20, becomes 00 00 4E 20.
    auto be = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    // The length counts the data alone, while the checksum covers the type and the data. For the
    // 13 bytes of IHDR the length is 00 00 00 0D.
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be(static_cast<std::uint32_t>(data.size())) + type + data + be(crc(type + data));
    };
    // The length 5 is given because the bytes hold zeros, at the first of which a plain C string
    // would end. They stand for 8 bits a channel, RGB colour and no interlacing.
    const std::string ihdr = be(width) + be(height) + std::string("\x08\x02\x00\x00\x00", 5);
    // The start of a compressed stream: the pixels are never reached.
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
           chunk("IDAT", std::string("\x78\x9c\x63\x00", 4)) + chunk("IEND", "");
}

// A check reads only what lies in the folder it checks and writes nothing there: links out of
// it are skipped and named, previews never go through a link, a previews folder inside the
// checked one is refused, and a picture past the pixel limit is refused from its header.
TEST_F(ContentCheckTest, HostileEntriesAreSkippedOrRefusedAndNothingOutsideIsWritten) {
    // Beside the checked folder, not in it, so whatever is read or written here was reached
    // through a link.
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    fs::copy(content / "targets/poster.png", outside / "pic.png");
    Write(outside / "secret.json", R"({"marker_data": {}})");
    // Not a picture, and its text is known, so a preview written through the link below would show
    // at once.
    Write(outside / "victim.png", "keep me");
    fs::create_symlink(outside / "pic.png", content / "targets/pic.png");
    fs::create_symlink(outside / "secret.json", content / "markers/offline/SECRET01.json");
    const fs::path previews = dir.path() / "previews";
    fs::create_directories(previews / "targets");
    // Sits exactly where the preview of targets/poster.png will be written.
    fs::create_symlink(outside / "victim.png", previews / "targets/poster.features.png");
    // Taken after the links are planted, so they belong to the state that the check must leave
    // alone.
    const std::string before = Listing(content);

    const auto report = tools::CheckContent(content.string(), {previews.string()});
    EXPECT_TRUE(Has(report, Level::Warning, "targets/pic.png",
                    "skipped: a link to " + (outside / "pic.png").string()))
        << Findings(report);
    EXPECT_TRUE(Has(report, Level::Warning, "markers/offline/SECRET01.json", "skipped: a link"))
        << Findings(report);
    EXPECT_FALSE(Has(report, Level::Note, "targets/pic.png", "rated")) << "never read";
    EXPECT_FALSE(fs::exists(outside / "pic.features.png")) << "nothing written beside it";
    EXPECT_EQ(Read(outside / "victim.png"), "keep me") << "a preview link is replaced, not "
                                                          "written through";
    // The link gave way to a regular file, which the next line reads as a picture: the preview was
    // made and not merely skipped.
    EXPECT_FALSE(fs::is_symlink(previews / "targets/poster.features.png"));
    EXPECT_FALSE(cv::imread((previews / "targets/poster.features.png").string()).empty());
    EXPECT_EQ(Listing(content), before);

    // A folder that is a link out is not entered.
    fs::create_directories(outside / "online");
    Write(outside / "online" / "stolen.json", R"({"marker_data": {}})");
    // The real folder has to go first, as a link cannot be created under a name already in use.
    fs::remove_all(content / "markers/online");
    fs::create_symlink(outside / "online", content / "markers/online");
    const auto folderLink = tools::CheckContent(content.string());
    EXPECT_TRUE(Has(folderLink, Level::Warning, "markers/online", "skipped: a link to "))
        << Findings(folderLink);
    // The empty text matches any message, so these two lines rule out every note and error on a
    // file behind the link.
    EXPECT_FALSE(Has(folderLink, Level::Note, "markers/online/stolen.json", ""));
    EXPECT_FALSE(Has(folderLink, Level::Error, "markers/online/stolen.json", ""));

    // A previews folder inside the checked folder is refused.
    const auto inside = tools::CheckContent(content.string(), {(content / "previews").string()});
    EXPECT_TRUE(Has(inside, Level::Error, ".", "lies inside the checked folder"))
        << Findings(inside);
    // The refusal comes before the folder is created, so a refused run leaves no trace in the
    // content.
    EXPECT_FALSE(fs::exists(content / "previews"));

    // A 20000x20000 picture is refused from its header, before anything is decoded.
    fs::remove(content / "targets/pic.png");
    Write(content / "targets/huge.png", HugePngHeader(20000, 20000));
    const auto huge = tools::CheckContent(content.string());
    // 20000 x 20000 is 400000000 pixels, far over the limit of 16777216, which is 4096 x 4096. The
    // finding is filed under the folder, and the picture's name stands in the message.
    EXPECT_TRUE(Has(huge, Level::Error, "targets",
                    "huge.png: 20000x20000 pixels; at most 16777216 pixels are allowed"))
        << Findings(huge);
}

// A status of -1 means that the command did not end by exiting.
struct ToolRun {
    int status = -1;
    std::string output;
};

// Runs the command through the shell and waits for it, so the output is complete when it is read.
// Standard error follows standard output into the same file. The paths stand in single quotes,
// which allows spaces but not a single quote in them.
ToolRun RunTool(const std::string& command, const fs::path& outputFile) {
    const int status = std::system((command + " > '" + outputFile.string() + "' 2>&1").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(outputFile)};
}

// Runs the real executable, first on the clean copy and then with one misspelt field, which must
// raise the status from 0 to 1. The output files lie beside the content, not in it, so they do not
// become part of what is checked.
TEST_F(ContentCheckTest, TheToolsExitStatusAndJsonLines) {
    const ToolRun clean = RunTool(std::string(LUMORA_CONTENT_EXE) +
                                      " check --json --no-previews '" + content.string() + "'",
                                  dir.path() / "clean.txt");
    EXPECT_EQ(clean.status, 0) << clean.output;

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
        // Asks for the key first, since a line without a level, for which at() would throw, is
        // allowed.
        if (object.count("level") && object.at("level") == "warning") {
            ++warnings;
            EXPECT_EQ(object.at("file"), "markers/offline/POSTER01.json");
        }
        // After the loop this holds the final line, which must repeat the status the process
        // exited with.
        last = line;
    }
    EXPECT_EQ(warnings, 1) << warned.output;
    EXPECT_NE(last.find("\"exit\":1"), std::string::npos) << last;
}

// One picture that cannot be tracked stops the whole build, although the poster beside it is good.
// The same command then succeeds once the blank picture is gone, which shows that it alone was the
// reason.
TEST_F(ContentCheckTest, TheTargetToolRefusesAPictureRatedZero) {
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
    // A refused build must leave no database behind, not even one with the good picture in it.
    EXPECT_FALSE(fs::exists(database));

    fs::remove(pictures / "blank.png");
    const ToolRun built = RunTool(std::string(LUMORA_TARGETS_EXE) + " build '" + pictures.string() +
                                      "' -o '" + database.string() + "'",
                                  dir.path() / "built.txt");
    EXPECT_EQ(built.status, 0) << built.output;
    EXPECT_TRUE(fs::exists(database));
}

} // namespace
} // namespace lumora::test
