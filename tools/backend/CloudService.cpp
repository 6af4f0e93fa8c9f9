/*
 * Answers camera frames with the picture target they show, and hands out a single target's
 * database by name, both over HTTP. A folder of pictures is built into an Index, and a watcher
 * thread compares the folder's fingerprint with that Index and swaps in a fresh one after a
 * change. A request takes a shared pointer to the current Index and uses it to the end, so a swap
 * can't mix two builds in one answer. Start puts the first Index in place before it launches the
 * watcher; Stop ends that thread. Frames pass size, signature, header and full decode checks
 * before a recogniser is borrowed.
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

#include "platform/ar/vision/CameraFrame.h"
#include "platform/ar/vision/PlanarAligner.h"
#include "platform/ar/vision/TargetDatabase.h"
#include "platform/ar/vision/TargetRecognizer.h"

namespace lumora::tools {
namespace {

namespace fs = std::filesystem;

// Takes the running hash as an argument so that calls chain: hashing A and then B from A's result
// equals hashing AB in one go. Empty input gives the hash back unchanged.
std::uint64_t Fnv1a(const std::string& bytes, std::uint64_t hash) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Binary mode keeps the bytes as they are on disk, which the version hash depends on. A file that
// can't be opened reads as an empty string, not as an error.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool IsPicture(const fs::path& path) {
    std::string ext = path.extension().string();
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can be. So "A.JPG" counts as a picture too.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

// A target's version: a hash of its picture's and its sidecar's bytes, so any edit of either
// makes a new one while an untouched file keeps its version across rebuilds and restarts.
std::map<std::string, std::string> Versions(const std::string& dir) {
    std::map<std::string, std::string> versions;
    // With the error code, a folder that can't be opened gives an empty map instead of an
    // exception; Build reads an empty map as a folder without pictures.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        if (!entry.is_regular_file() || !IsPicture(entry.path())) {
            continue;
        }
        fs::path sidecar = entry.path();
        sidecar.replace_extension(".json");
        std::uint64_t hash = Fnv1a(ReadAll(entry.path()), 0xcbf29ce484222325ULL);
        if (fs::exists(sidecar, error)) {
            hash = Fnv1a(ReadAll(sidecar), hash);
        }
        // Sixteen hex digits and the terminating zero. The padding keeps versions at one length: a
        // hash of 0x2a becomes "000000000000002a".
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
        versions[entry.path().stem().string()] = text;
    }
    return versions;
}

// libjpeg reports errors by longjmp and warnings (a picture cut short, corrupt data) by message:
// both are kept here, and ReadJpeg holds nothing with a destructor between setjmp and the
// library's calls.
struct JpegReading {
    // Must stay the first member: the callbacks get only a pointer to this manager and cast it
    // back to the whole JpegReading.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    int warnings = 0;
    // The starting text is what the caller reports when the header gives no usable size and
    // libjpeg itself raised no message.
    char message[JMSG_LENGTH_MAX] = "no frame header";
    JDIMENSION width = 0;
    JDIMENSION height = 0;
};

// libjpeg expects error_exit not to return, so this jumps back to the setjmp in ReadJpeg. The
// message is formatted first, while the library's error state is still at hand, and replaces any
// warning text.
void OnJpegError(j_common_ptr info) {
    auto* reading = reinterpret_cast<JpegReading*>(info->err);
    info->err->format_message(info, reading->message);
    std::longjmp(reading->jump, 1);
}

void OnJpegMessage(j_common_ptr info, int level) {
    auto* reading = reinterpret_cast<JpegReading*>(info->err);
    // Negative levels are warnings, the others are trace output and are ignored. Only the first
    // warning's text is kept, as later ones tend to follow from it; the count still grows.
    if (level < 0 && reading->warnings++ == 0) {
        info->err->format_message(info, reading->message);
    }
}

// Reads the header and, with `gray` (width x height bytes), decodes the picture as grey. False
// when libjpeg gave up; warnings are counted in `reading`.
bool ReadJpeg(const unsigned char* data, std::size_t size, unsigned char* gray,
              JpegReading& reading) {
    // Zeroed so that the destroy call at the end finds no memory manager, and does nothing, if
    // creation itself fails.
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&reading.manager);
    reading.manager.error_exit = OnJpegError;
    reading.manager.emit_message = OnJpegMessage;
    // Volatile because it may be written between setjmp and longjmp; an ordinary local changed
    // there has an indeterminate value after the jump.
    volatile bool ok = false;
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
                // Has to come after the header is read, since jpeg_read_header resets the output
                // settings, and before decompression starts, which fixes them.
                info.out_color_space = JCS_GRAYSCALE;
                info.dct_method = JDCT_ISLOW;
                jpeg_start_decompress(&info);
                // The caller's buffer has one byte per pixel at the header's size, so rows are
                // written only if the output has that very shape.
                if (info.output_width == reading.width && info.output_height == reading.height &&
                    info.output_components == 1) {
                    while (info.output_scanline < info.output_height) {
                        // The library advances output_scanline itself. Rows are packed without
                        // padding: at width 640, row 3 starts at byte 1920. The cast makes the
                        // product a size_t, so it doesn't wrap at 32 bits.
                        JSAMPROW row = gray + static_cast<std::size_t>(info.output_scanline) *
                                                  info.output_width;
                        jpeg_read_scanlines(&info, &row, 1);
                    }
                    jpeg_finish_decompress(&info);
                    ok = true;
                }
            }
        }
    }
    // Success, refusal and the jump from OnJpegError all end up here, so the decompressor's memory
    // is released on each path.
    jpeg_destroy_decompress(&info);
    return ok;
}

std::string ErrorBody(const std::string& reason) {
    return nlohmann::json{{"msg", "error"}, {"reason_en", reason}}.dump();
}

// Gives a refusal its JSON form, such as {"msg":"error","reason_en":"..."}; both routes use it, so
// clients parse one shape for all of these errors.
void Refuse(httplib::Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content(ErrorBody(reason), "application/json");
}

} // namespace

// One build of the database, read-only once made. Recognisers are not thread-safe, so each
// request borrows one of the index's own and gives it back.
struct CloudService::Index {
    // Null in an index built from a missing folder or one without pictures. Users of the index
    // test this before touching the other members.
    std::shared_ptr<const TargetDatabase> database;
    std::shared_ptr<ReferenceCache> references;
    std::vector<std::string> versions; // by target index
    std::uint64_t fingerprint = 0;

    std::mutex poolMutex;
    // Declared after database and references, so the idle recognisers are destroyed before the
    // data they were made from.
    std::vector<std::unique_ptr<TargetRecognizer>> idle;

    std::mutex dataMutex;
    // Serialised single-target databases, filled on first request. They belong to this index, so a
    // rebuild starts with none and can't serve old bytes.
    std::map<int, std::shared_ptr<const std::vector<std::uint8_t>>> targetData;

    // Takes an idle recogniser or makes a new one, outside the lock so that other requests needn't
    // wait for it. The pool therefore grows to the largest number of recognitions that ran at
    // once. The caller must hold the index while it uses the recogniser.
    std::unique_ptr<TargetRecognizer> Borrow() {
        {
            std::lock_guard lock(poolMutex);
            if (!idle.empty()) {
                auto recognizer = std::move(idle.back());
                idle.pop_back();
                return recognizer;
            }
        }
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
    // Counts only builds that produced a database; mutable because Build is const.
    mutable std::atomic<int> builds{0};
    std::condition_variable wake;
    bool stop = false;
    std::thread watcher;

    // The lock covers only the pointer copy. The caller's copy keeps that index alive even if the
    // watcher replaces it a moment later.
    std::shared_ptr<Index> Current() const {
        std::lock_guard lock(mutex);
        return index;
    }

    // Builds the index of the folder as it is now; an empty index when it holds no pictures.
    std::shared_ptr<Index> Build() const {
        auto built = std::make_shared<Index>();
        const std::string& dir = options.picturesDir;
        std::error_code error;
        if (dir.empty() || !fs::is_directory(dir, error)) {
            return built;
        }
        // Taken before the pictures are read: if the folder changes during the build, the stored
        // fingerprint is the older one and the watcher's next look rebuilds.
        built->fingerprint = TargetDatabase::FingerprintDirectory(dir);
        const auto versions = Versions(dir);
        std::vector<TargetSource> sources;
        try {
            sources = TargetDatabase::ReadDirectory(dir);
        } catch (const TargetDatabaseError& e) {
            // The fingerprint is already stored, so the watcher doesn't rebuild an empty folder at
            // every look. With pictures present the failure is real and goes to the caller.
            if (versions.empty()) {
                return built; // a folder without pictures: nothing to recognise
            }
            throw;
        }
        built->database = std::make_shared<const TargetDatabase>(TargetDatabase::Build(sources));
        built->references = std::make_shared<ReferenceCache>(*built->database, AlignerParams{});
        for (const TargetRecord& target : built->database->targets()) {
            const auto it = versions.find(target.name);
            // One entry is pushed per target, in database order, so versions[i] belongs to target
            // i. The "0" keeps that alignment when a target's name has no hashed picture.
            built->versions.push_back(it != versions.end() ? it->second : std::string("0"));
        }
        ++builds;
        return built;
    }

    // Looks at the folder once per period until Stop. The mutex is held only to read and replace
    // shared fields, not during disk work or a build, so requests keep getting the current index.
    void Watch() {
        std::unique_lock lock(mutex);
        // The floor keeps a zero or negative setting from turning the wait into a busy loop.
        const auto period = std::chrono::duration<double>(std::max(0.05, options.rescanSeconds));
        // The predicate is tested before sleeping and after each wake-up, so an early stop isn't
        // missed and a spurious wake-up doesn't cause a scan.
        while (!wake.wait_for(lock, period, [this] { return stop; })) {
            // Zero also stands for a missing folder, both here and in Build's empty index. When a
            // folder vanishes, the difference triggers one build, the empty index is swapped in,
            // and later looks match again.
            const std::uint64_t known = index ? index->fingerprint : 0;
            lock.unlock();
            std::uint64_t now = 0;
            try {
                std::error_code error;
                if (fs::is_directory(options.picturesDir, error)) {
                    now = TargetDatabase::FingerprintDirectory(options.picturesDir);
                }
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
                    std::cerr << "lumora-backend: cloud targets not rebuilt: " << e.what() << "\n";
                }
            }
            lock.lock();
            // After a failed build the old index and its fingerprint stay, so the next look sees
            // the difference again and retries.
            if (rebuilt) {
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

// Builds the first index on the calling thread, so targets are ready when this returns true. If
// that build throws, it returns false, with no index installed and no watcher started. A repeated
// call refreshes the index but keeps the running watcher.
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
    if (!state_->watcher.joinable()) {
        state_->watcher = std::thread([state = state_] { state->Watch(); });
    }
    return true;
}

// Sets the flag under the mutex so the watcher can't check it and then fall asleep past the
// notification. The lock is released before the join because the watcher needs it to wake up. A
// build under way is waited for; a second call finds nothing to join.
void CloudService::Stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    if (state_->watcher.joinable()) {
        state_->watcher.join();
    }
}

// Only the HTTP handlers look at this flag, answering 503 while it is false. Direct calls to
// Recognize and TargetData still work, and the watcher keeps the index fresh.
void CloudService::SetAvailable(bool available) {
    state_->available = available;
}

bool CloudService::available() const {
    return state_->available;
}

// The returned pointer keeps its database alive across rebuilds, so a caller that wants current
// targets must ask again. Null when there is nothing indexed.
std::shared_ptr<const TargetDatabase> CloudService::database() const {
    auto index = state_->Current();
    return index ? index->database : nullptr;
}

int CloudService::targetCount() const {
    auto index = state_->Current();
    return index && index->database ? index->database->size() : 0;
}

// Counts the database alone, not the reference cache, pooled recognisers or cached target bytes.
std::size_t CloudService::indexMemoryBytes() const {
    auto index = state_->Current();
    return index && index->database ? index->database->MemoryBytes() : 0;
}

int CloudService::builds() const {
    return state_->builds;
}

// Checks run from cheapest to dearest, and each refusal carries an HTTP status and a reason that
// Register passes on. A frame in which nothing is recognised is no refusal: the answer simply has
// no match.
CloudAnswer CloudService::Recognize(std::string_view jpeg) {
    const CloudServiceOptions& options = state_->options;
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
    // A JPEG opens with FF D8 and the FF of its next marker. The length test comes first so that
    // the three bytes exist.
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
    // The limits hold in either orientation. Were they 640x480, a 480x640 frame would pass, while
    // 500x500 would fail both ways because 500 exceeds 480.
    const bool fits = (width <= options.maxFrameWidth && height <= options.maxFrameHeight) ||
                      (width <= options.maxFrameHeight && height <= options.maxFrameWidth);
    if (!fits) {
        return refuse(413, "the camera frame is " + std::to_string(width) + "x" +
                               std::to_string(height) + "; at most " +
                               std::to_string(options.maxFrameWidth) + "x" +
                               std::to_string(options.maxFrameHeight) + " is accepted");
    }
    // A newly allocated Mat has no gaps between rows, which is the packed layout ReadJpeg writes.
    cv::Mat gray(height, width, CV_8UC1);
    JpegReading decoded;
    if (!ReadJpeg(bytes, jpeg.size(), gray.data, decoded) || decoded.warnings > 0 ||
        decoded.width != header.width || decoded.height != header.height) {
        // A warning is a picture cut short or corrupt: half a frame is refused.
        return refuse(400,
                      "the JPEG picture is damaged or cut short: " + std::string(decoded.message));
    }

    // Taken once, after decoding: the match's name, version and sizes all have to come from the
    // index that did the recognition, since target numbers mean nothing in another one.
    auto index = state_->Current();
    if (!index || !index->database) {
        return answer; // nothing to recognise
    }
    auto recognizer = index->Borrow();
    std::vector<Detection> found;
    try {
        found = recognizer->Recognize(gray, {}, 1);
    } catch (const std::exception& e) {
        // The recogniser goes back to the pool on failure too; otherwise each failed frame would
        // cost the pool one and a later request would have to make a new one.
        index->GiveBack(std::move(recognizer));
        return refuse(500, std::string("recognition failed: ") + e.what());
    }
    index->GiveBack(std::move(recognizer));
    if (found.empty()) {
        return answer;
    }
    const TargetRecord& record = index->database->target(found[0].target);
    CloudMatch match;
    match.name = record.name;
    match.version = index->versions[found[0].target];
    match.widthMetres = record.widthMetres;
    match.imageWidth = record.imageSize.width;
    match.imageHeight = record.imageSize.height;
    const Quad corners = CornersOf(found[0].homography);
    for (int i = 0; i < 4; ++i) {
        match.corners[i] = {corners[i].x, corners[i].y};
    }
    answer.match = std::move(match);
    return answer;
}

// Gives one target's own small database with its version, both from the same index so that they
// describe the same build. An unknown name or an empty index gives nullopt.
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
    // Serialising happens outside the lock, so two first requests may both do it. The emplace
    // keeps whichever came first, and each caller returns its own bytes, made from the same
    // read-only database.
    if (!bytes) {
        bytes = std::make_shared<const std::vector<std::uint8_t>>(
            index->database->Subset({target}).ToBytes());
        std::lock_guard lock(index->dataMutex);
        index->targetData.emplace(target, bytes);
    }
    return CloudTargetData{*bytes, index->versions[target]};
}

// Adds the two routes, frame recognition and target download. The handlers call back through this,
// so the service must outlive the server's use of them.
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
        // The null target stays when nothing was recognised: the reply is a 200 with "success", so
        // clients must test "target" rather than the status.
        nlohmann::json out{{"msg", "success"}, {"target", nullptr}};
        if (answer.match) {
            const CloudMatch& m = *answer.match;
            nlohmann::json corners = nlohmann::json::array();
            for (const auto& c : m.corners) {
                corners.push_back({c[0], c[1]});
            }
            out["target"] = {{"name", m.name},
                             {"version", m.version},
                             {"width_m", m.widthMetres},
                             {"image_size", {m.imageWidth, m.imageHeight}},
                             {"corners", corners}};
        }
        res.set_content(out.dump(), "application/json");
    });
    // The pattern takes a single path segment, so a name with a slash in it doesn't match this
    // route.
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
                   // HTTP wants an entity tag in double quotes. It is the same version that
                   // Recognize reports in a match, so a client can tell whether its stored copy is
                   // current.
                   res.set_header("ETag", "\"" + data->version + "\"");
                   res.set_content(std::string(data->database.begin(), data->database.end()),
                                   "application/octet-stream");
               });
}

} // namespace lumora::tools
