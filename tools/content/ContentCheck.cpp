/*
 * Checks a folder of app content without starting the app and returns findings graded as note,
 * warning or error. CheckContent builds one Checker and runs it once: the version file is read
 * first, then target pictures and marker records are gathered into maps and sets keyed by file
 * stem, and only then are the two sides matched and the pictures rated. Records go through the
 * app's own parsing, bundle and player code, so a failure there becomes a finding. Paths are
 * tested against the resolved root before they are opened, because links leading out of the folder
 * are not followed. The report's counts decide the exit status, and each finding can be written as
 * one JSON line.
 */
#include "ContentCheck.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "content/BundleContentKinds.h"
#include "data/MarkerData.h"
#include "data/MarkerVideoSetData.h"
#include "data/ObjectParser.h"
#include "platform/ar/vision/TargetDatabase.h"
#include "platform/ar/vision/TargetRating.h"
#include "platform/bundle/ContentBundle.h"
#include "platform/bundle/ModelData.h"
#include "platform/bundle/ModelSummary.h"
#include "platform/engine/Clock.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Runtime.h"
#include "platform/json/Json.h"
#include "platform/video/FFmpegMediaPlayer.h"

namespace lumora::tools {
namespace {

namespace fs = std::filesystem;
using Level = ContentFinding::Level;

// What `{{base}}` stands for while the records are read; the backend puts its own address there.
constexpr const char* kBase = "http://content.check";
// The only values of "type" that pass, compared exactly, case included. CheckRecord repeats the
// list in its message and picks from the same names whether a video or a bundle is required, so a
// new type has to be added in those places too.
const char* const kContentTypes[] = {"video_mp4", "video_alpha", "3dmodel", "3dmodel_video"};

// Binary mode keeps the bytes as they are on disk. False means the file could not be opened, and
// text is then left as it was; an empty file gives true and an empty text.
bool ReadText(const fs::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty: it would match at each position
// and the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += (out.empty() ? "" : ", ") + item;
    }
    return out;
}

// Units are powers of 1024: 1536 gives "1.5 KB" and 1023 gives "1023 bytes". The unit is chosen
// before rounding, so 1048575, one byte short of a megabyte, prints as "1024.0 KB".
std::string Bytes(std::uintmax_t bytes) {
    char text[32];
    if (bytes >= 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024.0));
    } else if (bytes >= 1024) {
        std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%ju bytes", bytes);
    }
    return text;
}

char Lower(char c) {
    // tolower is defined only for unsigned char values and EOF, so a plain char with a negative
    // value, such as a byte of a UTF-8 letter, has to be cast first.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Edit distance, for telling a misspelt key from an unrelated one.
std::size_t Distance(const std::string& a, const std::string& b) {
    // One row of the edit table is enough. After round i, row[j] is the number of edits that turn
    // the first i characters of a into the first j of b. The starting row is the cost of inserting
    // j characters into an empty text.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is needed twice: now as the cost of deleting a character, and in the
            // next column as the diagonal. It must be saved before it is overwritten. Letter case
            // costs nothing, and two swapped letters cost 2, as in "tpye" against "type".
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The keys the record code looked up in one object, and which of them were there.
struct Lookups {
    // A key found in neither set was never asked for, which is how ReportFields recognises an
    // ignored field.
    std::set<std::string> present;
    std::set<std::string> missing;
};

// Every object of a record with where it sits, e.g. marker_data.marker_video_playlist[0].
void CollectObjects(const JsonValue& value, const std::string& path,
                    std::vector<std::pair<std::string, const JsonValue*>>& out) {
    // The object itself is listed before its children, so findings come out from the outside in.
    // Arrays add only an index to the path, and plain values add nothing.
    if (value.is_object()) {
        out.emplace_back(path, &value);
        for (const auto& [key, child] : value.items()) {
            CollectObjects(child, path.empty() ? key : path + "." + key, out);
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            CollectObjects(value[i], path + "[" + std::to_string(i) + "]", out);
        }
    }
}

// Holds the state of one check. Run moves the report out at its end, so an instance serves for a
// single run.
class Checker {
public:
    Checker(const std::string& dir, const ContentCheckOptions& options)
        : root_(dir), options_(options) {}

    // The order matters. The real root must be known before any link test, CheckLinks needs both
    // target maps and both record sets filled, and RateFolder takes file names from the maps and
    // leaves out what was already skipped. Only a root that is no folder ends the run early; other
    // problems are added to the report and the run goes on.
    ContentCheckReport Run() {
        std::error_code error;
        if (!fs::is_directory(root_, error)) {
            Add(Level::Error, ".", "not a folder");
            return std::move(report_);
        }
        realRoot_ = fs::canonical(root_, error);
        if (!options_.previewFolder.empty()) {
            // The previews folder need not exist yet, so it is resolved with weakly_canonical,
            // which accepts a missing tail. A folder that cannot be resolved is refused like one
            // inside the root. Clearing the option is what switches the previews off, as
            // RateFolder tests it for each picture.
            const fs::path previews = fs::weakly_canonical(options_.previewFolder, error);
            if (error || InsideRoot(previews)) {
                Add(Level::Error, ".",
                    "the previews folder " + options_.previewFolder +
                        " lies inside the checked folder: a check writes nothing there, so no "
                        "previews are written");
                options_.previewFolder.clear();
            }
        }
        CheckVersion();
        ReadTargets("targets", packaged_);
        ReadTargets("cloud", cloud_);
        CheckRecords("markers/offline", false);
        CheckRecords("markers/online", true);
        CheckLinks();
        RateFolder("targets");
        RateFolder("cloud");
        return std::move(report_);
    }

private:
    struct Target {
        // Path relative to the root, as the findings name it.
        std::string file;
        std::string offlineCode; // empty: not linked to a record
    };

    void Add(Level level, const std::string& file, const std::string& message) {
        report_.findings.push_back({level, file, message});
    }

    std::string Relative(const fs::path& path) const {
        // Lexical: a link is named where it sits, not where it leads.
        return path.lexically_relative(root_).generic_string();
    }

    // Missing folders yield an empty list and no finding, because the iterator is built with an
    // error code and is then already at its end. The extension is compared with its case. Sorting
    // makes the order of the findings independent of the order in which the file system lists its
    // entries.
    std::vector<fs::path> FilesIn(const std::string& folder, const std::string& extension) {
        std::vector<fs::path> files;
        std::error_code error;
        if (SkippedLink(root_ / folder)) {
            return files;
        }
        for (const auto& entry : fs::directory_iterator(root_ / folder, error)) {
            if (entry.path().extension() == extension && !SkippedLink(entry.path()) &&
                entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // Whether path (resolved) lies in the checked folder.
    bool InsideRoot(const fs::path& resolved) const {
        // Paths are compared component by component, not as text, so a root /data/set does not
        // contain /data/set2. The root is inside itself.
        const auto inside =
            std::mismatch(realRoot_.begin(), realRoot_.end(), resolved.begin(), resolved.end());
        return inside.first == realRoot_.end();
    }

    // A link that leads out of the checked folder (or nowhere) is never followed: true, with a
    // finding naming the entry and where it leads, once per entry.
    // A folder of the path that is a link out counts the same.
    bool SkippedLink(const fs::path& path) {
        std::error_code error;
        const bool link = fs::is_symlink(path, error);
        // A path whose last part does not exist still resolves, so an absent sidecar inside the
        // root is not taken for a link out. CheckVersion and CheckRecord rely on other tests for
        // absent files.
        const fs::path resolved = fs::weakly_canonical(path, error);
        // An entry that is a link must also lead to something that exists, while for a plain path
        // being inside the root is enough. When the path cannot be resolved, the entry is skipped.
        if (!error && InsideRoot(resolved) && (!link || fs::exists(resolved, error))) {
            return false;
        }
        // The set makes the finding appear once although several methods ask about the same entry.
        // RateFolder also looks into it.
        if (skipped_.insert(path.string()).second) {
            const std::string leads = link ? "a link to " + fs::read_symlink(path, error).string()
                                           : "reached through a link, at " + resolved.string();
            Add(Level::Warning, Relative(path),
                "skipped: " + leads +
                    ", outside the checked folder; a check does not follow links out of it");
        }
        return true;
    }

    void CheckVersion() {
        std::string text;
        if (!ReadText(root_ / "version.json", text)) {
            Add(Level::Error, "version.json", "missing: the app's version check gets no answer");
            return;
        }
        // The tests run as a chain, so at most one finding comes out: a bad "version" hides a bad
        // "status", and the version is noted only when both pass.
        try {
            const JsonDictionary answer = Json::ParseObject(text);
            const auto version = answer.find("version");
            const auto status = answer.find("status");
            if (version == answer.end() ||
                !(version->second.is_number_integer() || version->second.is_string())) {
                Add(Level::Error, "version.json", "\"version\" must be a whole number");
            } else if (status == answer.end() || !status->second.is_string()) {
                Add(Level::Error, "version.json", "\"status\" must be a text");
            } else {
                Add(Level::Note, "version.json", "version " + Json::Write(version->second));
            }
        } catch (const JsonException& e) {
            Add(Level::Error, "version.json", std::string("not a JSON object: ") + e.what());
        }
    }

    // Fills the map with one entry per picture, keyed by the file name without its extension. An
    // absent folder leaves the map empty without a finding, since neither kind of target is
    // required.
    void ReadTargets(const std::string& folder, std::map<std::string, Target>& out) {
        std::error_code error;
        if (!fs::is_directory(root_ / folder, error) || SkippedLink(root_ / folder)) {
            return;
        }
        for (const auto& entry : fs::directory_iterator(root_ / folder, error)) {
            const fs::path& path = entry.path();
            std::string ext = path.extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
            // The name and extension tests come before the link test because SkippedLink adds a
            // finding: a link out of the folder is reported here only when it would have counted
            // as a target picture. Upper case extensions such as .PNG pass, as they were lowered
            // above.
            if (IsFeaturePreview(path.filename().string()) ||
                (ext != ".png" && ext != ".jpg" && ext != ".jpeg") || SkippedLink(path) ||
                !entry.is_regular_file()) {
                continue;
            }
            Target target;
            target.file = Relative(path);
            fs::path sidecar = path;
            sidecar.replace_extension(".json");
            std::string text;
            // The link test must come first so that a sidecar outside the folder is never opened.
            // An absent sidecar is no finding at this point; the target just keeps an empty
            // offline code, which CheckLinks notes for packaged pictures.
            if (!SkippedLink(sidecar) && ReadText(sidecar, text)) {
                try {
                    const JsonDictionary description = Json::ParseObject(text);
                    if (auto code = description.find("offline_code"); code != description.end()) {
                        if (code->second.is_string()) {
                            target.offlineCode = code->second.get<std::string>();
                        } else {
                            Add(Level::Error, Relative(sidecar),
                                "\"offline_code\" must be a text; the target links to no record");
                        }
                    }
                    // Only the offline code is used by this check. The other two names are listed
                    // so that they do not raise the warning.
                    for (const auto& [key, value] : description) {
                        if (key != "offline_code" && key != "width_m" && key != "virtual_buttons") {
                            Add(Level::Warning, Relative(sidecar),
                                "\"" + key +
                                    "\" is not a sidecar field (offline_code, width_m, "
                                    "virtual_buttons); it is ignored");
                        }
                    }
                } catch (const JsonException& e) {
                    Add(Level::Error, Relative(sidecar),
                        std::string("not a JSON object: ") + e.what());
                }
            }
            // Stored even when the sidecar is broken, so the picture is still matched and rated.
            // For cloud pictures the key is what CheckLinks compares with the names of the online
            // records.
            out[path.stem().string()] = target;
        }
    }

    void CheckRecords(const std::string& folder, bool online) {
        for (const fs::path& path : FilesIn(folder, ".json")) {
            // The file name is taken as the record's id and is registered before the record is
            // read. A record that cannot be parsed therefore still counts as present in
            // CheckLinks, and its error is not followed by a second one about a missing record.
            const std::string id = path.stem().string();
            (online ? onlineRecords_ : offlineRecords_).insert(id);
            CheckRecord(path, id, online);
        }
    }

    // Goes from the outside in: JSON, then the app's record code, then fields, then the files the
    // record points to. Text that is no JSON object, a record the app cannot build and a missing
    // marker_data each end the check of this record; later findings do not stop it.
    void CheckRecord(const fs::path& path, const std::string& id, bool online) {
        const std::string file = Relative(path);
        std::string text;
        ReadText(path, text);
        JsonDictionary answer;
        try {
            answer = Json::ParseObject(ReplaceAll(text, "{{base}}", kBase));
        } catch (const JsonException& e) {
            Add(Level::Error, file, std::string("not a JSON object: ") + e.what());
            return;
        }
        // The app's own record code reads it; every key it looks up is seen on the way.
        std::map<std::string, Lookups> lookups;
        // The observer is shared by the whole program and holds a reference to a local map, so it
        // has to be taken off on each way out of the construction below, before this method
        // returns.
        ObjectParser::lookupObserver = [&lookups](const JsonDictionary& dict,
                                                  const std::string& key, bool present) {
            // Objects are told apart by their written JSON, since ReportFields later meets them at
            // other addresses and has only the content to match. Two objects with equal content
            // share one entry, and their lookups are merged.
            auto& seen = lookups[Json::Write(dict)];
            (present ? seen.present : seen.missing).insert(key);
        };
        std::unique_ptr<MarkerData> record;
        try {
            record = std::make_unique<MarkerData>(answer, id);
        } catch (const std::exception& e) {
            ObjectParser::lookupObserver = ObjectParser::LookupObserver{};
            Add(Level::Error, file, std::string("the app cannot read this record: ") + e.what());
            return;
        }
        ObjectParser::lookupObserver = ObjectParser::LookupObserver{};
        // The observer is already off at this point, so the map holds only what building the
        // record asked for, not the lookups this check makes further down.
        ReportFields(file, JsonValue(answer), lookups);

        if (!ObjectParser::HasValue(answer, "marker_data")) {
            Add(Level::Error, file, "no \"marker_data\": the app has nothing to show");
            return;
        }
        const JsonDictionary markerDict =
            ObjectParser::ParseObjToDict(answer.at("marker_data"), "marker_data");
        for (const char* key : {"scale_x", "scale_y", "scale_z"}) {
            if (!ObjectParser::HasValue(markerDict, key)) {
                Add(Level::Warning, file,
                    std::string("no \"") + key +
                        "\": a missing scale is 0, and content at scale 0 cannot be seen");
            }
        }
        const MarkerData& m = *record;
        const std::string& type = m.MarkerType;
        // An unknown type does not end the check. It requires neither video nor bundle, but the
        // thumbnails and playlist videos it lists are still looked at.
        if (std::find(std::begin(kContentTypes), std::end(kContentTypes), type) ==
            std::end(kContentTypes)) {
            Add(Level::Error, file,
                "unknown \"type\" \"" + type +
                    "\": the app shows nothing for it (video_mp4, video_alpha, 3dmodel, "
                    "3dmodel_video)");
        }
        // The mode and the id that the record states are compared with the folder and file it was
        // found in. An offline record may have any mode except "online", while an online one must
        // say exactly that.
        if (online) {
            if (m.MarkerMode != "online") {
                Add(Level::Warning, file,
                    "\"mode\" is \"" + m.MarkerMode + "\" in an online record, not \"online\"");
            }
            if (m.TargetID != id) {
                Add(Level::Warning, file,
                    "\"target_id\" \"" + m.TargetID + "\" is not its file name \"" + id + "\"");
            }
        } else {
            if (m.MarkerMode == "online") {
                Add(Level::Warning, file, "\"mode\" is \"online\" in an offline record");
            }
            if (m.OfflineCode != id) {
                Add(Level::Warning, file,
                    "\"offline_code\" \"" + m.OfflineCode + "\" is not its file name \"" + id +
                        "\"");
            }
        }

        for (const ImageData& image : m.get_image_marker_thumbnail) {
            CheckFile(file, "thumbnail", image.image_url);
        }
        const bool wantsVideo =
            type == "video_mp4" || type == "video_alpha" || type == "3dmodel_video";
        const bool wantsBundle = type == "3dmodel" || type == "3dmodel_video";
        int videos = 0;
        for (const MarkerVideoSetData& playlist : m.MarkerVideoSetDataList) {
            for (const auto& video : playlist.VideoDatas) {
                // Counted before the file is tested, so a record whose one video is missing gets
                // the error from CheckFile but not the one about having no playable video. The
                // loop runs for all types; only the test for a count of zero depends on the type.
                ++videos;
                if (CheckFile(file, "video", video->Get_video_url)) {
                    ProbeVideo(file, video->Get_video_url, type == "video_alpha");
                }
            }
        }
        if (wantsVideo && videos == 0) {
            Add(Level::Error, file,
                "a \"" + type +
                    "\" record with no playable video (no playlist video has an address)");
        }
        if (wantsBundle) {
            // An empty address is caught here because CheckFile would only call it a bad http
            // address. The bundle is opened only once its file is known to be there.
            if (m.GetAssetURL.empty()) {
                Add(Level::Error, file,
                    "a \"" + type + "\" record with no bundle address (\"get_td_url_android\")");
            } else if (CheckFile(file, "bundle", m.GetAssetURL)) {
                CheckBundle(file, m.GetAssetURL, m.BundleFileName, m.ModelAnimationChoice());
            }
        }
    }

    // Names every field the record code ignored or left at its default, object by object.
    void ReportFields(const std::string& file, const JsonValue& answer,
                      const std::map<std::string, Lookups>& lookups) {
        std::vector<std::pair<std::string, const JsonValue*>> objects;
        CollectObjects(answer, "", objects);
        // Nested objects also reach the record code as text holding them: read those too.
        for (std::size_t i = 0; i < objects.size(); ++i) {
            for (const auto& [key, value] : objects[i].second->items()) {
                if (value.is_string()) {
                    try {
                        const JsonValue nested = Json::Parse(value.get<std::string>());
                        // A text such as "5" parses too, but as a number, and is dropped here.
                        // Most ordinary texts are no JSON at all and end in the empty catch, which
                        // is the normal case and not a failure.
                        if (nested.is_object() || nested.is_array()) {
                            nestedText_.push_back(nested);
                            CollectObjects(
                                nestedText_.back(),
                                (objects[i].first.empty() ? "" : objects[i].first + ".") + key,
                                objects);
                        }
                    } catch (const JsonException&) {
                    }
                }
            }
        }
        for (const auto& [where, object] : objects) {
            const auto seen = lookups.find(Json::Write(object->get_ref<const JsonDictionary&>()));
            if (seen == lookups.end()) {
                continue; // an object the record code never opened; its key is reported above it
            }
            const std::string place = where.empty() ? "" : " in " + where;
            std::vector<std::string> ignored;
            // Lists all keys that were asked for and not found, including those for which a
            // misspelling is reported below, so such a field shows up in both findings.
            std::vector<std::string> defaulted(seen->second.missing.begin(),
                                               seen->second.missing.end());
            for (const auto& [key, value] : object->items()) {
                if (seen->second.present.count(key) || seen->second.missing.count(key)) {
                    continue;
                }
                // A key the code never asked for, close to one it asked for and missed: a
                // misspelling that silently leaves the field at its default.
                std::string meant;
                for (const auto& wanted : seen->second.missing) {
                    // At most two edits count as a misspelling: "scal_x" is 1 away from "scale_x",
                    // and "Scale_X" is 0 away because case is ignored. The set is sorted and the
                    // search stops at the first match, so the suggestion is the first in
                    // alphabetical order, not necessarily the closest.
                    if (Distance(key, wanted) <= 2) {
                        meant = wanted;
                        break;
                    }
                }
                if (!meant.empty()) {
                    Add(Level::Warning, file,
                        "\"" + key + "\"" + place +
                            " is not a field the app reads: did you mean \"" + meant + "\"? (\"" +
                            meant + "\" is left at its default)");
                } else {
                    ignored.push_back("\"" + key + "\"");
                }
            }
            if (!ignored.empty()) {
                Add(Level::Note, file, "ignored" + place + ": " + Join(ignored));
            }
            if (!defaulted.empty()) {
                Add(Level::Note, file, "defaulted" + place + ": " + Join(defaulted));
            }
        }
    }

    // A record's address of a file: served from the folder's files/ when it begins with
    // {{base}}/files/. Returns whether the file is there to look into.
    bool CheckFile(const std::string& file, const std::string& what, const std::string& url) {
        const std::string local = std::string(kBase) + "/files/";
        // A match at position 0 means the address begins with the prefix. Web addresses elsewhere
        // are noted and left alone, since the check makes no request; anything else, an empty
        // address included, is an error.
        if (url.rfind(local, 0) != 0) {
            if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) {
                Add(Level::Note, file, what + " " + url + " is outside this folder; not checked");
            } else {
                Add(Level::Error, file,
                    what + " address \"" + url + "\" is not an http(s) address");
            }
            return false;
        }
        const std::string relative = "files/" + url.substr(local.size());
        const fs::path path = root_ / relative;
        std::error_code error;
        // The backend serves nothing from outside its folder's files/.
        const fs::path files = fs::weakly_canonical(root_ / "files", error);
        // Resolving removes ".." and follows links before the comparison. For example,
        // files/../version.json becomes version.json in the root, which does not begin with the
        // files folder, and is refused even though the file exists.
        const fs::path resolved = fs::weakly_canonical(path, error);
        const auto inside =
            std::mismatch(files.begin(), files.end(), resolved.begin(), resolved.end());
        if (inside.first != files.end()) {
            Add(Level::Error, file,
                what + " " + relative + " lies outside files/: the backend refuses it (404)");
            return false;
        }
        if (!fs::is_regular_file(path, error)) {
            Add(Level::Error, file, what + " " + relative + " is not there: its download gets 404");
            return false;
        }
        Add(Level::Note, file, what + " " + relative + ": " + Bytes(fs::file_size(path, error)));
        return true;
    }

    // Opens the bundle with the app's own bundle code and reads the model the record names.
    // `animation`: the record's choice (model_animation), which a model must have.
    void CheckBundle(const std::string& file, const std::string& url, const std::string& model,
                     const std::optional<std::string>& animation) {
        // The 7 is the length of "/files/", so what remains is the path below that folder. This
        // relies on CheckFile having accepted the address, which means it begins with the base and
        // that part.
        const std::string relative = "files/" + url.substr(std::string(kBase).size() + 7);
        // The components a bundle's nodes may declare are the app's own content kinds.
        RegisterBundleContentKinds();
        try {
            const auto bundle = ContentBundle::LoadFromFile((root_ / relative).string());
            // Looking the name up first lets the finding list what the bundle does hold, which is
            // more use than a load failure when the record only names the wrong model.
            if (!bundle->manifest().Find(model)) {
                std::vector<std::string> names;
                for (const auto& asset : bundle->manifest().assets) {
                    names.push_back("\"" + asset.name + "\"");
                }
                Add(Level::Error, file,
                    "bundle " + relative + " has no model named \"" + model +
                        "\" (the record's td_name, folder_name or bundle name); it holds " +
                        (names.empty() ? std::string("none") : Join(names)));
                return;
            }
            // Throws when the model is damaged or lacks the record's animation.
            const ModelData data = bundle->ReadAsset(model, animation);
            Add(Level::Note, file, "bundle " + relative + ": model \"" + model + "\" loads");
            const ModelSummary summary = ModelSummary::Of(data);
            for (const std::string& line : summary.lines) {
                Add(Level::Note, file, "bundle " + relative + ": model \"" + model + "\": " + line);
            }
            for (const std::string& warning : summary.warnings) {
                Add(Level::Warning, file,
                    "bundle " + relative + ": model \"" + model + "\": " + warning);
            }
        } catch (const std::exception& e) {
            // Receives failures from opening the bundle, reading the model and summing it up, so
            // one damaged bundle does not stop the check of the remaining records.
            Add(Level::Error, file,
                "bundle " + relative + ": the app cannot load it (" + e.what() + ")");
        }
    }

    // Opens the video with the app's own player and lets it show its first picture.
    void ProbeVideo(const std::string& file, const std::string& url, bool alpha) {
        const std::string relative = "files/" + url.substr(std::string(kBase).size() + 7);
        const std::string path = (root_ / relative).string();
        // Time moves only when the loop below advances it, so playback does not depend on how fast
        // the machine is.
        VirtualClock clock;
        // The process id keeps checks running side by side out of each other's folders. Within one
        // check the same name serves for each video in turn, which is why it is removed after each
        // probe.
        const fs::path scratch =
            fs::temp_directory_path() / ("lumora-content-check-" + std::to_string(::getpid()));
        std::string outcome;
        int width = 0;
        int height = 0;
        double duration = 0.0;
        bool sound = false;
        std::string packing;
        {
            // The inner block ends the runtime before the scratch folder is deleted, so nothing
            // still uses the data and cache folders at that point. The player belongs to this
            // runtime and must not be touched after the block.
            Runtime runtime(
                clock, RuntimeOptions{(scratch / "data").string(), (scratch / "cache").string()});
            auto& player = GameObject::Create("Probe").AddComponent<FFmpegMediaPlayer>();
            player.autoOpen = false;
            // The sound is decoded, so the check sees the track the viewer plays; nothing is
            // heard, the probe's run has no sound device.
            player.audioRoute = AudioRoute::Engine;
            bool failed = false;
            // Added before the media is opened, so an error raised during opening is seen as well.
            player.events().AddListener([&failed](MediaPlayer&, VideoEvent event, VideoErrorCode) {
                failed = failed || event == VideoEvent::Error;
            });
            if (!player.OpenMedia(path, true)) {
                failed = true;
            }
            // Ends at the first picture, at an error, or after 600 turns, which is 10 seconds of
            // the virtual clock at 60 steps a second. The clock and the runtime must advance by
            // the same step. The limit keeps a video that yields neither picture nor error from
            // holding up the check for good.
            for (int frame = 0; frame < 600 && !failed && player.presentedFrameCount() == 0;
                 ++frame) {
                player.WaitForDecoder(0.1, 2.0);
                clock.Advance(1.0 / 60.0);
                runtime.Tick(1.0 / 60.0);
            }
            if (failed || player.presentedFrameCount() == 0) {
                // A video that ran out of turns may have no error message, so a text is supplied;
                // an empty one would be taken for success below.
                outcome = player.lastErrorMessage().empty() ? "no picture came"
                                                            : player.lastErrorMessage();
            } else {
                width = player.videoWidth();
                height = player.videoHeight();
                duration = player.GetDuration();
                sound = player.hasAudio();
                if (alpha) {
                    packing = AlphaPackingProblem(*player.texture());
                }
            }
        }
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        if (!outcome.empty()) {
            Add(Level::Error, file,
                "video " + relative + ": the app's player cannot play it (" + outcome + ")");
            return;
        }
        char line[160];
        // The line is bounded, so a very long path cuts off the end of the note, sizes included,
        // and does not overrun the buffer.
        std::snprintf(line, sizeof line, "video %s: %dx%d, %.2f s, %s", relative.c_str(), width,
                      height, duration, sound ? "with sound" : "no sound");
        Add(Level::Note, file, line);
        if (alpha && !packing.empty()) {
            Add(Level::Warning, file,
                "video " + relative +
                    " is not packed left-right for "
                    "transparency: " +
                    packing);
        } else if (alpha) {
            Add(Level::Note, file,
                "video " + relative + ": colour on the left, transparency on the right");
        }
    }

    // A picture packed for transparency holds colour in its left half and a grey mask in its
    // right half; empty when the first picture looks like that.
    static std::string AlphaPackingProblem(const Texture2D& picture) {
        const int w = picture.width();
        const int h = picture.height();
        // At least 16 by 8 pixels are required, which leaves a right half of 8 by 8. With every
        // second pixel taken in both directions, that is still 16 samples.
        if (w < 2 * 8 || h < 8) {
            return "the picture is too small to tell";
        }
        double chroma = 0.0;
        long samples = 0;
        for (int y = 0; y < h; y += 2) {
            for (int x = w / 2; x < w; x += 2) {
                const Color32 c = picture.GetPixel32(x, y);
                // Grey has equal channels and adds 0, while a pixel of 200, 180, 170 adds 20 + 10
                // = 30. The mean over the right half is what counts, so slight tints from video
                // compression or a few coloured pixels stay under the limit of 12. The left half
                // is not examined.
                chroma += std::abs(c.r - c.g) + std::abs(c.g - c.b);
                ++samples;
            }
        }
        chroma /= std::max(1L, samples);
        if (chroma > 12.0) {
            return "its right half holds colour, not a grey mask";
        }
        return {};
    }

    // Packaged pictures are matched through the offline code in their sidecar, cloud pictures
    // through their own file name. Both directions are tested, since a picture without a record
    // and a record without a picture have different consequences and so different levels.
    void CheckLinks() {
        std::map<std::string, std::string> codes; // offline code -> target picture
        for (const auto& [name, target] : packaged_) {
            if (target.offlineCode.empty()) {
                Add(Level::Note, target.file,
                    "no offline code in its sidecar: tracked, but the app shows nothing for it");
                continue;
            }
            // emplace keeps the first picture for a code. As the map is walked in name order, the
            // alphabetically first picture holds the code and later ones get the error. They still
            // go on to the record test below.
            if (auto [it, fresh] = codes.emplace(target.offlineCode, target.file); !fresh) {
                Add(Level::Error, target.file,
                    "offline code " + target.offlineCode + " is " + it->second +
                        "'s too: only one of them can open its record");
            }
            if (!offlineRecords_.count(target.offlineCode)) {
                Add(Level::Error, target.file,
                    "links to offline code " + target.offlineCode +
                        ", which has no record (markers/offline/" + target.offlineCode +
                        ".json): the app recognises the picture and finds no content");
            }
        }
        for (const std::string& code : offlineRecords_) {
            // Only a note, because the code can also be opened without a picture. An online record
            // without its cloud picture is a warning further down.
            if (!codes.count(code)) {
                Add(Level::Note, "markers/offline/" + code + ".json",
                    "no target picture links to it; only a QR code or a link opens it");
            }
        }
        for (const auto& [name, target] : cloud_) {
            if (!onlineRecords_.count(name)) {
                Add(Level::Error, target.file,
                    "no online record markers/online/" + name +
                        ".json: the service recognises the picture and the app finds no content");
            }
        }
        for (const std::string& name : onlineRecords_) {
            if (!cloud_.count(name)) {
                Add(Level::Warning, "markers/online/" + name + ".json",
                    "no cloud picture cloud/" + name + ".png: the service cannot recognise it");
            }
        }
    }

    // Rates the pictures of one folder together, since the database is built from all of them. If
    // the folder cannot be read as a target database, one error stands for the whole folder and
    // none of its pictures is rated.
    void RateFolder(const std::string& folder) {
        std::error_code error;
        if (!fs::is_directory(root_ / folder, error) || SkippedLink(root_ / folder)) {
            return;
        }
        std::vector<TargetSource> sources;
        try {
            sources = TargetDatabase::ReadDirectory(
                (root_ / folder).string(), [this](const fs::path& picture) {
                    // What ReadTargets skipped (a link out of the folder) is not read here.
                    return skipped_.count(picture.string()) == 0 && !SkippedLink(picture);
                });
        } catch (const TargetDatabaseError& e) {
            Add(Level::Error, folder, e.what());
            return;
        }
        const TargetDatabase db = TargetDatabase::Build(sources);
        const auto ratings = RateTargets(db);
        const auto& targets = folder == "cloud" ? cloud_ : packaged_;
        for (std::size_t i = 0; i < ratings.size(); ++i) {
            // Ratings, database entries and sources are used with the same index, here and for the
            // preview, so their order must stay the same.
            const TargetRating& r = ratings[i];
            const auto target = targets.find(r.name);
            // The map knows the file with its extension; a rated name that is not in it is shown
            // as folder and name only.
            const std::string file =
                target != targets.end() ? target->second.file : folder + "/" + r.name;
            char line[200];
            std::snprintf(line, sizeof line,
                          "rated %d/5 for tracking: %d features, %d %% of the picture covered, "
                          "%d %% distinct",
                          r.rating, r.features, static_cast<int>(std::lround(r.coverage * 100)),
                          static_cast<int>(std::lround(r.distinctness * 100)));
            const std::string message =
                std::string(line) + (r.reason.empty() ? "" : "; " + r.reason);
            // Rating 0 is an error, 1 and 2 are warnings, and 3 or more is a note. The shares are
            // rounded to whole percent, so a coverage of 0.374 is shown as 37.
            Add(r.rating == 0   ? Level::Error
                : r.rating <= 2 ? Level::Warning
                                : Level::Note,
                file, message);
            if (!options_.previewFolder.empty()) {
                // The folder name is part of the preview's path, so a packaged and a cloud picture
                // with equal names do not overwrite each other's preview.
                WritePreview(file,
                             fs::path(options_.previewFolder) / folder / (r.name + ".features.png"),
                             FeaturePreview(db, static_cast<int>(i), r, sources[i].image));
            }
        }
    }

    // Writes the preview through a new file renamed into place: a link already at that name is
    // replaced, never written through.
    void WritePreview(const std::string& file, const fs::path& preview, const cv::Mat& picture) {
        std::error_code error;
        fs::create_directories(preview.parent_path(), error);
        std::vector<std::uint8_t> png;
        const fs::path part = preview.string() + ".part";
        bool written = cv::imencode(".png", picture, png);
        if (written) {
            // A leftover or a link at the temporary name is removed first, as opening it for
            // writing would otherwise go through the link to its target.
            fs::remove(part, error);
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(png.data()),
                      static_cast<std::streamsize>(png.size()));
            // A failed open or write leaves the stream in a failed state, and flushing brings out
            // errors still held back by buffering, so this one test covers all three. The stream
            // closes at the end of this block, before the rename.
            written = static_cast<bool>(out.flush());
        }
        if (written) {
            fs::rename(part, preview, error);
            written = !error;
        }
        if (!written) {
            // Whatever step failed, no partial file is left behind, and a preview already in place
            // is untouched because only the rename replaces it. The failure is a warning about the
            // preview, not about the picture.
            fs::remove(part, error);
            Add(Level::Warning, file, "cannot write its feature preview " + preview.string());
        } else {
            Add(Level::Note, file, "feature preview " + preview.string());
        }
    }

    // The root as the caller gave it. Paths are built from it and findings are named relative to
    // it, while comparisons after links are resolved use realRoot_.
    fs::path root_;
    fs::path realRoot_;
    // Full paths as text, each added with its one finding by SkippedLink.
    std::set<std::string> skipped_;
    // A copy of the caller's options, because Run may clear the preview folder in it.
    ContentCheckOptions options_;
    ContentCheckReport report_;
    std::map<std::string, Target> packaged_;
    std::map<std::string, Target> cloud_;
    // File names without extension, including those of records that could not be read.
    std::set<std::string> offlineRecords_;
    std::set<std::string> onlineRecords_;
    std::vector<JsonValue> nestedText_;
};

} // namespace

// Counted anew on each call, so the result follows the findings as they stand.
int ContentCheckReport::errors() const {
    return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                          [](const auto& f) { return f.level == Level::Error; }));
}

int ContentCheckReport::warnings() const {
    return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                          [](const auto& f) { return f.level == Level::Warning; }));
}

// The worst level decides, not the number: one error among many warnings gives 2, warnings alone
// give 1, and notes alone or an empty report give 0.
int ContentCheckReport::exitStatus() const {
    return errors() > 0 ? 2 : warnings() > 0 ? 1 : 0;
}

ContentCheckReport CheckContent(const std::string& dir, const ContentCheckOptions& options) {
    return Checker(dir, options).Run();
}

std::string LevelName(ContentFinding::Level level) {
    switch (level) {
    case Level::Note:
        return "note";
    case Level::Warning:
        return "warning";
    case Level::Error:
        return "error";
    }
    // Reached only for a value outside the enumeration. Having no default case lets a compiler
    // warn when a new level is added and not handled here.
    return "note";
}

// Building a JSON value leaves the quoting to the writer, which matters because messages contain
// quotation marks and file names taken from the checked folder.
std::string ToJsonLine(const ContentFinding& finding) {
    JsonValue line = JsonValue::object();
    line["level"] = LevelName(finding.level);
    line["file"] = finding.file;
    line["message"] = finding.message;
    return Json::Write(line);
}

} // namespace lumora::tools
