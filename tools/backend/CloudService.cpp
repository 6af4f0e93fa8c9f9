/*
 * Finds which known picture a camera frame shows and answers over HTTP, from an in-memory index
 * built out of picture folders or one database file. A request takes a snapshot of the current
 * index, decodes and checks its JPEG, borrows a recogniser and returns the match or null.
 * Meanwhile a watcher thread compares fingerprints of the source and swaps in a new index when
 * they differ. The index pointer is shared under one mutex, while hashing and building run outside
 * it, so requests do not wait for a rebuild. Start must succeed before there is anything to
 * recognise, and Stop ends only the watcher.
 */
#include "CloudService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <jpeglib.h>
#include <nlohmann/json.hpp>

#include "CloudShards.h"
#include "platform/ar/vision/CameraFrame.h"
#include "platform/ar/vision/PlanarAligner.h"
#include "platform/ar/vision/TargetDatabase.h"
#include "platform/ar/vision/TargetRecognizer.h"

namespace lumora::tools {
namespace {

namespace fs = std::filesystem;

// Takes the running hash as its start value, so calls can be chained: hashing A and then B from
// A's result equals hashing A and B joined. Empty input returns the start value unchanged.
std::uint64_t Fnv1a(const std::string& bytes, std::uint64_t hash) {
    // The unsigned type matters: a byte of 0x80 or more held in a signed char would be
    // sign-extended and flip the upper bits of the hash as well.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Goes by the extension alone, in any letter case: Poster.JPG counts, poster.json does not.
bool IsPicture(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

// A target's version: a hash of its picture's and its sidecar's bytes, so any edit of either
// makes a new one while an untouched file keeps its version across rebuilds and restarts.
std::map<std::string, std::string> Versions(const std::string& dir) {
    std::map<std::string, std::string> versions;
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened gives an empty map, which
    // Build takes as a set without pictures.
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        if (!entry.is_regular_file() || !IsPicture(entry.path())) {
            continue;
        }
        fs::path sidecar = entry.path();
        sidecar.replace_extension(".json");
        std::uint64_t hash = Fnv1a(ReadAll(entry.path()), 0xcbf29ce484222325ULL);
        if (fs::exists(sidecar, error)) {
            // Continues from the picture's hash, so one value covers both files in a fixed order.
            hash = Fnv1a(ReadAll(sidecar), hash);
        }
        // Sixteen hex digits and the closing zero; the padding keeps every version the same
        // length.
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
        // Keyed by the file name without its extension, because Build looks versions up by target
        // name.
        versions[entry.path().stem().string()] = text;
    }
    return versions;
}

// libjpeg reports errors by longjmp and warnings (a picture cut short, corrupt data) by message:
// both are kept here, and ReadJpeg holds nothing with a destructor between setjmp and the
// library's calls.
struct JpegReading {
    // Must stay the first member: the callbacks get a pointer to this manager and cast it back to
    // the whole JpegReading.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    int warnings = 0;
    // The text reported when the header gives no usable picture but libjpeg raised no error or
    // warning of its own.
    char message[JMSG_LENGTH_MAX] = "no frame header";
    JDIMENSION width = 0;
    JDIMENSION height = 0;
};

// Replaces libjpeg's default handler, which would end the process. It must not return, since the
// library cannot go on after an error; the jump lands at the setjmp in ReadJpeg.
void OnJpegError(j_common_ptr info) {
    auto* reading = reinterpret_cast<JpegReading*>(info->err);
    info->err->format_message(info, reading->message);
    std::longjmp(reading->jump, 1);
}

void OnJpegMessage(j_common_ptr info, int level) {
    auto* reading = reinterpret_cast<JpegReading*>(info->err);
    // Negative levels are warnings, the others trace output. Only the first warning's text is
    // kept, as later ones tend to follow from it, but each one is counted.
    if (level < 0 && reading->warnings++ == 0) {
        info->err->format_message(info, reading->message);
    }
}

// Reads the header and, with `gray` (width x height bytes), decodes the picture as grey. False
// when libjpeg gave up; warnings are counted in `reading`.
bool ReadJpeg(const unsigned char* data, std::size_t size, unsigned char* gray,
              JpegReading& reading) {
    // Zeroed so that jpeg_destroy_decompress at the end is valid even if creating the decompressor
    // fails.
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&reading.manager);
    reading.manager.error_exit = OnJpegError;
    reading.manager.emit_message = OnJpegMessage;
    // Volatile because it is written after setjmp; without it the value would be indeterminate
    // once longjmp has come back.
    volatile bool ok = false;
    // Zero on the direct pass. After an error setjmp returns 1, the block is skipped and control
    // goes straight to the clean-up.
    if (setjmp(reading.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && info.image_width > 0 &&
            info.image_height > 0) {
            reading.width = info.image_width;
            reading.height = info.image_height;
            if (!gray) {
                ok = true;
            } else {
                info.out_color_space = JCS_GRAYSCALE;
                info.dct_method = JDCT_ISLOW;
                jpeg_start_decompress(&info);
                // The caller sized the buffer from the header at one byte a pixel, so decoding
                // goes on only if the output has just that shape; otherwise rows would run past
                // its end.
                if (info.output_width == reading.width && info.output_height == reading.height &&
                    info.output_components == 1) {
                    while (info.output_scanline < info.output_height) {
                        // Rows lie end to end without padding: at width 640, row 2 starts at byte
                        // 1280. The library advances output_scanline itself, which ends the loop.
                        JSAMPROW row = gray + static_cast<std::size_t>(info.output_scanline) *
                                                  info.output_width;
                        jpeg_read_scanlines(&info, &row, 1);
                    }
                    jpeg_finish_decompress(&info);
                    // Set only after finishing, so an error at any earlier point leaves the result
                    // false.
                    ok = true;
                }
            }
        }
    }
    // Reached on success and failure alike; it frees everything the decompressor allocated.
    jpeg_destroy_decompress(&info);
    return ok;
}

std::string ErrorBody(const std::string& reason) {
    return nlohmann::json{{"msg", "error"}, {"reason_en", reason}}.dump();
}

// Every refusal by the handlers goes through here, so clients get the same JSON shape whatever the
// status.
void Refuse(httplib::Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content(ErrorBody(reason), "application/json");
}

} // namespace

// One build of the database, read-only once made. Recognisers are not thread-safe, so each
// request borrows one of the index's own and gives it back.
struct CloudService::Index {
    // Null when the sets held no pictures; users check for that before touching the other members.
    std::shared_ptr<const TargetDatabase> database;
    std::shared_ptr<ReferenceCache> references;
    std::vector<std::string> versions; // by target index
    // Fingerprint of the source this index was built from; Watch compares it with a fresh one.
    std::uint64_t fingerprint = 0;

    // Guards idle only, and is held just for the push or pop, never during recognition.
    std::mutex poolMutex;
    std::vector<std::unique_ptr<TargetRecognizer>> idle;

    std::mutex dataMutex;
    // Serialised single-target databases by target index, filled on first request. It belongs to
    // the index, so a rebuild starts with an empty cache and cannot serve old bytes.
    std::map<int, std::shared_ptr<const std::vector<std::uint8_t>>> targetData;

    // Reuses an idle recogniser or makes one, so the pool grows to the largest number of requests
    // that ran at once. The caller must hand it back to this same index, whose database it was
    // made from.
    std::unique_ptr<TargetRecognizer> Borrow() {
        {
            std::lock_guard lock(poolMutex);
            if (!idle.empty()) {
                auto recognizer = std::move(idle.back());
                idle.pop_back();
                return recognizer;
            }
        }
        // Made outside the lock, so that other requests can borrow and give back meanwhile.
        return std::make_unique<TargetRecognizer>(*database, references);
    }
    void GiveBack(std::unique_ptr<TargetRecognizer> recognizer) {
        std::lock_guard lock(poolMutex);
        idle.push_back(std::move(recognizer));
    }
};

// Held by shared pointer from the service, the watcher thread and the HTTP handlers, so it lives
// until the last of them lets go.
struct CloudService::State {
    CloudServiceOptions options;
    mutable std::mutex mutex; // guards index and the watcher's flags
    std::shared_ptr<Index> index;
    std::atomic<bool> available{true};
    // Mutable because Build is const but counts here; an index without pictures is not counted.
    mutable std::atomic<int> builds{0};
    std::condition_variable wake;
    bool stop = false;
    std::thread watcher;

    // Copies the pointer under the lock. A request works on its copy throughout, so names,
    // versions and target numbers agree with each other even if the watcher swaps the index
    // halfway.
    std::shared_ptr<Index> Current() const {
        std::lock_guard lock(mutex);
        return index;
    }

    // The folders of the sets indexed: given ones must exist; all of them are the cloud folder
    // (when it holds pictures) and every folder in it.
    std::vector<std::pair<std::string, fs::path>> SetFolders() const {
        std::vector<std::pair<std::string, fs::path>> folders;
        const fs::path root = options.picturesDir;
        std::error_code error;
        if (options.picturesDir.empty() || !fs::is_directory(root, error)) {
            // Sets asked for by name make a missing folder an error; with none named it only means
            // there are no targets yet.
            if (!options.sets.empty()) {
                throw TargetDatabaseError("no cloud folder " + options.picturesDir);
            }
            return folders;
        }
        if (!options.sets.empty()) {
            for (const std::string& set : options.sets) {
                // Keeps each set directly inside the cloud folder: a separator or a dot name could
                // lead elsewhere.
                if (set.empty() || set == "." || set == ".." ||
                    set.find_first_of("/\\") != std::string::npos) {
                    throw TargetDatabaseError("a target set is a folder's name, not " + set);
                }
                // The name default stands for the cloud folder itself, not a folder within it.
                const fs::path dir = set == "default" ? root : root / set;
                if (!fs::is_directory(dir, error)) {
                    throw TargetDatabaseError("no target set " + set + " (no folder " +
                                              dir.string() + ")");
                }
                folders.emplace_back(set, dir);
            }
            return folders;
        }
        folders.emplace_back("default", root);
        std::vector<fs::path> inner;
        for (const auto& entry : fs::directory_iterator(root, error)) {
            // Folders whose names start with a dot are left out.
            if (entry.is_directory(error) && entry.path().filename().string().front() != '.') {
                inner.push_back(entry.path());
            }
        }
        // Directory order is unspecified. Sorting keeps the chained fingerprint and the target
        // order the same from scan to scan; otherwise an unchanged folder could look changed.
        std::sort(inner.begin(), inner.end());
        for (const fs::path& dir : inner) {
            folders.emplace_back(dir.filename().string(), dir);
        }
        return folders;
    }

    // What a rebuild compares: the database file's, or every set folder's pictures.
    std::uint64_t Fingerprint() const {
        std::error_code error;
        if (!options.databaseFile.empty()) {
            // These overloads do not throw on a missing file but return fixed failure values, so
            // its disappearance shows up as a different fingerprint.
            const auto size = fs::file_size(options.databaseFile, error);
            const auto time = fs::last_write_time(options.databaseFile, error);
            return Fnv1a(std::to_string(size) + "|" +
                             std::to_string(time.time_since_epoch().count()),
                         0xcbf29ce484222325ULL);
        }
        std::uint64_t hash = 0xcbf29ce484222325ULL;
        for (const auto& [set, dir] : SetFolders()) {
            // The set's name is hashed along with its contents, so renaming a folder counts as a
            // change. With no folders at all the result is the start value, not 0.
            hash =
                Fnv1a(set + "|" + std::to_string(TargetDatabase::FingerprintDirectory(dir)), hash);
        }
        return hash;
    }

    // Builds the index of the sets as they are now; an empty index when they hold no pictures.
    std::shared_ptr<Index> Build() const {
        auto built = std::make_shared<Index>();
        // Taken before any picture is read. If a file changes during the build, the index carries
        // the older fingerprint and the next scan rebuilds it; taken afterwards, that change could
        // be missed.
        built->fingerprint = Fingerprint();
        if (!options.databaseFile.empty()) {
            auto database = TargetDatabase::Load(options.databaseFile);
            char version[17];
            std::snprintf(version, sizeof version, "%016llx",
                          static_cast<unsigned long long>(built->fingerprint));
            // A database file has no pictures to hash, so all its targets share the file's
            // fingerprint as version, and replacing the file renews them all. Must come before the
            // database is moved from.
            built->versions.assign(database.targets().size(), version);
            built->database = std::make_shared<const TargetDatabase>(std::move(database));
            built->references = std::make_shared<ReferenceCache>(*built->database, AlignerParams{});
            ++builds;
            return built;
        }
        std::map<std::string, std::string> versions;
        std::map<std::string, std::string> setOf;
        std::vector<TargetSource> sources;
        for (const auto& [set, dir] : SetFolders()) {
            const auto found = Versions(dir.string());
            if (found.empty()) {
                continue; // a folder without pictures: nothing to recognise there
            }
            for (TargetSource& source : TargetDatabase::ReadDirectory(dir.string())) {
                // Names must be unique across all sets, since lookups go by name alone. If poster
                // is in both default and museum, the second emplace fails, the iterator still
                // points to default, and the error names both sets.
                if (const auto [it, fresh] = setOf.emplace(source.name, set); !fresh) {
                    throw TargetDatabaseError("two targets are named " + source.name +
                                              " (target sets " + it->second + " and " + set + ")");
                }
                sources.push_back(std::move(source));
            }
            versions.insert(found.begin(), found.end());
        }
        if (sources.empty()) {
            // Returned with its fingerprint set but no database, so the watcher sees an empty
            // folder as up to date instead of rebuilding on every scan.
            return built;
        }
        built->database = std::make_shared<const TargetDatabase>(TargetDatabase::Build(sources));
        built->references = std::make_shared<ReferenceCache>(*built->database, AlignerParams{});
        // Lines the versions up with the database's own target order, as they are later read by
        // target index.
        for (const TargetRecord& target : built->database->targets()) {
            const auto it = versions.find(target.name);
            built->versions.push_back(it != versions.end() ? it->second : std::string("0"));
        }
        ++builds;
        return built;
    }

    // The watcher thread's loop. It holds the mutex only while waiting and while reading or
    // replacing the index.
    void Watch() {
        std::unique_lock lock(mutex);
        // At least 0.05 seconds, so a zero or negative setting cannot turn the loop into a busy
        // spin.
        const auto period = std::chrono::duration<double>(std::max(0.05, options.rescanSeconds));
        // False means the period ran out without a stop, so it is time to scan; true ends the
        // thread.
        while (!wake.wait_for(lock, period, [this] { return stop; })) {
            const std::uint64_t known = index ? index->fingerprint : 0;
            // Hashing and building can take long, and Current and Stop need this mutex.
            lock.unlock();
            std::uint64_t now = 0;
            try {
                now = Fingerprint();
            } catch (const std::exception&) {
                now = 0; // the folder went while it was looked at
            }
            std::shared_ptr<Index> rebuilt;
            if (now != known) {
                // The old index answers every request until the new one is in place.
                try {
                    rebuilt = Build();
                    std::cerr << "lumora-backend: cloud targets rebuilt: "
                              << (rebuilt->database ? rebuilt->database->size() : 0)
                              << " targets\n";
                } catch (const std::exception& e) {
                    // The index in use stays, and since its fingerprint still differs the build is
                    // tried again after the next period.
                    std::cerr << "lumora-backend: cloud targets not rebuilt: " << e.what() << "\n";
                }
            }
            lock.lock();
            if (rebuilt) {
                // Requests that already took the old index keep it alive and finish on it.
                index = std::move(rebuilt);
            }
        }
    }
};

CloudService::CloudService(CloudServiceOptions options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
}

CloudService::~CloudService() {
    Stop();
}

// Builds the first index on the calling thread, so queries can be answered once it returns true.
// On failure it leaves any earlier index in place and starts no watcher; a folder without pictures
// is not a failure.
bool CloudService::Start() {
    try {
        auto built = state_->Build();
        std::lock_guard lock(state_->mutex);
        state_->index = std::move(built);
    } catch (const std::exception& e) {
        std::cerr << "lumora-backend: cannot index the cloud targets in "
                  << state_->options.picturesDir << ": " << e.what() << "\n";
        return false;
    }
    // A second call refreshes the index but keeps the one running watcher.
    if (!state_->watcher.joinable()) {
        state_->watcher = std::thread([state = state_] { state->Watch(); });
    }
    return true;
}

void CloudService::Stop() {
    {
        // Set under the mutex so the watcher cannot miss it between checking the flag and going to
        // sleep.
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    if (state_->watcher.joinable()) {
        // Waits for a rebuild in progress to end. The index is kept, so recognition still works
        // afterwards.
        state_->watcher.join();
    }
}

// Only the HTTP handlers look at this flag, answering 503 while it is false; direct calls and the
// watcher carry on.
void CloudService::SetAvailable(bool available) {
    state_->available = available;
}

bool CloudService::available() const {
    return state_->available;
}

std::shared_ptr<const TargetDatabase> CloudService::database() const {
    auto index = state_->Current();
    return index ? index->database : nullptr;
}

int CloudService::targetCount() const {
    auto index = state_->Current();
    return index && index->database ? index->database->size() : 0;
}

std::size_t CloudService::indexMemoryBytes() const {
    auto index = state_->Current();
    return index && index->database ? index->database->MemoryBytes() : 0;
}

int CloudService::builds() const {
    return state_->builds;
}

// Room for a largest frame plus 262144 bytes for its keypoints and descriptors: a 1048576-byte
// frame limit gives 1310720.
std::size_t CloudService::ShardQueryLimit(const CloudServiceOptions& options) {
    return options.maxFrameBytes + 256 * 1024;
}

// Checks run from cheapest to dearest: size, leading bytes, header, then full decoding. Callers
// may use the picture only when the status is 200.
CloudAnswer CloudService::DecodeFrame(const CloudServiceOptions& options, std::string_view jpeg,
                                      cv::Mat& gray) {
    CloudAnswer answer;
    auto refuse = [&answer](int status, std::string reason) {
        answer.status = status;
        answer.reason = std::move(reason);
        return answer;
    };
    if (jpeg.empty()) {
        return refuse(400, "empty request: the body is one camera frame as a JPEG picture");
    }
    if (jpeg.size() > options.maxFrameBytes) {
        return refuse(413, "request body too large: a camera frame is at most " +
                               std::to_string(options.maxFrameBytes / 1024) + " KB");
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    // A JPEG starts with the marker FF D8, and the next marker starts with FF. The length test
    // comes first so that no byte is read past the end.
    if (jpeg.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) {
        return refuse(415, "not a JPEG picture: the body is one camera frame as a JPEG picture");
    }
    // The size is read from the header before anything is decoded, so a small file announcing
    // a huge picture costs nothing.
    JpegReading header;
    if (!ReadJpeg(bytes, jpeg.size(), nullptr, header)) {
        return refuse(400, "not a readable JPEG picture: " + std::string(header.message));
    }
    const int width = static_cast<int>(header.width);
    const int height = static_cast<int>(header.height);
    // The limits hold in either orientation: with 1920x1080 allowed, 1080x1920 passes too, but
    // 1500x1500 fits neither way and is refused.
    const bool fits = (width <= options.maxFrameWidth && height <= options.maxFrameHeight) ||
                      (width <= options.maxFrameHeight && height <= options.maxFrameWidth);
    if (!fits) {
        return refuse(413, "the camera frame is " + std::to_string(width) + "x" +
                               std::to_string(height) + "; at most " +
                               std::to_string(options.maxFrameWidth) + "x" +
                               std::to_string(options.maxFrameHeight) + " is accepted");
    }
    // Allocated only after the size check, with the header's dimensions; ReadJpeg relies on its
    // rows being contiguous.
    gray.create(height, width, CV_8UC1);
    JpegReading decoded;
    if (!ReadJpeg(bytes, jpeg.size(), gray.data, decoded) || decoded.warnings > 0 ||
        decoded.width != header.width || decoded.height != header.height) {
        // A warning is a picture cut short or corrupt: half a frame is refused.
        return refuse(400,
                      "the JPEG picture is damaged or cut short: " + std::string(decoded.message));
    }
    return answer;
}

// The path for a bare frame: it finds the features here, then shares RecognizeFeatures with the
// shard route, which receives them ready-made.
CloudAnswer CloudService::Recognize(std::string_view jpeg) {
    cv::Mat gray;
    CloudAnswer answer = DecodeFrame(state_->options, jpeg, gray);
    if (answer.status != 200) {
        return answer;
    }
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    FrameFeatureExtractor().Extract(gray, keypoints, descriptors);
    return RecognizeFeatures(gray, keypoints, descriptors);
}

CloudAnswer CloudService::RecognizeFeatures(const cv::Mat& gray,
                                            const std::vector<cv::KeyPoint>& keypoints,
                                            const cv::Mat& descriptors) {
    CloudAnswer answer;
    auto index = state_->Current();
    if (!index || !index->database) {
        // No index and no match both give an answer without a match, not an error.
        return answer; // nothing to recognise
    }
    auto recognizer = index->Borrow();
    std::vector<Detection> found;
    try {
        found = recognizer->RecognizeFeatures(gray, keypoints, descriptors, {}, 1);
    } catch (const std::exception& e) {
        // Given back on failure too, so the pool does not lose a recogniser with each exception.
        index->GiveBack(std::move(recognizer));
        answer.status = 500;
        answer.reason = std::string("recognition failed: ") + e.what();
        return answer;
    }
    index->GiveBack(std::move(recognizer));
    if (found.empty()) {
        return answer;
    }
    const TargetRecord& record = index->database->target(found[0].target);
    CloudMatch match;
    match.name = record.name;
    // The detection's target number indexes the database and the versions alike, which is why both
    // must come from the same snapshot.
    match.version = index->versions[found[0].target];
    match.widthMetres = record.widthMetres;
    match.imageWidth = record.imageSize.width;
    match.imageHeight = record.imageSize.height;
    match.inliers = found[0].inliers;
    const Quad corners = CornersOf(found[0].homography);
    for (int i = 0; i < 4; ++i) {
        match.corners[i] = {corners[i].x, corners[i].y};
    }
    answer.match = std::move(match);
    return answer;
}

// Dumped compactly, with invalid UTF-8 replaced: a target named after a file may hold such bytes,
// and the default mode would throw on them.
std::string CloudService::MatchJson(const CloudMatch& m) {
    nlohmann::json corners = nlohmann::json::array();
    for (const auto& c : m.corners) {
        corners.push_back({c[0], c[1]});
    }
    return nlohmann::json{{"name", m.name},           {"version", m.version},
                          {"width_m", m.widthMetres}, {"image_size", {m.imageWidth, m.imageHeight}},
                          {"corners", corners},       {"inliers", m.inliers}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<CloudTargetData> CloudService::TargetData(const std::string& name) {
    auto index = state_->Current();
    if (!index || !index->database) {
        return std::nullopt;
    }
    // Only a lookup: the name never becomes a path.
    const int target = index->database->Find(name);
    if (target < 0) {
        return std::nullopt;
    }
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    {
        std::lock_guard lock(index->dataMutex);
        if (auto it = index->targetData.find(target); it != index->targetData.end()) {
            bytes = it->second;
        }
    }
    // Serialised outside the lock so other targets are not held up. Two first requests may both do
    // the work; emplace keeps the earlier result, and either copy is valid since the index does
    // not change.
    if (!bytes) {
        bytes = std::make_shared<const std::vector<std::uint8_t>>(
            index->database->Subset({target}).ToBytes());
        std::lock_guard lock(index->dataMutex);
        index->targetData.emplace(target, bytes);
    }
    return CloudTargetData{*bytes, index->versions[target]};
}

// The handlers call back into this object as well as its state, so the service must outlive the
// server's use of them.
void CloudService::Register(httplib::Server& server) {
    std::shared_ptr<State> state = state_;
    // The server hands over whole requests within its limits (the backend's allows this path a
    // frame's size); Recognize checks the size again for a server without such limits.
    server.Post(kRecognizePath, [this, state](const httplib::Request& req, httplib::Response& res) {
        if (!state->available) {
            Refuse(res, 503, "the cloud recognition service is stopped");
            return;
        }
        const CloudAnswer answer = Recognize(req.body);
        if (answer.status != 200) {
            Refuse(res, answer.status, answer.reason);
            return;
        }
        // Joined as text because MatchJson already gives finished JSON. A frame that matches
        // nothing is still a success, with a null target.
        res.set_content(R"({"msg":"success","target":)" +
                            (answer.match ? MatchJson(*answer.match) : std::string("null")) + "}",
                        "application/json");
    });
    // A recognition front's query: the frame and the features it found in it, so that a frame
    // asked of several shards has its features found once.
    server.Post(kShardRecognizePath, [this, state](const httplib::Request& req,
                                                   httplib::Response& res) {
        if (!state->available) {
            Refuse(res, 503, "the cloud recognition service is stopped");
            return;
        }
        // Takes the same steps as the plain route except for feature extraction: a malformed query
        // gives 400, and the frame still passes all of DecodeFrame's checks, as recognition needs
        // its pixels too.
        ShardQuery query;
        if (const auto error = DecodeShardQuery(req.body, query)) {
            Refuse(res, 400, *error);
            return;
        }
        cv::Mat gray;
        CloudAnswer answer = DecodeFrame(state->options, query.jpeg, gray);
        if (answer.status == 200) {
            answer = RecognizeFeatures(gray, query.keypoints, query.descriptors);
        }
        if (answer.status != 200) {
            Refuse(res, answer.status, answer.reason);
            return;
        }
        res.set_content(R"({"msg":"success","target":)" +
                            (answer.match ? MatchJson(*answer.match) : std::string("null")) + "}",
                        "application/json");
    });
    // The pattern takes exactly one non-empty path segment, so a name with a slash does not reach
    // this handler.
    server.Get(R"(/v1/cloud/targets/([^/]+))",
               [this, state](const httplib::Request& req, httplib::Response& res) {
                   if (!state->available) {
                       Refuse(res, 503, "the cloud recognition service is stopped");
                       return;
                   }
                   const std::string name = req.matches[1];
                   auto data = TargetData(name);
                   if (!data) {
                       Refuse(res, 404, "no cloud target named " + name);
                       return;
                   }
                   // HTTP requires the quotes around an entity tag. The version changes with the
                   // target's source, so a client can tell whether its copy is current.
                   res.set_header("ETag", "\"" + data->version + "\"");
                   res.set_content(std::string(data->database.begin(), data->database.end()),
                                   "application/octet-stream");
               });
}

} // namespace lumora::tools
