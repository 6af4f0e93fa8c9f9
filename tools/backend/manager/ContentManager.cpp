/*
 * Serves a web manager under /manage, where signed-in editors turn uploads into markers of a
 * content folder and later edit or delete them. Uploads first land in a draft folder, where they
 * are rated and tried with the viewer's own code; publishing or editing then copies them to where
 * clients read. The folder itself is the state: records are read anew when needed, and just the
 * check's report and ratings are kept, tied to a fingerprint of the files. Changes to markers hold
 * a mutex and a lock file. Load must run before Register.
 */
#include "ContentManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <openssl/evp.h>

#include "ContentCheck.h"
#include "EngineThread.h"
#include "ManagerAuth.h"
#include "ManagerPages.h"
#include "MarkerSheet.h"
#include "ModelPreview.h"
#include "Storage.h"
#include "content/BundleContentKinds.h"
#include "platform/ar/vision/TargetDatabase.h"
#include "platform/ar/vision/TargetRating.h"
#include "platform/bundle/BundleManifest.h"
#include "platform/bundle/BundleWriter.h"
#include "platform/bundle/ContentBundle.h"
#include "platform/bundle/ModelData.h"
#include "platform/engine/Clock.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/ImageCodec.h"
#include "platform/engine/Runtime.h"
#include "platform/video/FFmpegMediaPlayer.h"

namespace lumora::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Used by SignIn, Session and sign-out alike; changing it signs everyone out, since the browser's
// old cookie is no longer found.
constexpr const char* kCookie = "lumora_manager";
constexpr int kMinPrintSide = 64;
constexpr int kMaxPrintSide = 4096;
// 16 * 1024 * 1024 = 16777216, exactly the area of a 4096 x 4096 picture, the largest both side
// limits allow. Raising kMaxPrintSide alone would make this the limit that bites first.
constexpr std::uint64_t kMaxPrintPixels = 16u * 1024u * 1024u;
// Counts the new draft too: NewDraft makes room before it adds one.
constexpr std::size_t kMaxDrafts = 50;
// Two other places depend on this number: the route that removes a video accepts one digit from 0
// to 7, and video ids are the marker's id times ten plus 1 to 8. Raise it only together with the
// route, and past ten only with another id scheme.
constexpr std::size_t kMaxVideos = 8;
constexpr std::size_t kMaxModelFiles = 64;
// Publish writes this name both into the record's playlist and into the menu model's cards. The
// two must agree, because a card names the playlist whose video it plays.
constexpr const char* kPlaylist = "default";
constexpr int kChartDays = 14;
// The kinds a record's "type" may hold when published. A request may also ask for "web", which
// Publish turns into "3dmodel", and a video menu becomes "3dmodel_video", so neither has an entry
// of its own.
const char* const kKinds[] = {"video_mp4", "video_alpha", "3dmodel", "3dmodel_video"};

// Compact JSON with the keys in the order they were added. Bytes that are not UTF-8, for example
// from a hand-written record, become the replacement character; with the default handler dump
// would throw and the whole answer would be lost.
std::string Dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Answers describe a folder that may change at any moment and carry versions an edit is compared
// with, so no cache may keep them.
void Send(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(Dump(body), "application/json");
}

void Fail(httplib::Response& res, int status, const std::string& error) {
    Send(res, status, Json{{"error", error}});
}

// False means that the file could not be opened, and then `out` keeps its old content. An empty
// file gives true and an empty text.
bool ReadBytes(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

// Writes beside the final name, flushes to the disk and renames over it: a reader sees the old
// file or the whole new one, never a part.
void WriteAtomically(const fs::path& path, const std::string& bytes) {
    // Creates the missing folders of the path too, so callers write into files/videos or a model's
    // subfolder without preparing it.
    fs::create_directories(path.parent_path());
    // The temporary file lies in the target's own folder because a rename is atomic only within
    // one file system. The random part keeps two writers of the same name apart, and O_EXCL below
    // refuses to open a file that is already there.
    const fs::path temporary =
        path.parent_path() / ("." + path.filename().string() + "." + ManagerAuth::RandomHex(6));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + path.filename().string());
    }
    std::size_t done = 0;
    // write may take only part of the bytes or be interrupted by a signal; the loop continues at
    // `done` until all are written. An interrupted call is repeated, while any other failure
    // removes the temporary file and throws, leaving the final name untouched.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            throw std::runtime_error("cannot write " + path.filename().string());
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename does. Otherwise a power failure could leave
    // the new name pointing at an empty or partial file.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path.filename().string());
    }
    // Flushing the folder makes the rename itself last through a power failure. Its result is not
    // looked at, since the new file is already in place under its name.
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Two hex digits for each byte, high half first: the byte 0xAB becomes "ab". A SHA-256 digest has
// 32 bytes, so the text has 64 characters; Version and Fresh cut it to 16 and 8.
std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Accepts only the form of the names NewDraft gives, 32 lower-case hex digits. The id comes from
// the request and is joined to a path, so a slash or ".." must never get past this test.
bool IsDraftId(const std::string& id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A marker's offline code or cloud name becomes file names: letters, digits, '-' and '_' only.
bool IsMarkerCode(const std::string& code) {
    // The cast matters: isalnum is undefined for a negative char, which a byte above 0x7f is where
    // char is signed.
    return !code.empty() && code.size() <= 40 && std::all_of(code.begin(), code.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The limit counts bytes, not letters: in UTF-8 an "é" takes two, so 80 bytes hold 40 of them.
// Bytes from 0x80 up pass, which lets names in other scripts through; control characters, line
// breaks included, do not.
bool IsPlainText(const std::string& text, std::size_t maxBytes) {
    return !text.empty() && text.size() <= maxBytes &&
           std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Searching backwards from position 0 can match only at position 0, so a long text is not scanned
// when the prefix is absent.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Walks the header's pairs, which are separated by ';' and usually a space. From "a=1;
// lumora_manager=xyz" the second pair is " lumora_manager=xyz"; its leading space is cut and "xyz"
// returned. The '=' belongs to the comparison, so a cookie whose name merely begins the same does
// not match.
std::string CookieValue(const httplib::Request& req, const std::string& name) {
    const std::string header = req.get_header_value("Cookie");
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find(';', at);
        if (end == std::string::npos) {
            end = header.size();
        }
        std::string pair = header.substr(at, end - at);
        const std::size_t start = pair.find_first_not_of(' ');
        pair = start == std::string::npos ? "" : pair.substr(start);
        if (StartsWith(pair, name + "=")) {
            return pair.substr(name.size() + 1);
        }
        at = end + 1;
    }
    return {};
}

// Takes a number or a text that holds one, since records may store either: both 0.5 and "0.5" give
// 0.5. An absent key, another type or a text stod refuses gives the fallback. A text such as "nan"
// yields a NaN, so range checks on the result are written to refuse it.
double Number(const Json& object, const char* key, double fallback) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return fallback;
    }
    if (found->is_number()) {
        return found->get<double>();
    }
    if (found->is_string()) {
        try {
            return std::stod(found->get<std::string>());
        } catch (const std::exception&) {
        }
    }
    return fallback;
}

// An absent key and a value that is not a string both read as empty, so callers test one condition
// for "not given".
std::string Text(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only a JSON true counts; 1 or "yes" reads as false.
bool Flag(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// Keeps four decimals, 0.123456 becoming 0.1235, so that records stay short and a value read back
// and written again does not drift.
double Rounded(double value) {
    return std::round(value * 10000.0) / 10000.0;
}

// Where the content sits over the print, as the page shows it: the centre's offset from the
// print's centre and the content's width, both in print widths (y up the print), and a turn in
// degrees. Written to and read back from the record's transform keys the content kind uses.
struct Placement {
    double x = 0.0;
    double y = 0.0;
    double scale = 1.0;
    double turn = 0.0;
};

// A video lies on the print in its 16:9 frame (the viewer's template); its record's scale grows
// it from the print's width, its position moves it across (x) and up (z) the print. A
// transparent video and a model stand on the print; their turn is about the print's normal.
void WriteTransform(Json& data, const std::string& kind, const Placement& p) {
    // Just the plain video lies flat. This one case decides the lift off the print, the axis of
    // the turn and the height of the frame below.
    const bool flat = kind == "video_mp4";
    // The page's y, up the print, is the record's z, because the record's y axis is the print's
    // normal.
    data["position_x"] = Rounded(p.x);
    // A flat video is lifted a little off the print, as at height 0 the two surfaces would
    // coincide.
    data["position_y"] = flat ? 0.01 : 0.0;
    data["position_z"] = Rounded(p.y);
    data["rotation_x"] = kind == "video_mp4" || kind == "video_alpha" ? 90 : 0;
    // The same page turn goes to rotation_z for a flat video and to rotation_y for the other
    // kinds; the unused one is set to 0 so that no earlier value is left in the record.
    // ReadTransform must pick the same axis.
    data["rotation_y"] = flat ? 0.0 : Rounded(p.turn);
    data["rotation_z"] = flat ? Rounded(p.turn) : 0.0;
    data["scale_x"] = Rounded(p.scale);
    data["scale_y"] = Rounded(p.scale);
    // 0.5625 is 9/16: a video one print width wide is 0.5625 print widths high. With scale 2 the
    // record gets scale_x 2 and scale_z 1.125.
    data["scale_z"] = Rounded(flat ? p.scale * 0.5625 : p.scale);
    data["lock_scale_x"] = 1;
    data["lock_scale_y"] = 1;
    data["lock_scale_z"] = 1;
}

// The inverse of WriteTransform for the four values an editor sets. The height, rotation_x and the
// other two scales are not read, since WriteTransform derives them from the kind and the width.
// Absent keys read as a centred placement of scale 1 without a turn.
Placement ReadTransform(const Json& data, const std::string& kind) {
    const bool flat = kind == "video_mp4";
    Placement p;
    p.x = Number(data, "position_x", 0.0);
    p.y = Number(data, "position_z", 0.0);
    p.scale = Number(data, "scale_x", 1.0);
    p.turn = Number(data, flat ? "rotation_z" : "rotation_y", 0.0);
    return p;
}

// What an editor may switch on, with everything off by default. The same set is read from a
// record, read from a request and written to a record by the functions below, and the three must
// change together.
struct Options {
    bool lockScreen = false;
    bool touchScale = false;
    bool touchRoll = false;
    bool randomize = false;
    bool menu = false; // a video choice menu: the manager's own model, a card per video
};

// Rewrites the option keys of a record in place. The touch keys are erased first and added only
// when switched on, so switching one off leaves no old limits behind. The menu flag is not written
// here: Publish sets it once, and an edit cannot change it.
void WriteOptions(Json& data, const Options& o, double scale) {
    data["lock_screen"] = o.lockScreen ? "lock" : "notlock";
    data["randomize"] = o.randomize ? "yes" : "no";
    data.erase("touch_scale");
    data.erase("touch_roll");
    for (const char* axis : {"x", "y", "z"}) {
        data.erase(std::string("touch_scale_min_") + axis);
        data.erase(std::string("touch_scale_max_") + axis);
    }
    if (o.touchScale) {
        data["touch_scale"] = "yes";
        for (const char* axis : {"x", "y", "z"}) {
            // The limits follow the placement's scale, from half to double: with scale 2 a viewer
            // may shrink to 1 and grow to 4. An edit that changes the scale therefore has to write
            // the options again, as Edit does.
            data[std::string("touch_scale_min_") + axis] = Rounded(scale * 0.5);
            data[std::string("touch_scale_max_") + axis] = Rounded(scale * 2.0);
        }
    }
    if (o.touchRoll) {
        data["touch_roll"] = "yes";
    }
}

Options ReadOptions(const Json& data) {
    Options o;
    // The other options need a "yes" to be on, while this one is on unless the record says
    // "notlock". A record without the key thus reads as locked.
    o.lockScreen = Text(data, "lock_screen") != "notlock";
    o.touchScale = Text(data, "touch_scale") == "yes";
    o.touchRoll = Text(data, "touch_roll") == "yes";
    o.randomize = Text(data, "randomize") == "yes";
    o.menu = Text(data, "video_menu") == "yes";
    return o;
}

// A request without an "options" object, or with one of another type, gives every option off; it
// does not mean "leave as stored".
Options OptionsFrom(const Json& body) {
    Options o;
    const auto found = body.find("options");
    if (found != body.end() && found->is_object()) {
        o.lockScreen = Flag(*found, "lock_screen");
        o.touchScale = Flag(*found, "touch_scale");
        o.touchRoll = Flag(*found, "touch_roll");
        o.randomize = Flag(*found, "randomize");
        o.menu = Flag(*found, "menu");
    }
    return o;
}

// Out-of-range values are pulled to the nearest limit instead of refused: a scale of 9 becomes 4
// and a scale of 0 becomes 0.05, so the content can never shrink to nothing. An absent object
// gives the default placement.
Placement PlacementFrom(const Json& body) {
    Placement p;
    const auto found = body.find("placement");
    if (found != body.end() && found->is_object()) {
        p.x = std::clamp(Number(*found, "x", 0.0), -2.0, 2.0);
        p.y = std::clamp(Number(*found, "y", 0.0), -2.0, 2.0);
        p.scale = std::clamp(Number(*found, "scale", 1.0), 0.05, 4.0);
        p.turn = std::clamp(Number(*found, "turn", 0.0), -360.0, 360.0);
    }
    return p;
}

// The titles and weights of the record's videos (its first playlist).
Json VideoChoicesOf(const Json& data) {
    Json out = Json::array();
    const auto lists = data.find("marker_video_playlist");
    if (lists == data.end() || !lists->is_array() || lists->empty() || !(*lists)[0].is_object() ||
        !(*lists)[0].contains("video_item") || !(*lists)[0]["video_item"].is_array()) {
        return out;
    }
    // Counts list places, so an untitled second video is called "Video 2" whatever the first one's
    // title is.
    int n = 0;
    for (const Json& video : (*lists)[0]["video_item"]) {
        ++n;
        if (video.is_object()) {
            const std::string title = Text(video, "title");
            out.push_back(Json{{"title", title.empty() ? "Video " + std::to_string(n) : title},
                               {"weight", Number(video, "weight", 0.0)}});
        }
    }
    return out;
}

// The fields an editor changes, as the page shows them and the difference names them.
Json EditableFields(const Json& data, double widthMetres) {
    // Building both sides of an edit with this one function, from the stored data and from the
    // changed copy, gives them the same keys. Differences relies on that.
    const std::string kind = Text(data, "type");
    const Placement p = ReadTransform(data, kind);
    const Options o = ReadOptions(data);
    return Json{{"name", Text(data, "marker_name")},
                {"width_m", widthMetres},
                {"placement", {{"x", p.x}, {"y", p.y}, {"scale", p.scale}, {"turn", p.turn}}},
                {"options",
                 {{"lock_screen", o.lockScreen},
                  {"touch_scale", o.touchScale},
                  {"touch_roll", o.touchRoll},
                  {"randomize", o.randomize},
                  {"menu", o.menu}}},
                {"videos", VideoChoicesOf(data)}};
}

// Each leaf that differs between two field sets, as "placement.x" and its two values.
void Differences(const Json& stored, const Json& yours, const std::string& where, Json& out) {
    // Walks the keys of `stored` only, which is enough because both sides come from
    // EditableFields. Objects are entered; an array is compared whole, so a single changed weight
    // reports the entire "videos" list.
    if (stored.is_object() && yours.is_object()) {
        for (const auto& [key, value] : stored.items()) {
            const auto other = yours.find(key);
            // The path grows with the depth: from the top level "placement", then "placement.x". A
            // key that `yours` lacks is compared as null.
            Differences(value, other == yours.end() ? Json() : *other,
                        where.empty() ? key : where + "." + key, out);
        }
        return;
    }
    // Numbers are compared with a tolerance, because JSON may hold 1 on one side and 1.0 or a
    // rounded double on the other. 0.2 against 0.2000000001 is no difference, 0.2 against 0.2001
    // is one.
    const bool same = stored.is_number() && yours.is_number()
                          ? std::abs(stored.get<double>() - yours.get<double>()) < 1e-6
                          : stored == yours;
    if (!same) {
        out.push_back(Json{{"field", where}, {"stored", stored}, {"yours", yours}});
    }
}

// One marker of the content folder as the manager sees it.
struct Marker {
    std::string code;    // offline code or cloud name
    bool online = false; // markers/online, cloud/
    fs::path record;     // markers/offline/CODE.json
    fs::path picture;    // targets/STEM.png (none when no picture links to it)
    fs::path sidecar;    // targets/STEM.json
    std::string recordText;
    std::string sidecarText;
    Json data; // marker_data
    Json sidecarJson;

    // Changes with any byte of the record or the sidecar, even one changed by hand. The page sends
    // it back with an edit or a deletion, and a mismatch gives a 409. The zero byte marks where
    // the record ends, so moving text from one file to the other cannot give the same hash.
    std::string Version() const { return Sha256Hex(recordText + '\0' + sidecarText).substr(0, 16); }
    // Offline and online markers may share a code, so the mode is part of the key. The page's
    // addresses, the change log and the picture map in Markers all use this form.
    std::string Key() const { return std::string(online ? "online/" : "offline/") + code; }
    // Without a readable sidecar the width is 0.2, the same value Publish takes when a request
    // names none.
    double WidthMetres() const { return Number(sidecarJson, "width_m", 0.2); }
    // The content folder's files the record names ({{base}}/files/...), relative to the folder.
    std::vector<std::string> Files() const {
        // Collects each file once, in the order the record names them. Addresses that do not begin
        // with {{base}}/files/ lie elsewhere and are left out, so Edit and Delete never try to
        // remove them. Every playlist is searched, not just the first.
        std::vector<std::string> files;
        // Turns "{{base}}/files/videos/a.mp4" into "files/videos/a.mp4", the path below the
        // content folder.
        auto add = [&files](const std::string& url) {
            const std::string prefix = "{{base}}/files/";
            if (StartsWith(url, prefix) &&
                std::find(files.begin(), files.end(), "files/" + url.substr(prefix.size())) ==
                    files.end()) {
                files.push_back("files/" + url.substr(prefix.size()));
            }
        };
        add(Text(data, "get_td_url_android"));
        add(Text(data, "get_td_url_ios"));
        if (auto thumbs = data.find("get_image_marker_thumbnail");
            thumbs != data.end() && thumbs->is_array()) {
            for (const Json& image : *thumbs) {
                if (image.is_object()) {
                    add(Text(image, "image_url"));
                }
            }
        }
        if (auto lists = data.find("marker_video_playlist");
            lists != data.end() && lists->is_array()) {
            for (const Json& list : *lists) {
                if (!list.is_object() || !list.contains("video_item") ||
                    !list["video_item"].is_array()) {
                    continue;
                }
                for (const Json& video : list["video_item"]) {
                    if (video.is_object()) {
                        add(Text(video, "get_video_url"));
                    }
                }
            }
        }
        return files;
    }
};

// An exclusive lock on the content folder's changes, across backend processes sharing it.
class FolderLock {
public:
    // Waits until no other holder is left. The lock belongs to the open file, so the system
    // releases it even when a process dies in the middle of a change, and the lock file itself can
    // stay where it is.
    explicit FolderLock(const fs::path& file) {
        fs::create_directories(file.parent_path());
        // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would
        // hold the lock beyond this object's life.
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_EX);
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// A draft's videos, in the order the marker lists them: video.mp4, video2.mp4, ...
fs::path DraftVideo(const fs::path& dir, std::size_t index) {
    // Index 0 has no number in its name and index 1 is "video2.mp4": the names count from 1, the
    // code from 0.
    return dir /
           (index == 0 ? std::string("video.mp4") : "video" + std::to_string(index + 1) + ".mp4");
}

// Counts up to the first absent name, so the names must have no gap. UploadVideo refuses an index
// past the end and RemoveVideo closes the hole it makes, which keeps this true.
std::size_t DraftVideoCount(const fs::path& dir) {
    std::size_t count = 0;
    std::error_code error;
    while (count < kMaxVideos && fs::exists(DraftVideo(dir, count), error)) {
        ++count;
    }
    return count;
}

// The published name of a marker's video `index`: STEM.mp4, STEM_2.mp4, ...
std::string PublishedVideo(const std::string& stem, std::size_t index) {
    // For the stem "poster", index 0 gives files/videos/poster.mp4 and index 1
    // files/videos/poster_2.mp4. Edit does not use these names; it adds a part made from the
    // file's bytes.
    return "files/videos/" + stem + (index == 0 ? "" : "_" + std::to_string(index + 1)) + ".mp4";
}

// What the page says of each video: the text its menu card shows and its weight in a draw.
struct VideoChoice {
    std::string title;
    // Used when a request names no weight, so videos without weights are equally likely in a draw.
    double weight = 1.0;
};

// What ProbeVideo found out. An empty `error` means that the video played, and only then are the
// other fields filled in; the picture may still be empty.
struct VideoProbe {
    std::string error;
    int width = 0;
    int height = 0;
    double duration = 0.0;
    bool sound = false;
    std::vector<std::uint8_t> firstFramePng;
};

// Opens the video with the viewer's own player and takes its first picture.
VideoProbe ProbeVideo(const fs::path& path, const fs::path& scratch) {
    VideoProbe probe;
    // Declared outside the block, because the runtime refers to it and must be gone first. The
    // block also ends the player before the scratch folder is removed.
    VirtualClock clock;
    {
        Runtime runtime(clock,
                        RuntimeOptions{(scratch / "data").string(), (scratch / "cache").string()});
        auto& player = GameObject::Create("Probe").AddComponent<FFmpegMediaPlayer>();
        player.autoOpen = false;
        // Probing happens on a server, so the sound is not played; hasAudio still tells below
        // whether there is any.
        player.audioRoute = AudioRoute::Off;
        bool failed = false;
        player.events().AddListener([&failed](MediaPlayer&, VideoEvent event, VideoErrorCode) {
            failed = failed || event == VideoEvent::Error;
        });
        if (!player.OpenMedia(path.string(), true)) {
            failed = true;
        }
        // Each round gives the decoder a moment, moves the virtual clock one frame and lets the
        // engine run. The loop ends with the first picture, with an error or after 600 frames,
        // which is ten seconds of the video's clock, so a file that never shows anything cannot
        // hold the engine for good.
        for (int frame = 0; frame < 600 && !failed && player.presentedFrameCount() == 0; ++frame) {
            player.WaitForDecoder(0.1, 2.0);
            clock.Advance(1.0 / 60.0);
            runtime.Tick(1.0 / 60.0);
        }
        if (failed || player.presentedFrameCount() == 0) {
            // A player that gave no message and no picture still has to leave a text here, since
            // callers take an empty error for success.
            probe.error =
                player.lastErrorMessage().empty() ? "no picture came" : player.lastErrorMessage();
        } else {
            probe.width = player.videoWidth();
            probe.height = player.videoHeight();
            probe.duration = player.GetDuration();
            probe.sound = player.hasAudio();
            if (player.texture()) {
                probe.firstFramePng = ImageCodec::EncodeToPNG(*player.texture());
            }
        }
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return probe;
}

Json FindingJson(const ContentFinding& f) {
    return Json{{"level", LevelName(f.level)}, {"file", f.file}, {"message", f.message}};
}

} // namespace

// Everything behind the public class: the settings, the sessions, the cached check of the folder
// and one method for each route. The handlers may run on several server threads at once, so
// whatever they share is either fixed before the routes are registered or needs one of the locks
// below.
struct ContentManager::Impl {
    ContentManagerOptions options;
    ManagerAuth auth;
    bool enabled = false;
    // Set by Register and not owned; the storage has to live as long as the server calls these
    // handlers.
    Storage* storage = nullptr;
    // The content folder as an absolute path without symbolic links, set by Load. Paths in answers
    // are given relative to it.
    fs::path root;

    // Taken before the folder lock wherever both are used, and both are held until the answer is
    // written. Keep that order in any new method that changes markers.
    std::mutex changeMutex; // publish, edit and delete, one at a time in this process
    std::mutex checkMutex;  // guards the checked folder's report
    // Probing videos, rendering models, rating prints and the content check are all handed to this
    // one thread. A request that needs it waits for its result, so a long check of the folder also
    // delays an upload.
    std::unique_ptr<EngineThread> engine = std::make_unique<EngineThread>();
    // The state of the files that `checked` and `ratings` describe. Empty before the first check,
    // which no real fingerprint equals, so the first call of CheckFolder does the work.
    std::string checkedFingerprint;
    ContentCheckReport checked;
    // The key includes the folder, as in "targets/poster" or "cloud/poster", since the two folders
    // may hold pictures of the same stem.
    std::map<std::string, TargetRating> ratings; // by picture stem, of the checked folder

    void Log(const std::string& line) const {
        if (options.log) {
            options.log(line);
        }
    }

    // Drafts and the lock file live inside the content folder, which puts them on the same file
    // system. Fingerprint passes over this name, so uploading a draft does not cause a new check
    // of the folder.
    fs::path Manage() const { return root / ".manage"; }
    fs::path Drafts() const { return Manage() / "drafts"; }

    // --- sessions -------------------------------------------------------------------------

    std::optional<ManagerAuth::Session> Session(const httplib::Request& req, httplib::Response& res,
                                                bool changes) {
        // Answers the request itself when it returns nothing, so callers simply stop. Handlers
        // that change something pass true and then also need the token that SignIn or the session
        // route gave to the page: the cookie is sent by the browser on its own, the header only by
        // the page's script.
        auto session = auth.Find(CookieValue(req, kCookie));
        if (!session) {
            Fail(res, 401, "Sign in first");
            return std::nullopt;
        }
        if (changes &&
            !ManagerAuth::SameText(req.get_header_value("X-CSRF-Token"), session->csrf)) {
            Fail(res, 403, "The request has no valid CSRF token; reload the page");
            return std::nullopt;
        }
        return session;
    }

    // A JSON object body, or a 400 saying why not.
    std::optional<Json> Body(const httplib::Request& req, httplib::Response& res) {
        // The type must stand at the start of the header, so "application/json; charset=utf-8"
        // passes. HTML forms cannot send this type, which keeps a plain form on another page from
        // posting here.
        if (req.get_header_value("Content-Type").find("application/json") != 0) {
            Fail(res, 415, "The request must be JSON");
            return std::nullopt;
        }
        // Parsing without exceptions: broken JSON gives a discarded value, and an array or a bare
        // number is refused with it. Callers may then look up keys without testing the type again.
        Json body = Json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            Fail(res, 400, "The request is not a JSON object");
            return std::nullopt;
        }
        return body;
    }

    void SignIn(const httplib::Request& req, httplib::Response& res) {
        auto body = Body(req, res);
        if (!body) {
            return;
        }
        const std::string user = Text(*body, "user");
        const std::string password = Text(*body, "password");
        const auto done = auth.TrySignIn(req.remote_addr, user, password);
        // The wait is tested before the token, because a caller who must wait has no token either
        // and would otherwise be told that the password is wrong.
        if (done.retryAfterSeconds > 0) {
            res.set_header("Retry-After", std::to_string(done.retryAfterSeconds));
            Fail(res, 429,
                 "Too many failed sign-ins; try again in " +
                     std::to_string(done.retryAfterSeconds) + " s");
            return;
        }
        // An empty token stands for a wrong name and a wrong password alike, and the answer does
        // not tell which. The log gets the address but neither the name nor the password.
        if (done.token.empty()) {
            Log("manager: failed sign-in from " + req.remote_addr);
            Fail(res, 401, "Wrong name or password");
            return;
        }
        // The session's token travels only in the cookie, which scripts cannot read, while the
        // CSRF token goes into the body for the page to send back. The cookie has no lifetime of
        // its own, so the browser drops it when it closes.
        res.set_header("Set-Cookie", std::string(kCookie) + "=" + done.token +
                                         "; Path=/manage; HttpOnly; SameSite=Strict");
        Send(res, 200, Json{{"user", user}, {"csrf", done.csrf}});
    }

    // --- the content folder ---------------------------------------------------------------

    std::vector<Marker> Markers() const {
        // Which picture links to which offline code, from the sidecars.
        std::map<std::string, std::pair<fs::path, fs::path>> pictures; // code -> picture, sidecar
        std::error_code error;
        // A folder that does not exist sets `error` and gives an empty loop, so a content folder
        // without cloud markers needs no special case.
        for (const char* folder : {"targets", "cloud"}) {
            for (const auto& entry : fs::directory_iterator(root / folder, error)) {
                const std::string ext = Lower(entry.path().extension().string());
                const std::string name = entry.path().filename().string();
                // The pictures of found features lie beside the prints under names with
                // ".features." in them; taken as prints, they would shadow the real ones.
                if (!entry.is_regular_file() || name.find(".features.") != std::string::npos ||
                    (ext != ".png" && ext != ".jpg" && ext != ".jpeg")) {
                    continue;
                }
                fs::path sidecar = entry.path();
                sidecar.replace_extension(".json");
                std::string key;
                // The two modes are linked differently. A cloud picture belongs to the record of
                // the same stem, while a target's sidecar names the offline code, so the picture's
                // own file name may be anything: targets/shop.png with offline_code "A1" belongs
                // to markers/offline/A1.json.
                if (std::string(folder) == "cloud") {
                    key = "online/" + entry.path().stem().string();
                } else {
                    std::string text;
                    if (ReadBytes(sidecar, text)) {
                        const Json json = Json::parse(text, nullptr, false);
                        if (json.is_object()) {
                            key = "offline/" + Text(json, "offline_code");
                        }
                    }
                }
                if (!key.empty()) {
                    pictures[key] = {entry.path(), sidecar};
                }
            }
        }
        std::vector<Marker> markers;
        for (const bool online : {false, true}) {
            const fs::path folder = root / "markers" / (online ? "online" : "offline");
            std::vector<fs::path> records;
            for (const auto& entry : fs::directory_iterator(folder, error)) {
                if (entry.is_regular_file() && entry.path().extension() == ".json") {
                    records.push_back(entry.path());
                }
            }
            // Directory order is arbitrary; sorting gives the page the same list each time,
            // offline markers first.
            std::sort(records.begin(), records.end());
            for (const fs::path& path : records) {
                Marker m;
                m.code = path.stem().string();
                m.online = online;
                m.record = path;
                ReadBytes(path, m.recordText);
                const Json answer = Json::parse(m.recordText, nullptr, false);
                // A record that cannot be read as JSON still becomes a marker, with empty data. It
                // therefore stays visible and can be deleted, while Edit refuses to write over it.
                if (answer.is_object() && answer.contains("marker_data") &&
                    answer["marker_data"].is_object()) {
                    m.data = answer["marker_data"];
                } else {
                    m.data = Json::object();
                }
                // A record without a picture keeps empty picture and sidecar paths. Code that uses
                // either has to test for that first.
                if (auto found = pictures.find(m.Key()); found != pictures.end()) {
                    m.picture = found->second.first;
                    m.sidecar = found->second.second;
                    ReadBytes(m.sidecar, m.sidecarText);
                    m.sidecarJson = Json::parse(m.sidecarText, nullptr, false);
                    if (!m.sidecarJson.is_object()) {
                        m.sidecarJson = Json::object();
                    }
                } else {
                    m.sidecarJson = Json::object();
                }
                markers.push_back(std::move(m));
            }
        }
        return markers;
    }

    // Reads the whole folder for one marker, so the answer reflects the files as they are now and
    // not an earlier listing. Any mode other than "online" means offline.
    std::optional<Marker> FindMarker(const std::string& mode, const std::string& code) const {
        for (Marker& m : Markers()) {
            if (m.code == code && m.online == (mode == "online")) {
                return std::move(m);
            }
        }
        return std::nullopt;
    }

    // Names, sizes and times of every file but the manager's own: what the check depends on.
    std::string Fingerprint() const {
        std::string print;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root, error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (error) {
                break;
            }
            // Stops the walk from entering the manager's folder, whose drafts change with each
            // upload.
            if (it->path().filename() == ".manage") {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file(error)) {
                const auto time = fs::last_write_time(it->path(), error).time_since_epoch().count();
                // Built from the path, size and time, not from the contents, which keeps it cheap
                // for folders full of videos. An added, removed or renamed file changes the text
                // as well.
                print += it->path().string() + ":" + std::to_string(it->file_size(error)) + ":" +
                         std::to_string(time) + "\n";
            }
        }
        return Sha256Hex(print);
    }

    // The whole folder checked by the content check and its pictures rated; again only when a
    // file changed.
    void CheckFolder() {
        // Held during the whole check, not only while the results are stored: a second request
        // waits and then finds the fingerprint equal instead of checking the same files again.
        std::lock_guard lock(checkMutex);
        // Taken before the check. If a file changes while the check runs, the stored fingerprint
        // is that of the earlier state and the next call checks again; taken afterwards, it would
        // hide the change.
        const std::string print = Fingerprint();
        if (print == checkedFingerprint) {
            return;
        }
        engine->Run([this] {
            // No previews: a check writes none unless it is given a folder for them.
            checked = CheckContent(root.string());
            ratings.clear();
            for (const char* folder : {"targets", "cloud"}) {
                std::error_code error;
                if (!fs::is_directory(root / folder, error)) {
                    continue;
                }
                // A folder that cannot be indexed costs only its own ratings: the failure is
                // logged, the other folder is still rated and the check's report stays usable.
                try {
                    const TargetDatabase db =
                        TargetDatabase::BuildFromDirectory((root / folder).string());
                    for (const TargetRating& r : RateTargets(db)) {
                        ratings[std::string(folder) + "/" + r.name] = r;
                    }
                } catch (const std::exception& e) {
                    Log(std::string("manager: cannot rate ") + folder + ": " + e.what());
                }
            }
        });
        checkedFingerprint = print;
    }

    // The page's view of one marker. Rating and findings come from the last CheckFolder, so
    // callers run that first; the files' sizes and the view counts are read now.
    Json MarkerJson(const Marker& m, bool withFindings) {
        const std::string kind = Text(m.data, "type");
        Json files = Json::array();
        std::uintmax_t total = 0;
        for (const std::string& file : m.Files()) {
            std::error_code error;
            const std::uintmax_t size = fs::file_size(root / file, error);
            // A file that the record names but the folder lacks is listed with null bytes and adds
            // nothing to the total, so the page can show that it is absent.
            files.push_back(Json{{"path", file}, {"bytes", error ? Json() : Json(size)}});
            total += error ? 0 : size;
        }
        if (!m.picture.empty()) {
            std::error_code error;
            const std::uintmax_t size = fs::file_size(m.picture, error);
            files.push_back(
                Json{{"path", fs::relative(m.picture, root).generic_string()}, {"bytes", size}});
            total += error ? 0 : size;
        }
        Json out{{"key", m.Key()},
                 {"code", m.code},
                 {"mode", m.online ? "online" : "offline"},
                 {"name", Text(m.data, "marker_name")},
                 {"kind", kind},
                 {"version", m.Version()},
                 {"print",
                  m.picture.empty() ? Json() : Json("/manage/api/markers/" + m.Key() + "/print")},
                 {"files", files},
                 {"bytes", total},
                 {"fields", EditableFields(m.data, m.WidthMetres())},
                 {"qr", AppQrText(m.code, m.online)},
                 {"link", DeepLink(m.code, m.online)}};
        if (!m.picture.empty()) {
            const std::string stem =
                std::string(m.online ? "cloud/" : "targets/") + m.picture.stem().string();
            // A picture without an entry, for example because its folder could not be rated,
            // leaves "rating" and "reason" out of the answer rather than reporting a zero.
            if (auto r = ratings.find(stem); r != ratings.end()) {
                out["rating"] = r->second.rating;
                out["reason"] = r->second.reason;
            }
        }
        if (withFindings) {
            const std::vector<std::string> files = m.Files();
            // The names a finding may carry to count as this marker's: the files of the record,
            // the record itself, the picture and the sidecar, all relative to the folder as the
            // check reports them.
            std::set<std::string> mine(files.begin(), files.end());
            mine.insert(fs::relative(m.record, root).generic_string());
            if (!m.picture.empty()) {
                mine.insert(fs::relative(m.picture, root).generic_string());
                mine.insert(fs::relative(m.sidecar, root).generic_string());
            }
            Json findings = Json::array();
            for (const ContentFinding& f : checked.findings) {
                // Notes about defaulted or ignored fields are dropped, as an editor cannot act on
                // them here.
                if (mine.count(f.file) && f.message.rfind("defaulted", 0) != 0 &&
                    f.message.rfind("ignored", 0) != 0) {
                    findings.push_back(FindingJson(f));
                }
            }
            out["findings"] = findings;
            Json views = Json::array();
            // The counts are an extra: when the log's storage fails, the marker is still shown,
            // with an empty chart.
            try {
                for (const DayCount& day : storage->PostsPerDay(m.code, "scanning", kChartDays)) {
                    views.push_back(Json{{"day", day.day}, {"count", day.count}});
                }
            } catch (const StorageError& e) {
                Log(std::string("manager: cannot count the views: ") + e.what());
            }
            out["views"] = views;
        }
        return out;
    }

    // The check comes first because MarkerJson reads its findings and ratings. Whatever finding no
    // marker has claimed is sent apart, as the folder's.
    void List(httplib::Response& res) {
        CheckFolder();
        const std::vector<Marker> markers = Markers();
        Json list = Json::array();
        std::set<std::string> placed;
        for (const Marker& m : markers) {
            list.push_back(MarkerJson(m, true));
            for (const Json& f : list.back()["findings"]) {
                // File and message together identify a finding, since one file may have several.
                // The line break between them cannot blur the two parts the way a space could.
                placed.insert(f["file"].get<std::string>() + "\n" +
                              f["message"].get<std::string>());
            }
        }
        // What belongs to no marker: the version file, pictures that link to no record.
        Json others = Json::array();
        for (const ContentFinding& f : checked.findings) {
            if (f.level != ContentFinding::Level::Note &&
                !placed.count(f.file + "\n" + f.message)) {
                others.push_back(FindingJson(f));
            }
        }
        Send(res, 200, Json{{"markers", list}, {"folder", others}});
    }

    // --- drafts ---------------------------------------------------------------------------

    std::optional<fs::path> DraftDir(const std::string& id, httplib::Response& res) {
        // Turns an id from a request into a folder, or answers 404. The form is tested before the
        // disk is touched, and a draft that NewDraft cleared away to make room ends up here too.
        std::error_code error;
        if (!IsDraftId(id) || !fs::is_directory(Drafts() / id, error)) {
            Fail(res, 404, "No such draft; upload the print again");
            return std::nullopt;
        }
        return Drafts() / id;
    }

    // An absent or unreadable draft.json reads as an empty object. A fresh draft has none until
    // the first upload, so callers add their keys to whatever comes back and write the whole
    // object again.
    Json DraftState(const fs::path& dir) {
        std::string text;
        ReadBytes(dir / "draft.json", text);
        Json state = Json::parse(text, nullptr, false);
        return state.is_object() ? state : Json::object();
    }

    // A new draft folder; the oldest drafts go when there are too many.
    fs::path NewDraft() {
        fs::create_directories(Drafts());
        std::vector<std::pair<fs::file_time_type, fs::path>> drafts;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(Drafts(), error)) {
            if (entry.is_directory() && IsDraftId(entry.path().filename().string())) {
                // A folder's time changes when files in it are created or renamed, so a draft
                // still being worked on counts as young even if it was begun long ago.
                drafts.emplace_back(fs::last_write_time(entry.path(), error), entry.path());
            }
        }
        std::sort(drafts.begin(), drafts.end());
        // Leaves 49 before the new one is added. With 50 drafts, i = 0 satisfies 0 + 50 <= 50 and
        // the oldest goes, while i = 1 does not; with 49 nothing is removed.
        for (std::size_t i = 0; i + kMaxDrafts <= drafts.size(); ++i) {
            fs::remove_all(drafts[i].second, error);
        }
        const fs::path dir = Drafts() / ManagerAuth::RandomHex(16);
        fs::create_directories(dir);
        return dir;
    }

    void UploadPrint(const httplib::Request& req, httplib::Response& res) {
        const std::string& bytes = req.body;
        // The kind is told by the first bytes, not by the file's name or the type the browser
        // sent. It also decides the extension under which the print is stored and published.
        const bool png = StartsWith(bytes, "\x89PNG\r\n\x1a\n");
        const bool jpeg = StartsWith(bytes, "\xff\xd8\xff");
        if (!png && !jpeg) {
            Fail(res, 415, "The print must be a PNG or JPEG picture");
            return;
        }
        const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        // Reads the size from the picture's header alone. The limits are thus applied before the
        // pixels are unpacked, which for 4096 x 4096 in three colours takes 48 MiB, however small
        // the file is.
        const auto size = ImageCodec::ReadSize(data);
        if (!size) {
            Fail(res, 422, "The picture cannot be read");
            return;
        }
        const auto [width, height] = *size;
        if (width < kMinPrintSide || height < kMinPrintSide || width > kMaxPrintSide ||
            height > kMaxPrintSide || width * height > kMaxPrintPixels) {
            Fail(res, 422,
                 "The print is " + std::to_string(width) + "x" + std::to_string(height) +
                     " pixels; it must be " + std::to_string(kMinPrintSide) + " to " +
                     std::to_string(kMaxPrintSide) + " pixels a side");
            return;
        }
        // The Mat only points at the bytes in `data`, without a copy, and wants a pointer that is
        // not const although decoding just reads. `data` must stay alive until the call returns.
        const cv::Mat image = cv::imdecode(cv::Mat(1, static_cast<int>(data.size()), CV_8UC1,
                                                   const_cast<std::uint8_t*>(data.data())),
                                           cv::IMREAD_COLOR);
        if (image.empty()) {
            Fail(res, 422, "The picture cannot be decoded");
            return;
        }
        fs::path dir;
        // With a draft's id the print replaces that draft's print and leaves its videos or model
        // alone; without one a new draft is begun. This comes after the picture was decoded, so a
        // refused upload creates no folder.
        const std::string draftId = req.get_param_value("draft");
        if (!draftId.empty()) {
            auto existing = DraftDir(draftId, res);
            if (!existing) {
                return;
            }
            dir = *existing;
        } else {
            dir = NewDraft();
        }
        // Rated among the folder's pictures, so that one too like another is told.
        std::vector<TargetSource> sources;
        try {
            std::error_code error;
            if (fs::is_directory(root / "targets", error)) {
                sources = TargetDatabase::ReadDirectory((root / "targets").string());
            }
        } catch (const std::exception& e) {
            Log(std::string("manager: cannot read the targets: ") + e.what());
        }
        // Given a name of its own so that the answer can tell it from the folder's pictures: when
        // the print's closest match is the print itself, the page gets an empty text.
        const std::string draftName = "new print " + dir.filename().string().substr(0, 6);
        // Added last, and the code below depends on it: the draft's rating is taken with back()
        // and its index is size() - 1.
        sources.push_back(TargetSource{draftName, image, 0.2, {}});
        TargetRating rating;
        cv::Mat preview;
        engine->Run([&] {
            const TargetDatabase db = TargetDatabase::Build(sources);
            rating = RateTargets(db).back();
            preview = FeaturePreview(db, db.size() - 1, rating, image);
        });
        std::vector<std::uint8_t> previewPng;
        cv::imencode(".png", preview, previewPng);
        try {
            // Both names are cleared, so a JPEG that replaces a PNG does not leave the old picture
            // beside it.
            for (const char* old : {"print.png", "print.jpg"}) {
                fs::remove(dir / old);
            }
            WriteAtomically(dir / (png ? "print.png" : "print.jpg"), bytes);
            WriteAtomically(dir / "features.png",
                            std::string(previewPng.begin(), previewPng.end()));
            // Reads the present state and changes only the print's keys, which keeps what earlier
            // uploads stored about videos or a model. Publish and Edit later read "rating" from
            // here instead of rating again.
            Json state = DraftState(dir);
            state["print"] = png ? "print.png" : "print.jpg";
            state["width"] = width;
            state["height"] = height;
            state["rating"] = rating.rating;
            state["reason"] = rating.reason;
            WriteAtomically(dir / "draft.json", Dump(state));
        } catch (const std::exception& e) {
            Fail(res, 500, e.what());
            return;
        }
        const std::string id = dir.filename().string();
        Send(res, 200,
             Json{{"draft", id},
                  {"width", width},
                  {"height", height},
                  {"rating", rating.rating},
                  {"reason", rating.reason},
                  {"features", rating.features},
                  {"coverage", rating.coverage},
                  {"distinctness", rating.distinctness},
                  {"closest", rating.closest == draftName ? "" : rating.closest},
                  {"print", "/manage/api/drafts/" + id + "/print"},
                  {"preview", "/manage/api/drafts/" + id + "/features"}});
    }

    // The draft as a small content folder of its own, checked by the content check: what the
    // viewer will make of its video or model before anything is published.
    std::vector<ContentFinding> CheckDraft(const fs::path& dir, const std::string& kind,
                                           fs::path video = {}) {
        // Without a video given, the draft's first one is checked. UploadVideo passes the upload
        // that has not been accepted yet, and Publish and Edit pass each video in turn.
        if (video.empty()) {
            video = DraftVideo(dir, 0);
        }
        const fs::path folder = dir / "check";
        std::error_code error;
        // Clears what an interrupted check may have left; links to old files would otherwise be
        // checked along with the new ones.
        fs::remove_all(folder, error);
        fs::create_directories(folder / "markers/offline");
        // The stream is a temporary that ends with the statement, so the file is written and
        // closed before the check reads it. The record further down is written the same way.
        std::ofstream(folder / "version.json") << R"({"version": 1, "status": "draft"})";
        Json data{{"id", 1},           {"marker_name", "draft"},
                  {"type", kind},      {"folder_name", "draft"},
                  {"mode", "offline"}, {"offline_code", "DRAFT"}};
        WriteTransform(data, kind, Placement{});
        if (fs::exists(video, error)) {
            fs::create_directories(folder / "files/videos");
            // A hard link instead of a copy: a large video costs neither time nor space, and both
            // names lie inside the draft and so on one file system. Removing the check folder
            // later removes the link, not the draft's file.
            fs::create_hard_link(video, folder / "files/videos/draft.mp4", error);
            data["marker_video_playlist"] = Json::array({Json{
                {"id", 1},
                {"name", "default"},
                {"use_random", "no"},
                {"video_item",
                 Json::array({Json{{"id", 1},
                                   {"weight", 1},
                                   {"video_loop", "yes"},
                                   {"get_video_url", "{{base}}/files/videos/draft.mp4"}}})}}});
        }
        if (fs::exists(dir / "model.lmb", error)) {
            fs::create_directories(folder / "files/bundles");
            fs::create_hard_link(dir / "model.lmb", folder / "files/bundles/draft_Android.lmb",
                                 error);
            // Must equal the asset name UploadModel and Publish pack into the draft's model.lmb.
            data["td_name"] = "model";
            data["get_td_url_android"] = "{{base}}/files/bundles/draft_Android.lmb";
        }
        std::ofstream(folder / "markers/offline/DRAFT.json")
            << Dump(Json{{"msg", "success"}, {"marker_data", data}});
        ContentCheckReport report = engine->Run([&] { return CheckContent(folder.string()); });
        fs::remove_all(folder, error);
        std::vector<ContentFinding> kept;
        for (ContentFinding& f : report.findings) {
            // Only what it says about the content's files.
            if (StartsWith(f.message, "video ") || StartsWith(f.message, "bundle ") ||
                f.message.find("no playable video") != std::string::npos ||
                f.message.find("no bundle address") != std::string::npos) {
                // The check speaks of the small folder's file names, which an editor has never
                // seen, so they are replaced by plain words. The loop ends because neither
                // replacement contains the text it replaces.
                for (const auto& [from, to] :
                     {std::pair<std::string, std::string>{"files/videos/draft.mp4", "the video"},
                      {"files/bundles/draft_Android.lmb", "the model's bundle"}}) {
                    for (auto at = f.message.find(from); at != std::string::npos;
                         at = f.message.find(from)) {
                        f.message.replace(at, from.size(), to);
                    }
                }
                kept.push_back(std::move(f));
            }
        }
        return kept;
    }

    // A video of the draft: `index` (0 unless given) replaces that video, or with
    // index=add comes after the others, up to kMaxVideos. The upload is checked before it takes
    // the place of the one it replaces.
    void UploadVideo(const httplib::Request& req, httplib::Response& res) {
        auto dir = DraftDir(req.get_param_value("draft"), res);
        if (!dir) {
            return;
        }
        // An MP4 begins with a box of four length bytes followed by its type, "ftyp". The size is
        // tested first so that comparing at offset 4 stays within the body.
        if (req.body.size() < 12 || req.body.compare(4, 4, "ftyp") != 0) {
            Fail(res, 415, "The video must be an MP4 file");
            return;
        }
        const std::size_t count = DraftVideoCount(*dir);
        const std::string at = req.get_param_value("index");
        std::size_t index = 0;
        // With two videos present, "add" and "2" both append, no index or "0" replaces the first,
        // "1" the second, and "3" is refused below because it would leave a gap.
        if (at == "add") {
            index = count;
        } else if (!at.empty()) {
            // At most two digits keep stoi far from overflow; a number such as 12 passes here and
            // is refused by the limit that follows.
            if (at.size() > 2 || !std::all_of(at.begin(), at.end(), ::isdigit)) {
                Fail(res, 400, "The video's index must be a number or add");
                return;
            }
            index = static_cast<std::size_t>(std::stoi(at));
        }
        if (index >= kMaxVideos) {
            Fail(res, 422, "A marker holds at most " + std::to_string(kMaxVideos) + " videos");
            return;
        }
        if (index > count) {
            Fail(res, 422, "There is no video " + std::to_string(index + 1) + " to replace");
            return;
        }
        const std::string kind = req.get_param_value("kind");
        // The upload waits under a name of its own that DraftVideo never gives, so it is not
        // counted and the present video stays until the new one has proved playable.
        const fs::path incoming = *dir / "incoming.mp4";
        try {
            WriteAtomically(incoming, req.body);
        } catch (const std::exception& e) {
            Fail(res, 500, e.what());
            return;
        }
        const fs::path scratch = *dir / "probe";
        VideoProbe probe = engine->Run([&] { return ProbeVideo(incoming, scratch); });
        std::error_code error;
        if (!probe.error.empty()) {
            fs::remove(incoming, error);
            Fail(res, 422, "The viewer's player cannot play this video: " + probe.error);
            return;
        }
        Json findings = Json::array();
        for (const ContentFinding& f :
             CheckDraft(*dir, kind == "video_alpha" ? "video_alpha" : "video_mp4", incoming)) {
            findings.push_back(FindingJson(f));
        }
        // Within one folder the rename replaces the old video in a single step.
        fs::rename(incoming, DraftVideo(*dir, index), error);
        if (error) {
            fs::remove(incoming, error);
            Fail(res, 500, "The video cannot be kept");
            return;
        }
        // The page places the content over the first video's picture only, so other videos leave
        // frame.png as it is.
        if (index == 0) {
            WriteAtomically(*dir / "frame.png",
                            std::string(probe.firstFramePng.begin(), probe.firstFramePng.end()));
        }
        const Json facts{{"width", probe.width},
                         {"height", probe.height},
                         {"duration", probe.duration},
                         {"sound", probe.sound},
                         {"bytes", req.body.size()}};
        Json state = DraftState(*dir);
        if (!state.contains("videos") || !state["videos"].is_array()) {
            state["videos"] = Json::array();
        }
        // The list of facts runs parallel to the files: entry i describes DraftVideo(i).
        // RemoveVideo erases from both to keep them in step.
        if (index < state["videos"].size()) {
            state["videos"][index] = facts;
        } else {
            state["videos"].push_back(facts);
        }
        // A copy of the first video's facts, kept current here and in RemoveVideo.
        state["video"] = state["videos"][0];
        WriteAtomically(*dir / "draft.json", Dump(state));
        Json answer = facts;
        answer["index"] = index;
        answer["count"] = DraftVideoCount(*dir);
        answer["frame"] = "/manage/api/drafts/" + dir->filename().string() + "/frame";
        answer["findings"] = findings;
        Send(res, 200, answer);
    }

    // Takes video `index` out of the draft; the ones after it move up.
    void RemoveVideo(const httplib::Request& req, httplib::Response& res) {
        auto dir = DraftDir(req.matches[1], res);
        if (!dir) {
            return;
        }
        // The route admits a single digit, so the conversion can neither fail nor overflow.
        const std::size_t index = static_cast<std::size_t>(std::stoi(req.matches[2]));
        const std::size_t count = DraftVideoCount(*dir);
        if (index >= count) {
            Fail(res, 404, "No such video");
            return;
        }
        std::error_code error;
        fs::remove(DraftVideo(*dir, index), error);
        // Upwards, so each target name is already free. Of three videos, removing index 0 turns
        // video2.mp4 into video.mp4 and then video3.mp4 into video2.mp4; DraftVideoCount depends
        // on there being no hole.
        for (std::size_t i = index + 1; i < count; ++i) {
            fs::rename(DraftVideo(*dir, i), DraftVideo(*dir, i - 1), error);
        }
        Json state = DraftState(*dir);
        if (state.contains("videos") && state["videos"].is_array() &&
            index < state["videos"].size()) {
            state["videos"].erase(index);
        }
        // The page's frame belonged to the removed video. When another has moved into first place
        // it is probed again for its picture; with none left, the frame just goes.
        if (index == 0) {
            fs::remove(*dir / "frame.png", error);
            if (count > 1) {
                const fs::path first = DraftVideo(*dir, 0);
                const fs::path scratch = *dir / "probe";
                VideoProbe probe = engine->Run([&] { return ProbeVideo(first, scratch); });
                WriteAtomically(*dir / "frame.png", std::string(probe.firstFramePng.begin(),
                                                                probe.firstFramePng.end()));
            }
        }
        if (state.contains("videos") && !state["videos"].empty()) {
            state["video"] = state["videos"][0];
        } else {
            state.erase("video");
        }
        WriteAtomically(*dir / "draft.json", Dump(state));
        Send(res, 200, Json{{"count", DraftVideoCount(*dir)}});
    }

    // A model file packed into a bundle whose one model has the given name.
    static std::vector<BundleWriter::Entry>
    ModelEntries(const std::string& model, bool glb, const std::string& asset,
                 const std::vector<std::pair<std::string, std::string>>& companions = {}) {
        BundleManifest manifest;
        const std::string file = glb ? "model.glb" : "model.gltf";
        // The manifest ties the asset's name to the file. A record finds its model by this name in
        // "td_name", so Publish and Edit must pass the same text they write or keep there.
        manifest.assets.push_back({asset, file, std::nullopt});
        const std::string json = manifest.ToJson();
        std::vector<BundleWriter::Entry> entries{
            {BundleManifest::kPath, std::vector<std::uint8_t>(json.begin(), json.end())},
            {file, std::vector<std::uint8_t>(model.begin(), model.end())}};
        // Companions keep the relative path under which the model names them, so
        // "textures/wood.png" inside the model resolves within the bundle.
        for (const auto& [path, bytes] : companions) {
            entries.push_back({path, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
        }
        return entries;
    }

    // The files a model names beside itself: its buffers' and pictures' addresses (not data:
    // ones) and its sounds' clips. Empty when its JSON cannot be read.
    static std::vector<std::string> ModelReferences(const std::string& bytes, bool glb) {
        std::string text = bytes;
        if (glb) {
            // The JSON chunk follows the 12-byte header and its own 8-byte header.
            if (bytes.size() < 20) {
                return {};
            }
            // The chunk's length is a little-endian number at offset 12, copied rather than cast
            // because the text's bytes need not be aligned. The size was tested above, so size() -
            // 20 cannot wrap around, and a length beyond the end gives no references.
            std::uint32_t length = 0;
            std::memcpy(&length, bytes.data() + 12, 4);
            if (length > bytes.size() - 20) {
                return {};
            }
            text = bytes.substr(20, length);
        }
        const Json json = Json::parse(text, nullptr, false);
        std::vector<std::string> out;
        auto add = [&out](const std::string& uri) {
            // Data addresses carry their bytes within the model and need no file; a picture used
            // twice is listed once.
            if (!uri.empty() && !StartsWith(uri, "data:") &&
                std::find(out.begin(), out.end(), uri) == out.end()) {
                out.push_back(uri);
            }
        };
        if (!json.is_object()) {
            return out;
        }
        for (const char* list : {"buffers", "images"}) {
            if (json.contains(list) && json[list].is_array()) {
                for (const Json& item : json[list]) {
                    if (item.is_object()) {
                        add(Text(item, "uri"));
                    }
                }
            }
        }
        if (json.contains("nodes") && json["nodes"].is_array()) {
            for (const Json& node : json["nodes"]) {
                // Sounds are named in the project's own "extras" of a node, not in glTF's lists.
                // Any level that is absent or of another type gives an empty value, so a model
                // from other tools passes through without an error.
                const Json components = node.is_object() && node.contains("extras") &&
                                                node["extras"].is_object() &&
                                                node["extras"].contains("lumora") &&
                                                node["extras"]["lumora"].is_object()
                                            ? node["extras"]["lumora"].value("components", Json())
                                            : Json();
                if (components.is_array()) {
                    for (const Json& c : components) {
                        if (c.is_object() && Text(c, "kind") == "AudioSource") {
                            add(Text(c, "clip"));
                        }
                    }
                }
            }
        }
        return out;
    }

    // A file name of a model upload: a plain name (no folder), of a kind a model uses.
    static bool IsModelFileName(const std::string& name) {
        // The extension is compared in lower case, so "Wood.PNG" is accepted. A leading dot is
        // refused, and the allowed characters contain no slash, which leaves a name without a
        // folder.
        static const char* const kinds[] = {".gltf", ".glb", ".bin", ".png", ".jpg",
                                            ".jpeg", ".wav", ".ogg", ".flac"};
        const std::string ext = Lower(fs::path(name).extension().string());
        return !name.empty() && name.size() <= 100 && name[0] != '.' &&
               std::all_of(name.begin(), name.end(),
                           [](char c) {
                               return std::isalnum(static_cast<unsigned char>(c)) || c == '.' ||
                                      c == '-' || c == '_' || c == ' ';
                           }) &&
               std::find(std::begin(kinds), std::end(kinds), ext) != std::end(kinds);
    }

    // A model upload: one .glb or .gltf as the body, or several files of a multipart form (the
    // model and the files it names: buffers, pictures, sounds), each placed where the model
    // names it. Bounded in count (kMaxModelFiles) and, as one request, in size.
    void UploadModel(const httplib::Request& req, httplib::Response& res) {
        auto dir = DraftDir(req.get_param_value("draft"), res);
        if (!dir) {
            return;
        }
        std::string main;
        // The model file itself is kept out of this map, so a name in it is either used by the
        // model or reported as left out.
        std::map<std::string, std::string> uploaded; // companion files by name
        if (req.is_multipart_form_data()) {
            if (req.files.size() > kMaxModelFiles) {
                Fail(res, 422,
                     "A model upload holds at most " + std::to_string(kMaxModelFiles) + " files");
                return;
            }
            int models = 0;
            for (const auto& [field, file] : req.files) {
                if (!IsModelFileName(file.filename)) {
                    Fail(res, 422,
                         "\"" + file.filename.substr(0, 100) +
                             "\" is not a model's file: use plain names of letters, digits, "
                             "'.', '-', '_' and spaces, ending in .gltf, .glb, .bin, .png, .jpg, "
                             ".wav, .ogg or .flac");
                    return;
                }
                const std::string ext = Lower(fs::path(file.filename).extension().string());
                if (ext == ".gltf" || ext == ".glb") {
                    ++models;
                    main = file.content;
                } else if (!uploaded.emplace(file.filename, file.content).second) {
                    Fail(res, 422, "Two files are named " + file.filename);
                    return;
                }
            }
            if (models != 1) {
                Fail(res, 422, "Upload one .glb or .gltf model with the files it names");
                return;
            }
        } else {
            main = req.body;
        }
        // A .glb begins with the four letters "glTF". Anything else must be whole, valid JSON that
        // mentions "asset", which glTF requires; the cheap search is done before the parse. The
        // file's name plays no part in this decision.
        const bool glb = StartsWith(main, "glTF");
        const bool gltf = !glb && main.find("\"asset\"") != std::string::npos && Json::accept(main);
        if (!glb && !gltf) {
            Fail(res, 415, "The model must be a .glb file or a .gltf file");
            return;
        }
        // Each file the model names, from the upload; the model's own folder is the bundle's.
        std::vector<std::pair<std::string, std::string>> companions;
        Json warnings = Json::array();
        std::set<std::string> used;
        for (const std::string& reference : ModelReferences(main, glb)) {
            // Browsers send plain file names, so a reference is looked up by its last part:
            // "textures/wood.png" is served by the uploaded "wood.png" but packed under its full
            // path.
            const std::string base = fs::path(reference).filename().string();
            // The path is later created below the draft, so it must be relative and free of "..".
            // A '%' would need decoding and a ':' begins an address on the web; both are refused
            // rather than interpreted.
            if (!IsPlainRelativePathOf(reference) || reference.size() > 200 ||
                reference.find_first_of("\\%:") != std::string::npos) {
                Fail(res, 422,
                     "The model names a file at \"" + reference.substr(0, 100) +
                         "\", outside its folder");
                return;
            }
            const auto found = uploaded.find(base);
            if (found == uploaded.end()) {
                Fail(res, 422,
                     "The model needs " + reference +
                         ": upload it with the model (choose the model and its files together)");
                return;
            }
            companions.emplace_back(reference, found->second);
            used.insert(base);
        }
        for (const auto& [name, bytes] : uploaded) {
            if (!used.count(name)) {
                warnings.push_back(name + " is not named by the model and was left out");
            }
        }
        Json uses;
        RenderedModel view;
        try {
            // Packs first and then loads the result, so what is tried is a bundle as the viewer
            // gets it, companions included, and not the bare upload.
            BundleWriter::Write((*dir / "model.lmb").string(),
                                ModelEntries(main, glb, "model", companions));
            Json more;
            std::tie(uses, more) = LoadModel(*dir, view);
            for (const Json& w : more) {
                warnings.push_back(w);
            }
        } catch (const std::exception& e) {
            // Takes the packed file away again; CheckDraft would otherwise find it and check a
            // bundle that does not load.
            std::error_code error;
            fs::remove(*dir / "model.lmb", error);
            Fail(res, 422, std::string("The viewer cannot load this model: ") + e.what());
            return;
        }
        std::error_code error;
        // Only now, after the model has loaded, do the upload's own files replace the earlier
        // ones. Companions of a former model are cleared so that none of them lingers.
        fs::remove_all(*dir / "model", error);
        Json kept = Json::array();
        for (const auto& [path, bytes] : companions) {
            WriteAtomically(*dir / "model" / path, bytes);
            kept.push_back(path);
        }
        // The source is kept besides the packed bundle, because publishing packs it again under
        // the marker's own asset name. The state below says which of the two file names is
        // current.
        WriteAtomically(*dir / (glb ? "model.glb" : "model.gltf"), main);
        for (const ContentFinding& f : CheckDraft(*dir, "3dmodel")) {
            if (f.level != ContentFinding::Level::Note) {
                warnings.push_back(f.message);
            }
        }
        Json state = DraftState(*dir);
        state["model"] =
            Json{{"file", glb ? "model.glb" : "model.gltf"}, {"uses", uses}, {"files", kept}};
        WriteAtomically(*dir / "draft.json", Dump(state));
        Json answer{
            {"uses", uses}, {"warnings", warnings}, {"bytes", main.size()}, {"files", kept}};
        answer.update(ViewJson(view, "/manage/api/drafts/" + dir->filename().string() + "/model"));
        Send(res, 200, answer);
    }

    // Loads the draft's packed model (model.lmb) as the viewer does, draws it as the viewer
    // shows it into model.png and tells what it uses; throws when the viewer cannot load it.
    std::pair<Json, Json> LoadModel(const fs::path& dir, RenderedModel& view) {
        const std::string file = (dir / "model.lmb").string();
        const std::string scratch = (dir / "render").string();
        // The model lives and dies on the engine's thread; only its description and its
        // picture leave it.
        auto described = engine->Run([&file, &scratch, &view] {
            // The content kinds have to be known before the bundle is read, as its assets are
            // interpreted by them.
            RegisterBundleContentKinds();
            const ModelData model = ContentBundle::LoadFromFile(file)->ReadAsset("model");
            view = RenderModelView(model, scratch);
            // A model without triangles, for example one with only sounds, has no picture to fall
            // back on and keeps an empty one. For the others the view from above gives the extent
            // as width and height, with the origin taken to be in the middle.
            if (view.png.empty() && model.TriangleCount() > 0) {
                // Without OpenGL the flat picture from above stands in.
                double extent[2] = {0.0, 0.0};
                view.png = ModelTopView(model, extent);
                view.width = extent[0];
                view.height = extent[1];
                view.anchorX = view.anchorY = 0.5;
                view.error += "; shown from straight above instead";
            }
            return DescribeModel(model);
        });
        std::error_code error;
        fs::remove_all(scratch, error);
        if (!view.error.empty()) {
            Log("manager: the model's picture: " + view.error);
        }
        WriteAtomically(dir / "model.png", std::string(view.png.begin(), view.png.end()));
        return described;
    }

    // The model's picture as the page places it: its size in the model's units (the view
    // shortens the print's plane by tilt_cos up the picture) and where its origin falls.
    static Json ViewJson(const RenderedModel& view, const std::string& url) {
        // A view that reported an error was either not drawn or replaced by the one from straight
        // above, which shortens nothing, so tilt_cos is then 1. Otherwise it is the cosine of the
        // view's tilt, converted from degrees.
        return Json{{"picture", view.png.empty() ? Json() : Json(url)},
                    {"width", view.width},
                    {"depth", view.height},
                    {"anchor_x", view.anchorX},
                    {"anchor_y", view.anchorY},
                    {"tilt_cos", view.error.empty() ? std::cos(kViewTilt * M_PI / 180.0) : 1.0}};
    }

    void DraftFile(const httplib::Request& req, httplib::Response& res) {
        auto dir = DraftDir(req.matches[1], res);
        if (!dir) {
            return;
        }
        // The name is mapped to a fixed file, so no part of the request becomes a path. Only the
        // print's name has to be looked up, since it may be a PNG or a JPEG.
        const std::string what = req.matches[2];
        std::string file = what == "features" ? "features.png"
                           : what == "frame"  ? "frame.png"
                           : what == "model"  ? "model.png"
                                              : "";
        if (what == "print") {
            file = Text(DraftState(*dir), "print");
        }
        std::string bytes;
        // An unused slot, such as the frame of a draft without a video, answers 404.
        if (file.empty() || !ReadBytes(*dir / file, bytes)) {
            Fail(res, 404, "No such picture");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(bytes, StartsWith(file, "print.jpg") ? "image/jpeg" : "image/png");
    }

    // --- publishing -----------------------------------------------------------------------

    int NextId(const std::vector<Marker>& markers) const {
        // One above the highest id in use; an empty folder starts at 1. Publish calls this with a
        // list read under the locks, so two publications cannot get the same number.
        int id = 0;
        for (const Marker& m : markers) {
            id = std::max(id, static_cast<int>(Number(m.data, "id", 0)));
        }
        return id + 1;
    }

    void Record(const std::string& who, const std::string& action, const std::string& marker,
                const std::string& detail) {
        // The marker's files are already changed when this runs, so a storage failure is logged
        // and does not turn a completed change into an error. The first field, the time, is left
        // empty here.
        try {
            storage->RecordChange({"", who, action, marker, detail});
        } catch (const StorageError& e) {
            Log(std::string("manager: cannot record the change: ") + e.what());
        }
    }

    // The titles and weights of the body's "videos", one for each of `count` videos; false
    // after a 422 saying what is wrong.
    static bool VideoChoicesFrom(const Json& body, std::size_t count, bool menu,
                                 std::vector<VideoChoice>& choices, httplib::Response& res) {
        // Starts with a default for each video, "Video 1" and weight 1, and lays the request's
        // values over them. A request without "videos" is thus complete, while a list of another
        // length is refused, because titles and weights could land on the wrong video.
        choices.assign(count, VideoChoice{});
        for (std::size_t i = 0; i < count; ++i) {
            choices[i].title = "Video " + std::to_string(i + 1);
        }
        const auto given = body.find("videos");
        if (given == body.end() || given->is_null()) {
            return true;
        }
        if (!given->is_array() || given->size() != count) {
            Fail(res, 422, "The videos of the request are not the marker's; reload the page");
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const Json& v = (*given)[i];
            if (!v.is_object()) {
                Fail(res, 422, "Each video needs a title and a weight");
                return false;
            }
            const std::string title = Text(v, "title");
            const double weight = Number(v, "weight", 1.0);
            // Two rules for titles: a menu's are drawn on cards and must satisfy IsMenuTitle, so
            // an empty one is refused; without a menu an empty title is fine and keeps the
            // default.
            if (menu ? !IsMenuTitle(title) : !(title.empty() || IsPlainText(title, 80))) {
                Fail(res, 422,
                     "Video " + std::to_string(i + 1) +
                         ": a menu card's title must be 1 to 24 letters, digits, spaces or "
                         "punctuation (A to Z)");
                return false;
            }
            // Written as a negated range so that a NaN, for which each comparison is false, is
            // refused as well.
            if (!(weight >= 0.0 && weight <= 1000.0)) {
                Fail(res, 422, "Video " + std::to_string(i + 1) + ": the weight must be 0 to 1000");
                return false;
            }
            if (!title.empty()) {
                choices[i].title = title;
            }
            choices[i].weight = Rounded(weight);
        }
        return true;
    }

    // Makes a marker from a draft in four stages: read and test the request, test the draft's
    // content, then under the locks make sure the names are free, and write. Up to the last stage
    // nothing outside the draft has changed, so a refusal needs no undoing and the editor can
    // correct the request and send it again.
    void Publish(const httplib::Request& req, httplib::Response& res,
                 const ManagerAuth::Session& session) {
        auto body = Body(req, res);
        if (!body) {
            return;
        }
        auto dir = DraftDir(Text(*body, "draft"), res);
        if (!dir) {
            return;
        }
        const std::string code = Text(*body, "code");
        const std::string name = Text(*body, "name");
        // A web page is a model of its own: a card whose tap opens the page.
        const bool web = Text(*body, "kind") == "web";
        const std::string url = Text(*body, "url");
        // A video choice menu is a model of its own too: the video's screen and a card for each
        // video, whose tap plays it.
        const bool menu = !web && OptionsFrom(*body).menu;
        const std::string asked = Text(*body, "kind");
        // From here on the rest sees only the kinds of kKinds. `asked` is kept because a menu must
        // still prove that its videos are transparent ones.
        const std::string kind = web ? "3dmodel" : menu ? "3dmodel_video" : asked;
        const bool online = Text(*body, "mode") == "online";
        const double width = Number(*body, "width_m", 0.2);
        if (web && !IsWebAddress(url)) {
            Fail(res, 422, "The page's address must be an http:// or https:// address");
            return;
        }
        // Puts the generated card where an uploaded model would be, model.glb with its entry in
        // the state and the packed model.lmb, so the tests and the packing below need no case for
        // web pages. The new entry has no "files", so companions of an earlier upload are not
        // packed.
        if (web) {
            try {
                WriteAtomically(*dir / "model.glb", WebCardGlb(url));
                Json updated = DraftState(*dir);
                updated["model"] = Json{{"file", "model.glb"}, {"web", url}};
                WriteAtomically(*dir / "draft.json", Dump(updated));
                fs::remove(*dir / "model.lmb");
                BundleWriter::Write((*dir / "model.lmb").string(),
                                    ModelEntries(WebCardGlb(url), true, "model"));
            } catch (const std::exception& e) {
                Fail(res, 500, std::string("The page's card cannot be made: ") + e.what());
                return;
            }
        }
        const Json state = DraftState(*dir);
        if (Text(state, "print").empty()) {
            Fail(res, 422, "Upload the print first");
            return;
        }
        // Uses the rating stored with the print. A draft without one reads as 0 and is refused
        // too.
        if (Number(state, "rating", 0) < 1) {
            Fail(res, 422,
                 "Publishing is refused: the print is rated 0 for tracking (" +
                     Text(state, "reason") + "); the viewer would never find it");
            return;
        }
        if (!IsMarkerCode(code)) {
            Fail(res, 422,
                 "The code must be 1 to 40 letters, digits, '-' or '_' (it names the files)");
            return;
        }
        if (!online && code.find("online") != std::string::npos) {
            Fail(res, 422,
                 "An offline code may not hold \"online\": its QR code would open a "
                 "cloud marker");
            return;
        }
        if (!IsPlainText(name, 80)) {
            Fail(res, 422, "The name must be 1 to 80 characters without control characters");
            return;
        }
        if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds)) {
            Fail(res, 422, "Choose the kind of content");
            return;
        }
        // The negated form refuses a NaN along with widths out of range; Number can return one for
        // the text "nan".
        if (!(width >= 0.02 && width <= 10.0)) {
            Fail(res, 422, "The printed width must be 0.02 to 10 metres");
            return;
        }
        const bool wantsVideo = kind != "3dmodel";
        const bool wantsModel = kind == "3dmodel" || kind == "3dmodel_video";
        std::error_code error;
        const std::size_t videoCount = wantsVideo ? DraftVideoCount(*dir) : 0;
        if (wantsVideo && videoCount == 0) {
            Fail(res, 422, "Upload the video first");
            return;
        }
        std::vector<VideoChoice> choices;
        if (!VideoChoicesFrom(*body, videoCount, menu, choices, res)) {
            return;
        }
        // The viewer draws a model's video surface from left-right packed pictures (colour
        // left, mask right): the menu's videos are transparent videos.
        if (menu && (asked != "video_alpha" || videoCount < 2)) {
            Fail(res, 422,
                 "A video choice menu needs transparent videos (colour left, mask right), at "
                 "least two");
            return;
        }
        if (wantsModel && !menu && !state.contains("model")) {
            Fail(res, 422, "Upload the model first");
            return;
        }
        // Runs at least once, because a model without a video still has its bundle to check. For a
        // menu the videos are checked as transparent ones, since its own bundle is not built until
        // the files are written.
        for (std::size_t i = 0; i < std::max<std::size_t>(videoCount, 1); ++i) {
            for (const ContentFinding& f :
                 CheckDraft(*dir, menu ? "video_alpha" : kind, DraftVideo(*dir, i))) {
                if (f.level == ContentFinding::Level::Error) {
                    Fail(res, 422,
                         "Publishing is refused: " +
                             (videoCount > 1 ? "video " + std::to_string(i + 1) + ": " : "") +
                             f.message);
                    return;
                }
            }
        }

        // File names of offline markers are in lower case while the record keeps the code as
        // typed: "Poster-1" gives targets/poster-1.png and markers/offline/Poster-1.json.
        // "POSTER-1" would need the same picture, which the test of taken names catches.
        const std::string stem = online ? code : Lower(code);
        const std::string printExt = fs::path(Text(state, "print")).extension().string();
        const fs::path picture = root / (online ? "cloud" : "targets") / (stem + printExt);
        const fs::path sidecar = root / (online ? "cloud" : "targets") / (stem + ".json");
        const fs::path record =
            root / "markers" / (online ? "online" : "offline") / (code + ".json");
        const std::string thumb = "files/thumbs/" + stem + ".png";
        const std::string bundle = "files/bundles/" + stem + "_Android.lmb";

        // Taken only after the slow checks of the draft. What follows depends on no one else
        // adding a marker: the test for the code, the test for free names, the new id and the
        // writing must stay under one hold of the locks.
        std::lock_guard lock(changeMutex);
        FolderLock folderLock(Manage() / "lock");
        const std::vector<Marker> markers = Markers();
        for (const Marker& m : markers) {
            if (m.code == code && m.online == online) {
                Fail(res, 409, "A marker with the code " + code + " is already there");
                return;
            }
        }
        std::vector<fs::path> taken = {record, sidecar};
        // Each picture extension is tested, not just the one being written, because poster.png and
        // poster.jpg would share the sidecar poster.json.
        for (const char* ext : {".png", ".jpg", ".jpeg"}) {
            taken.push_back(root / (online ? "cloud" : "targets") / (stem + ext));
        }
        for (std::size_t i = 0; i < videoCount; ++i) {
            taken.push_back(root / PublishedVideo(stem, i));
        }
        if (wantsModel) {
            taken.push_back(root / bundle);
        }
        for (const fs::path& path : taken) {
            if (fs::exists(path, error)) {
                Fail(res, 409,
                     fs::relative(path, root).generic_string() +
                         " is already there; choose another code");
                return;
            }
        }

        Json data;
        data["id"] = NextId(markers);
        data["marker_name"] = name;
        data["type"] = kind;
        data["target_id"] = online ? code : "";
        data["video_name"] = wantsVideo ? stem : "";
        data["td_name"] = wantsModel ? stem : "";
        data["folder_name"] = stem;
        data["mode"] = online ? "online" : "offline";
        data["offline_code"] = online ? "" : code;
        data["virtual_face"] = "no";
        data["is_camfeed"] = "no";
        // A menu is laid out around its own screen and cards, so it always begins centred at scale
        // 1, whatever placement the request names.
        const Placement placement = menu ? Placement{} : PlacementFrom(*body);
        WriteTransform(data, kind, placement);
        WriteOptions(data, OptionsFrom(*body), placement.scale);
        if (menu) {
            data["video_menu"] = "yes";
        }
        data["get_image_marker_thumbnail"] =
            Json::array({Json{{"image_url", "{{base}}/" + thumb}, {"image_name", stem + ".png"}}});
        data["marker_video_playlist"] = Json::array();
        std::vector<MenuEntry> entries;
        if (wantsVideo) {
            const int id = data["id"].get<int>();
            Json items = Json::array();
            for (std::size_t i = 0; i < videoCount; ++i) {
                // Marker 7 gets the video ids 71, 72 and so on, marker 8 begins at 81. With at
                // most eight videos the ranges never meet. The menu's cards below are given the
                // same ids.
                const int videoId = id * 10 + static_cast<int>(i) + 1;
                items.push_back(Json{{"id", videoId},
                                     {"marker_video_playlist_id", id},
                                     {"weight", choices[i].weight},
                                     {"video_loop", "yes"},
                                     {"get_video_url", "{{base}}/" + PublishedVideo(stem, i)},
                                     {"absolute_url", ""},
                                     {"title", choices[i].title}});
                entries.push_back({choices[i].title, videoId});
            }
            data["marker_video_playlist"].push_back(
                Json{{"id", id}, {"name", kPlaylist}, {"use_random", "no"}, {"video_item", items}});
        }
        data["get_td_url_ios"] = "";
        data["get_td_url_android"] = wantsModel ? "{{base}}/" + bundle : "";
        Json sidecarJson =
            online ? Json{{"width_m", width}} : Json{{"offline_code", code}, {"width_m", width}};

        // The content first, then the record, the sidecar, and the picture last: until the
        // picture is there nothing finds the marker, and then everything it needs is there.
        std::vector<fs::path> written;
        try {
            std::string bytes;
            for (std::size_t i = 0; i < videoCount; ++i) {
                const fs::path video = root / PublishedVideo(stem, i);
                ReadBytes(DraftVideo(*dir, i), bytes);
                WriteAtomically(video, bytes);
                written.push_back(video);
            }
            // The menu's model is built only now, because its cards need the final titles and
            // video ids. The asset's name is the stem, which the record holds as "td_name".
            if (menu) {
                const fs::path temporary = *dir / "publish.lmb";
                BundleWriter::Write(
                    temporary.string(),
                    ModelEntries(VideoMenuGlb(entries, kPlaylist, OptionsFrom(*body).randomize),
                                 true, stem));
                ReadBytes(temporary, bytes);
                fs::remove(temporary, error);
                WriteAtomically(root / bundle, bytes);
                written.push_back(root / bundle);
            } else if (wantsModel) {
                WriteAtomically(root / bundle, PackDraftModel(*dir, state, stem));
                written.push_back(root / bundle);
            }
            ReadBytes(*dir / Text(state, "print"), bytes);
            WriteAtomically(root / thumb, Thumbnail(bytes));
            written.push_back(root / thumb);
            WriteAtomically(record, Dump(Json{{"msg", "success"}, {"marker_data", data}}));
            written.push_back(record);
            WriteAtomically(sidecar, Dump(sidecarJson));
            written.push_back(sidecar);
            WriteAtomically(picture, bytes);
            written.push_back(picture);
        } catch (const std::exception& e) {
            // Backwards, so that the files which make the marker findable go before the content
            // they lead to. The write that failed left nothing under its final name, so `written`
            // names all there is to remove.
            for (auto it = written.rbegin(); it != written.rend(); ++it) {
                fs::remove(*it, error);
            }
            Fail(res, 500, std::string("Nothing was published: ") + e.what());
            return;
        }
        // The draft has served its purpose; a second publication needs a new upload. Failures from
        // here on no longer undo the marker.
        fs::remove_all(*dir, error);
        Record(session.user, "publish", (online ? "online/" : "offline/") + code,
               (web ? "web page " + url : kind) + " \"" + name + "\"");
        Log("manager: " + session.user + " published " + code);
        // Checks the folder again so that the answer already carries the new marker's rating and
        // findings.
        CheckFolder();
        auto published = FindMarker(online ? "online" : "offline", code);
        Send(res, 200, published ? MarkerJson(*published, true) : Json::object());
    }

    // The draft's model packed into a bundle whose one model is named `asset`.
    static std::string PackDraftModel(const fs::path& dir, const Json& state,
                                      const std::string& asset) {
        std::string model;
        // The state says whether the source is the .glb or the .gltf, as both may lie in the draft
        // after two uploads. Only the last part of the name is used for the path.
        const std::string file = state.contains("model") ? Text(state["model"], "file") : "";
        if (!IsPlainText(file, 20) || !ReadBytes(dir / fs::path(file).filename(), model)) {
            throw std::runtime_error("the draft's model is gone; upload it again");
        }
        std::vector<std::pair<std::string, std::string>> companions;
        if (state["model"].contains("files") && state["model"]["files"].is_array()) {
            for (const Json& path : state["model"]["files"]) {
                std::string bytes;
                // The paths were tested at the upload and are tested again here, because they now
                // come from a file and lead to reads below the draft. A lost companion stops the
                // packing; a bundle without it would fail only in the viewer.
                if (!path.is_string() || !IsPlainRelativePathOf(path.get<std::string>()) ||
                    !ReadBytes(dir / "model" / path.get<std::string>(), bytes)) {
                    throw std::runtime_error(
                        "a file of the draft's model is gone; upload it again");
                }
                companions.emplace_back(path.get<std::string>(), bytes);
            }
        }
        // A random name, so two requests that pack the same draft at once do not write over each
        // other's bundle.
        const fs::path temporary = dir / ("pack-" + ManagerAuth::RandomHex(6) + ".lmb");
        BundleWriter::Write(temporary.string(),
                            ModelEntries(model, file == "model.glb", asset, companions));
        std::string bytes;
        ReadBytes(temporary, bytes);
        std::error_code error;
        fs::remove(temporary, error);
        return bytes;
    }

    // The history's thumbnail of a print: at most 256 pixels a side, PNG.
    static std::string Thumbnail(std::string printBytes) {
        const cv::Mat image = cv::imdecode(
            cv::Mat(1, static_cast<int>(printBytes.size()), CV_8UC1, printBytes.data()),
            cv::IMREAD_COLOR);
        if (image.empty()) {
            throw std::runtime_error("the print cannot be read");
        }
        cv::Mat small;
        // The longer side decides: 1024 x 512 shrinks by 0.25 to 256 x 128. The limit of 1.0 below
        // keeps a print smaller than 256 pixels at its size instead of enlarging it.
        const double shrink = 256.0 / std::max(image.cols, image.rows);
        cv::resize(image, small, {}, std::min(1.0, shrink), std::min(1.0, shrink), cv::INTER_AREA);
        std::vector<std::uint8_t> png;
        cv::imencode(".png", small, png);
        return std::string(png.begin(), png.end());
    }

    // --- one marker -----------------------------------------------------------------------

    // A short name part that changes with the bytes, so that a replaced file gets an address of
    // its own and no viewer keeps showing what it cached under the old one.
    static std::string Fresh(const std::string& bytes) { return Sha256Hex(bytes).substr(0, 8); }

    // Changes a marker's fields and, when the request names a draft, replaces its print, videos or
    // model with the draft's. The changes are made on a copy of the record's data and nothing is
    // written until the tests are passed. Mode, code and kind stay as they are, since file names
    // and printed QR codes depend on them.
    void Edit(const httplib::Request& req, httplib::Response& res,
              const ManagerAuth::Session& session) {
        auto body = Body(req, res);
        if (!body) {
            return;
        }
        // A draft whose print, videos or model replace the marker's.
        std::optional<fs::path> draft;
        if (!Text(*body, "draft").empty()) {
            draft = DraftDir(Text(*body, "draft"), res);
            if (!draft) {
                return;
            }
        }
        // Held from reading the marker to the last write, so the version compared below is still
        // the one on the disk when the record is replaced.
        std::lock_guard lock(changeMutex);
        FolderLock folderLock(Manage() / "lock");
        const std::vector<Marker> markers = Markers();
        std::optional<Marker> marker;
        for (const Marker& m : markers) {
            if (m.code == req.matches[2].str() && m.online == (req.matches[1] == "online")) {
                marker = m;
            }
        }
        if (!marker) {
            Fail(res, 404, "No such marker");
            return;
        }
        const std::string kind = Text(marker->data, "type");
        const std::string name = Text(*body, "name");
        const double width = Number(*body, "width_m", marker->WidthMetres());
        if (!IsPlainText(name, 80)) {
            Fail(res, 422, "The name must be 1 to 80 characters without control characters");
            return;
        }
        if (!(width >= 0.02 && width <= 10.0)) {
            Fail(res, 422, "The printed width must be 0.02 to 10 metres");
            return;
        }
        const Json draftState = draft ? DraftState(*draft) : Json::object();
        // Each part is replaced only if the draft holds one, so a draft with just a print leaves
        // videos and model untouched.
        const bool newPrint = draft && !Text(draftState, "print").empty();
        const std::size_t newVideos = draft ? DraftVideoCount(*draft) : 0;
        const bool newModel = draft && draftState.contains("model");
        Json data = marker->data;
        data["marker_name"] = name;
        // Taken from the record, not from the request: whether a marker is a menu was settled when
        // it was published.
        const bool menu = ReadOptions(data).menu;
        const bool hasVideo = kind != "3dmodel";
        const bool ownModel = (kind == "3dmodel" || kind == "3dmodel_video") && !menu;
        if (newVideos > 0 && !hasVideo) {
            Fail(res, 422, "This marker shows no video; its videos cannot be replaced");
            return;
        }
        if (newModel && !ownModel) {
            Fail(res, 422, "This marker's model is made by the manager; it cannot be replaced");
            return;
        }
        if (newPrint && Number(draftState, "rating", 0) < 1) {
            Fail(res, 422,
                 "The new print is rated 0 for tracking (" + Text(draftState, "reason") +
                     "); the viewer would never find it");
            return;
        }
        if (newVideos > 0 && menu && newVideos < 2) {
            Fail(res, 422, "A video choice menu needs at least two videos");
            return;
        }
        // A menu keeps its stored placement. For the other kinds the request's placement is
        // written in full, so one that is absent moves the content back to the centre.
        const Placement placement = menu ? ReadTransform(data, kind) : PlacementFrom(*body);
        WriteTransform(data, kind, placement);
        WriteOptions(data, OptionsFrom(*body), placement.scale);
        // The videos' weights (and, without a menu whose cards show them, their titles); for
        // new videos, theirs.
        const std::size_t videoCount = newVideos > 0 ? newVideos : VideoChoicesOf(data).size();
        std::vector<VideoChoice> choices;
        // When the menu's videos are new, the strict title test is put off: passing false lets an
        // empty title become "Video 1", and the loop below then tests the titles that result.
        if ((body->contains("videos") || newVideos > 0) &&
            !VideoChoicesFrom(*body, videoCount, menu && newVideos == 0, choices, res)) {
            return;
        }
        if (menu && newVideos > 0) {
            for (const VideoChoice& c : choices) {
                if (!IsMenuTitle(c.title)) {
                    Fail(res, 422,
                         "A menu card's title must be 1 to 24 letters, digits, spaces or "
                         "punctuation (A to Z)");
                    return;
                }
            }
        }
        // The videos stay, so only their weights change, entry by entry. A menu's titles are part
        // of its packed model and would no longer match the cards if the record alone changed.
        if (newVideos == 0) {
            for (std::size_t i = 0; i < choices.size(); ++i) {
                Json& item = data["marker_video_playlist"][0]["video_item"][i];
                item["weight"] = choices[i].weight;
                if (!menu) {
                    item["title"] = choices[i].title;
                }
            }
        }
        const Json stored = EditableFields(marker->data, marker->WidthMetres());
        Json yours = EditableFields(data, width);
        // The changed copy still lists the old videos, as their replacements are written later;
        // the comparison needs the titles and weights that will be stored.
        if (newVideos > 0) {
            yours["videos"] = Json::array();
            for (const VideoChoice& c : choices) {
                yours["videos"].push_back(Json{{"title", c.title}, {"weight", c.weight}});
            }
        }
        Json differences = Json::array();
        Differences(stored, yours, "", differences);
        // The page sends the version it was showing. On a mismatch nothing is written, and the
        // answer carries both sets of fields, with the places where they differ, and the current
        // version for another try.
        if (Text(*body, "version") != marker->Version()) {
            Send(res, 409,
                 Json{{"error", "Someone changed this marker after you opened it; your edit was "
                                "not saved. Compare and edit again."},
                      {"version", marker->Version()},
                      {"stored", stored},
                      {"yours", yours},
                      {"differences", differences}});
            return;
        }
        // Parsed again from the stored text so that keys beside "marker_data" survive the edit;
        // only that one entry is replaced.
        Json answer = Json::parse(marker->recordText, nullptr, false);
        if (!answer.is_object()) {
            Fail(res, 422, "The stored record is not JSON; fix it by hand first");
            return;
        }
        if (newVideos > 0) {
            for (std::size_t i = 0; i < newVideos; ++i) {
                for (const ContentFinding& f :
                     CheckDraft(*draft, menu ? "video_alpha" : kind, DraftVideo(*draft, i))) {
                    if (f.level == ContentFinding::Level::Error) {
                        Fail(res, 422,
                             "The new video " + std::to_string(i + 1) +
                                 " is refused: " + f.message);
                        return;
                    }
                }
            }
        }
        // Files continue under the folder name the record was published with. A record written by
        // hand may lack it or hold something unfit for a file name, and then the code is used as
        // Publish would.
        const std::string stem =
            Text(data, "folder_name").empty() || !IsMarkerCode(Text(data, "folder_name"))
                ? (marker->online ? marker->code : Lower(marker->code))
                : Text(data, "folder_name");
        // The new files first, under names of their own; then the record, which switches the
        // marker to them at once; then the sidecar and the print; last the old files no record
        // names any more. A failure before the record leaves the marker as it was.
        std::vector<fs::path> written;
        std::vector<std::string> replaced;
        fs::path picture = marker->picture;
        // Up to the record's own write, the last step of this block, clients still read the old
        // record, whose files have not been touched.
        try {
            std::string bytes;
            if (newVideos > 0) {
                // The first playlist takes the new videos and keeps its name, id and the ids of
                // its videos (a model's tap actions may name them); other playlists stay.
                Json& lists = data["marker_video_playlist"];
                if (!lists.is_array()) {
                    lists = Json::array();
                }
                if (lists.empty() || !lists[0].is_object()) {
                    lists = Json::array({Json::object()});
                }
                Json first = lists[0];
                const Json old = first.contains("video_item") && first["video_item"].is_array()
                                     ? first["video_item"]
                                     : Json::array();
                // The playlist's own id comes first, the marker's id where the playlist has none.
                const int id = first.contains("id") ? static_cast<int>(Number(first, "id", 0))
                                                    : static_cast<int>(Number(data, "id", 0));
                Json items = Json::array();
                std::vector<MenuEntry> entries;
                for (std::size_t i = 0; i < newVideos; ++i) {
                    ReadBytes(DraftVideo(*draft, i), bytes);
                    // With the stem "poster" a first video may become
                    // files/videos/poster-1a2b3c4d.mp4 and a second one
                    // files/videos/poster-9f8e7d6c_2.mp4. The number also keeps two videos with
                    // the same bytes apart, whose hashes are equal.
                    const std::string file = "files/videos/" + stem + "-" + Fresh(bytes) +
                                             (i == 0 ? "" : "_" + std::to_string(i + 1)) + ".mp4";
                    WriteAtomically(root / file, bytes);
                    written.push_back(root / file);
                    // A place that had a video keeps that video's id, a further one gets a new id
                    // by Publish's rule. If playlist 7 held 71 and 72 and three videos come in,
                    // they are 71, 72 and 73.
                    const int videoId =
                        i < old.size() && old[i].is_object() && old[i].contains("id")
                            ? static_cast<int>(Number(old[i], "id", 0))
                            : id * 10 + static_cast<int>(i) + 1;
                    items.push_back(Json{{"id", videoId},
                                         {"marker_video_playlist_id", id},
                                         {"weight", choices[i].weight},
                                         {"video_loop", "yes"},
                                         {"get_video_url", "{{base}}/" + file},
                                         {"absolute_url", ""},
                                         {"title", choices[i].title}});
                    entries.push_back({choices[i].title, videoId});
                }
                const std::string setName =
                    Text(first, "name").empty() ? kPlaylist : Text(first, "name");
                first["id"] = id;
                first["name"] = setName;
                if (!first.contains("use_random")) {
                    first["use_random"] = "no";
                }
                first["video_item"] = items;
                lists[0] = first;
                replaced.push_back(newVideos == 1 ? "the video"
                                                  : std::to_string(newVideos) + " videos");
                // The cards name titles and video ids, so new videos need a newly built menu
                // model. It keeps the asset name in "td_name" and takes the playlist's present
                // name.
                if (menu) {
                    const fs::path temporary = *draft / "menu.lmb";
                    const std::string asset = Text(data, "td_name");
                    BundleWriter::Write(
                        temporary.string(),
                        ModelEntries(VideoMenuGlb(entries, setName, ReadOptions(data).randomize),
                                     true, asset));
                    ReadBytes(temporary, bytes);
                    std::error_code error;
                    fs::remove(temporary, error);
                    const std::string file =
                        "files/bundles/" + stem + "-" + Fresh(bytes) + "_Android.lmb";
                    WriteAtomically(root / file, bytes);
                    written.push_back(root / file);
                    data["get_td_url_android"] = "{{base}}/" + file;
                }
            }
            if (newModel) {
                // Packed under the asset name the record already holds, so "td_name" need not
                // change along with the address.
                bytes = PackDraftModel(*draft, draftState, Text(data, "td_name"));
                const std::string file =
                    "files/bundles/" + stem + "-" + Fresh(bytes) + "_Android.lmb";
                WriteAtomically(root / file, bytes);
                written.push_back(root / file);
                data["get_td_url_android"] = "{{base}}/" + file;
                replaced.push_back("the model");
            }
            std::string printBytes;
            if (newPrint) {
                ReadBytes(*draft / Text(draftState, "print"), printBytes);
                const std::string thumb = "files/thumbs/" + stem + "-" + Fresh(printBytes) + ".png";
                WriteAtomically(root / thumb, Thumbnail(printBytes));
                written.push_back(root / thumb);
                data["get_image_marker_thumbnail"] = Json::array(
                    {Json{{"image_url", "{{base}}/" + thumb}, {"image_name", stem + ".png"}}});
                replaced.push_back("the print");
                if (picture.empty()) {
                    picture = root / (marker->online ? "cloud" : "targets") / (stem + ".png");
                }
                // The new print may be of the other format, so the extension follows it while the
                // stem stays: targets/a1.png becomes targets/a1.jpg. A different file already of
                // that name stops the edit before the record is written.
                picture.replace_extension(fs::path(Text(draftState, "print")).extension());
                if (picture != marker->picture && fs::exists(picture)) {
                    throw std::runtime_error(fs::relative(picture, root).generic_string() +
                                             " is already there");
                }
            }
            answer["marker_data"] = data;
            WriteAtomically(marker->record, Dump(answer));
        } catch (const std::exception& e) {
            std::error_code error;
            // The record was not replaced, so nothing refers to the new files and they can go.
            for (const fs::path& path : written) {
                fs::remove(path, error);
            }
            Fail(res, 500, std::string("Nothing was changed: ") + e.what());
            return;
        }
        try {
            Json side = marker->sidecarJson;
            side["width_m"] = width;
            if (!marker->online) {
                side["offline_code"] = marker->code;
            }
            const fs::path sidecar = marker->sidecar.empty()
                                         ? fs::path(picture).replace_extension(".json")
                                         : marker->sidecar;
            if (!sidecar.empty()) {
                WriteAtomically(sidecar, Dump(side));
            }
            // The print comes after the record, the reverse of its content. The feature picture
            // drawn from the old print no longer fits and is removed, as is the old print itself
            // when the new one has another extension.
            if (newPrint) {
                std::string printBytes;
                ReadBytes(*draft / Text(draftState, "print"), printBytes);
                WriteAtomically(picture, printBytes);
                std::error_code error;
                if (!marker->picture.empty()) {
                    fs::remove(FeaturePreviewPath(marker->picture.string()), error);
                    if (picture != marker->picture) {
                        fs::remove(marker->picture, error);
                    }
                }
            }
        } catch (const std::exception& e) {
            Fail(res, 500, std::string("The record was saved, but: ") + e.what());
            return;
        }
        // The old files no record names any more.
        if (!replaced.empty()) {
            std::set<std::string> named;
            // The folder is read again now that the record is saved, so `named` holds the new
            // addresses. A file goes only if this marker named it before and no marker names it
            // now; one shared with another marker stays.
            for (const Marker& m : Markers()) {
                for (const std::string& f : m.Files()) {
                    named.insert(f);
                }
            }
            std::error_code error;
            for (const std::string& f : marker->Files()) {
                if (!named.count(f) && IsPlainRelativePathOf(f)) {
                    fs::remove(root / f, error);
                }
            }
            fs::remove_all(*draft, error);
        }
        // Builds one line for the log, such as "replaced the model, the print, width_m 0.2 ->
        // 0.3". It is written after the files, so the log tells of changes that took place.
        std::string detail;
        for (const std::string& r : replaced) {
            detail += (detail.empty() ? "replaced " : ", ") + r;
        }
        for (const Json& d : differences) {
            detail += (detail.empty() ? "" : ", ") + d["field"].get<std::string>() + " " +
                      d["stored"].dump() + " -> " + d["yours"].dump();
        }
        Record(session.user, "edit", marker->Key(), detail.empty() ? "no change" : detail);
        auto edited = FindMarker(req.matches[1], req.matches[2]);
        CheckFolder();
        Send(res, 200, edited ? MarkerJson(*edited, true) : Json::object());
    }

    // Removes the marker's record, print and files after the same version test as an edit, so no
    // one deletes a marker that has changed since they looked at it. Unlike an edit it keeps
    // nothing to go back to.
    void Delete(const httplib::Request& req, httplib::Response& res,
                const ManagerAuth::Session& session) {
        auto body = Body(req, res);
        if (!body) {
            return;
        }
        std::lock_guard lock(changeMutex);
        FolderLock folderLock(Manage() / "lock");
        const std::vector<Marker> markers = Markers();
        // Points into `markers`, which is not changed afterwards; the loop below tells the marker
        // from the others by this address.
        const Marker* marker = nullptr;
        for (const Marker& m : markers) {
            if (m.code == req.matches[2].str() && m.online == (req.matches[1] == "online")) {
                marker = &m;
            }
        }
        if (!marker) {
            Fail(res, 404, "No such marker");
            return;
        }
        if (Text(*body, "version") != marker->Version()) {
            Send(res, 409,
                 Json{{"error", "Someone changed this marker after you opened it; it was not "
                                "deleted. Look at it again first."},
                      {"version", marker->Version()},
                      {"stored", EditableFields(marker->data, marker->WidthMetres())}});
            return;
        }
        // Files another record names stay.
        std::set<std::string> shared;
        // Collected before anything is removed. Two records may name the same video, and deleting
        // one marker must not take it from the other.
        for (const Marker& m : markers) {
            if (&m != marker) {
                for (const std::string& f : m.Files()) {
                    shared.insert(f);
                }
            }
        }
        std::error_code error;
        // The picture first: from then on nothing finds the marker.
        if (!marker->picture.empty()) {
            fs::remove(marker->picture, error);
            fs::remove(FeaturePreviewPath(marker->picture.string()), error);
            fs::remove(marker->sidecar, error);
        }
        fs::remove(marker->record, error);
        // Content goes last, when neither the picture nor the record leads to it any more. A file
        // that cannot be removed is passed over; the remaining ones are still tried.
        for (const std::string& f : marker->Files()) {
            if (!shared.count(f) && IsPlainRelativePathOf(f)) {
                fs::remove(root / f, error);
            }
        }
        Record(session.user, "delete", marker->Key(),
               "\"" + Text(marker->data, "marker_name") + "\"");
        Send(res, 200, Json{{"deleted", marker->Key()}});
    }

    // Looks at each part of the path, so "a/../b" is refused while a name such as "a..b" passes.
    // An empty path is refused as well: joined to the root it would name the content folder
    // itself.
    static bool IsPlainRelativePathOf(const std::string& relative) {
        if (relative.empty() || relative[0] == '/') {
            return false;
        }
        for (const auto& part : fs::path(relative)) {
            if (part == ".." || part == ".") {
                return false;
            }
        }
        return true;
    }

    void Print(const httplib::Request& req, httplib::Response& res) {
        auto marker = FindMarker(req.matches[1], req.matches[2]);
        std::string bytes;
        if (!marker || marker->picture.empty() || !ReadBytes(marker->picture, bytes)) {
            Fail(res, 404, "No such print");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        // The type is told by the picture's first bytes, so a print whose extension does not match
        // its content is still served correctly.
        res.set_content(bytes, StartsWith(bytes, "\x89PNG") ? "image/png" : "image/jpeg");
    }

    // Drawn anew for each request from the marker's present name, width and print, so a sheet
    // never lags behind an edit. The sheet needs the printed width to bring the print to its real
    // size.
    void Sheet(const httplib::Request& req, httplib::Response& res) {
        auto marker = FindMarker(req.matches[1], req.matches[2]);
        if (!marker || marker->picture.empty()) {
            Fail(res, 404, "No such print");
            return;
        }
        const bool pdf = req.matches[3] == "pdf";
        const cv::Mat print = cv::imread(marker->picture.string(), cv::IMREAD_COLOR);
        const MarkerSheetText text{Text(marker->data, "marker_name"), marker->code, marker->online,
                                   marker->WidthMetres()};
        const auto sheet = pdf ? MarkerSheetPdf(print, text) : MarkerSheetPng(print, text);
        if (sheet.empty()) {
            Fail(res, 500, "The sheet cannot be made");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        // The code needs no quoting here, since the route admits only letters, digits, '-' and
        // '_'.
        res.set_header("Content-Disposition", "inline; filename=\"" + marker->code + "-sheet." +
                                                  (pdf ? "pdf" : "png") + "\"");
        res.set_content(std::string(sheet.begin(), sheet.end()),
                        pdf ? "application/pdf" : "image/png");
    }

    // At most 100 entries. The optional "marker" parameter is handed to the storage; it has the
    // form of Key, such as "offline/A1", because that is what Record stores.
    void Changes(const httplib::Request& req, httplib::Response& res) {
        Json list = Json::array();
        try {
            for (const ManagerChange& c : storage->Changes(req.get_param_value("marker"), 100)) {
                list.push_back(Json{{"at", c.at},
                                    {"who", c.who},
                                    {"action", c.action},
                                    {"marker", c.marker},
                                    {"detail", c.detail}});
            }
        } catch (const StorageError& e) {
            Fail(res, 500, std::string("The changes cannot be read: ") + e.what());
            return;
        }
        Send(res, 200, Json{{"changes", list}});
    }

    // --- routes ---------------------------------------------------------------------------

    static void Page(httplib::Response& res, const ManagerPage& page) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        // The policy lets the page load scripts and styles only from this server, so inline ones
        // in the HTML would not run. Pictures may also come from data: and blob: addresses, which
        // a preview made in the browser uses.
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; "
                       "script-src 'self'; frame-ancestors 'none'");
        res.set_content(std::string(page.text, page.size), page.type);
    }

    // Registers the handlers once. Each handler that works with the folder asks Session first, and
    // passes true when it changes something; a new route has to do the same. The captured groups
    // arrive as matches[1] and [2] for mode and code, and [3] for the sheet's format.
    void Route(httplib::Server& s) {
        using Req = const httplib::Request&;
        using Res = httplib::Response&;
        auto index = [](Req, Res res) { Page(res, ManagerPageFile("index.html")); };
        s.Get("/manage", index);
        s.Get("/manage/", index);
        s.Get("/manage/static/(manage\\.js|manage\\.css)",
              [](Req req, Res res) { Page(res, ManagerPageFile(req.matches[1])); });
        // With sign-in off the page still loads, and the one route it asks first answers 503 with
        // the way to turn the manager on. The other routes are not registered at all, so nothing
        // can be changed.
        if (!enabled) {
            s.Get("/manage/api/session", [](Req, Res res) {
                Send(res, 503,
                     Json{{"off", true},
                          {"error",
                           std::string("Start lumora-backend with --manager-password-file FILE, "
                                       "or set ") +
                               kPasswordFileVariable +
                               " to that file's path; each line of the file is NAME:PASSWORD."}});
            });
            return;
        }
        s.Post("/manage/api/signin", [this](Req req, Res res) { SignIn(req, res); });
        s.Get("/manage/api/session", [this](Req req, Res res) {
            if (auto session = Session(req, res, false)) {
                Send(res, 200, Json{{"user", session->user}, {"csrf", session->csrf}});
            }
        });
        s.Post("/manage/api/signout", [this](Req req, Res res) {
            if (Session(req, res, true)) {
                auth.SignOut(CookieValue(req, kCookie));
                // The browser drops a cookie only when name and path equal those it was set with,
                // so the path here has to match SignIn's.
                res.set_header("Set-Cookie", std::string(kCookie) +
                                                 "=; Path=/manage; HttpOnly; SameSite=Strict; "
                                                 "Max-Age=0");
                Send(res, 200, Json{{"signed_out", true}});
            }
        });
        s.Get("/manage/api/markers", [this](Req req, Res res) {
            if (Session(req, res, false)) {
                List(res);
            }
        });
        s.Get("/manage/api/changes", [this](Req req, Res res) {
            if (Session(req, res, false)) {
                Changes(req, res);
            }
        });
        // The same characters and length as IsMarkerCode, so the code can be used in file names
        // and in a regular address. Change the two together.
        const std::string marker = "/manage/api/markers/(offline|online)/([A-Za-z0-9_-]{1,40})";
        s.Get(marker + "/print", [this](Req req, Res res) {
            if (Session(req, res, false)) {
                Print(req, res);
            }
        });
        s.Get(marker + "/sheet\\.(png|pdf)", [this](Req req, Res res) {
            if (Session(req, res, false)) {
                Sheet(req, res);
            }
        });
        s.Post(marker + "/edit", [this](Req req, Res res) {
            if (auto session = Session(req, res, true)) {
                Edit(req, res, *session);
            }
        });
        s.Post(marker + "/delete", [this](Req req, Res res) {
            if (auto session = Session(req, res, true)) {
                Delete(req, res, *session);
            }
        });
        s.Post("/manage/api/upload/print", [this](Req req, Res res) {
            if (Session(req, res, true)) {
                UploadPrint(req, res);
            }
        });
        s.Post("/manage/api/upload/video", [this](Req req, Res res) {
            if (Session(req, res, true)) {
                UploadVideo(req, res);
            }
        });
        s.Post("/manage/api/upload/model", [this](Req req, Res res) {
            if (Session(req, res, true)) {
                UploadModel(req, res);
            }
        });
        s.Get("/manage/api/drafts/([0-9a-f]{32})/(print|features|frame|model)",
              [this](Req req, Res res) {
                  if (Session(req, res, false)) {
                      DraftFile(req, res);
                  }
              });
        s.Post("/manage/api/drafts", [this](Req req, Res res) {
            if (Session(req, res, true)) {
                Send(res, 200, Json{{"draft", NewDraft().filename().string()}});
            }
        });
        // The digit's range follows kMaxVideos: eight videos have the indices 0 to 7.
        s.Post("/manage/api/drafts/([0-9a-f]{32})/videos/([0-7])/remove", [this](Req req, Res res) {
            if (Session(req, res, true)) {
                RemoveVideo(req, res);
            }
        });
        s.Post("/manage/api/publish", [this](Req req, Res res) {
            if (auto session = Session(req, res, true)) {
                Publish(req, res, *session);
            }
        });
    }
};

ContentManager::ContentManager(ContentManagerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

ContentManager::~ContentManager() = default;

// False stops the program with the text in `error`. That happens only when a password file was
// named and could not be loaded; without a file the manager counts as loaded but switched off.
bool ContentManager::Load(std::string& error) {
    std::error_code ignored;
    impl_->root = fs::canonical(impl_->options.contentDir, ignored);
    if (impl_->options.passwordFile.empty()) {
        impl_->enabled = false;
        return true;
    }
    impl_->enabled = impl_->auth.Load(impl_->options.passwordFile, error);
    return impl_->enabled;
}

bool ContentManager::enabled() const {
    return impl_->enabled;
}

// The paths must equal those in Route. The server needs the limits when it is set up, before any
// manager exists for it, hence a static method.
std::vector<std::pair<std::string, std::size_t>> ContentManager::UploadLimits() {
    return {{"/manage/api/upload/print", kMaxPrintBytes},
            {"/manage/api/upload/video", kMaxVideoBytes},
            {"/manage/api/upload/model", kMaxModelBytes}};
}

// Call it after Load, because Route looks at `enabled` once and registers accordingly. The
// handlers keep a pointer to the implementation, so this object and the storage must outlive the
// server.
void ContentManager::Register(httplib::Server& server, Storage& storage) {
    impl_->storage = &storage;
    impl_->Route(server);
}

} // namespace lumora::tools
