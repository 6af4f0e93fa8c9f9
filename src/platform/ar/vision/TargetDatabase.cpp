/*
 * Turns a set of pictures into a searchable table of image features, and saves, loads, merges and
 * checks such tables. Building extracts features from the pictures on several threads, joins them
 * in target order, then trains a vocabulary and regroups the features by vocabulary leaf.
 * Descriptors, positions and owners are parallel tables: entry f of each describes the same
 * feature, so whatever reorders one must reorder all three. Subsets and merges copy features out
 * of finished databases and index them afresh. A file carries a checksum over its payload and a
 * fingerprint of the picture folder, which decides whether a stored database is reused or rebuilt.
 */
#include "platform/ar/vision/TargetDatabase.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <numeric>
#include <set>
#include <string_view>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/ar/vision/CameraFrame.h"
#include "platform/engine/Debug.h"
#include "platform/engine/ImageCodec.h"

namespace fs = std::filesystem;

namespace lumora {
namespace {

constexpr char kMagic[8] = {'L', 'U', 'M', 'O', 'R', 'A', 'T', 'D'};
// Magic, format version, payload size and payload checksum: 28 bytes. The size therefore sits at
// byte 12 and the checksum at byte 20, where ToBytes patches them in; changing this layout means
// changing those offsets and FromBytes as well.
constexpr size_t kHeaderSize = 8 + 4 + 8 + 8;
// The fewest bytes a target's record takes in a file: its name's length, width, picture size,
// feature and button counts, and the lengths of its reference and three point lists.
constexpr size_t kMinTargetBytes = 4 + 8 + 4 + 4 + 4 + 4 + 8 + 3 * 8;

// 64-bit FNV-1a. Passing an earlier result as `hash` continues that hash, so several pieces can be
// chained into one value; with no bytes the given hash comes back unchanged.
uint64_t Fnv1a(const uint8_t* data, size_t size, uint64_t hash = 0xcbf29ce484222325ULL) {
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

uint64_t Fnv1a(const std::string& s, uint64_t hash) {
    return Fnv1a(reinterpret_cast<const uint8_t*>(s.data()), s.size(), hash);
}

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Feature previews end in .png too, so they are ruled out by name; otherwise a preview lying in
// the folder would become a target itself.
bool IsPicture(const fs::path& p) {
    const std::string ext = Lower(p.extension().string());
    return (ext == ".png" || ext == ".jpg" || ext == ".jpeg") &&
           !IsFeaturePreview(p.filename().string());
}

std::vector<fs::path> PicturesIn(const std::string& dir) {
    std::error_code error;
    if (!fs::is_directory(dir, error)) {
        throw TargetDatabaseError("target folder " + dir + " does not exist");
    }
    std::vector<fs::path> pictures;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        if (entry.is_regular_file() && IsPicture(entry.path())) {
            pictures.push_back(entry.path());
        }
    }
    // Directory iteration comes in no particular order. Sorting gives the targets stable numbers
    // and makes the folder's fingerprint repeatable.
    std::sort(pictures.begin(), pictures.end());
    return pictures;
}

// Fills in what the JSON beside a picture says. Both keys are optional: without width_m the width
// the caller has already set stays, and without virtual_buttons no button is added. A key that is
// present but malformed throws instead of being skipped.
void ReadSidecar(const fs::path& path, TargetSource& source) {
    std::ifstream in(path);
    nlohmann::json json;
    const std::string file = path.filename().string();
    try {
        json = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw TargetDatabaseError(file + ": not valid JSON (" + e.what() + ")");
    }
    if (!json.is_object()) {
        throw TargetDatabaseError(file + ": expected an object");
    }
    if (json.contains("width_m")) {
        const auto& w = json["width_m"];
        // The test is written as a negated "greater than" so that a NaN would fail it too. The
        // type is checked first, since get<double>() throws the JSON library's own exception on a
        // string or an object.
        if (!w.is_number() || !(w.get<double>() > 0) || w.get<double>() > 100) {
            throw TargetDatabaseError(file + ": width_m must be a positive number of metres");
        }
        source.widthMetres = w.get<double>();
    }
    if (json.contains("virtual_buttons")) {
        const auto& list = json["virtual_buttons"];
        if (!list.is_array()) {
            throw TargetDatabaseError(file + ": virtual_buttons must be an array");
        }
        // Button names need to be unique within one picture only; the set starts empty for each
        // sidecar.
        std::set<std::string> names;
        for (const auto& b : list) {
            if (!b.is_object() || !b.contains("name") || !b["name"].is_string() ||
                b["name"].get<std::string>().empty()) {
                throw TargetDatabaseError(file + ": every virtual button needs a name");
            }
            const std::string name = b["name"].get<std::string>();
            if (!names.insert(name).second) {
                throw TargetDatabaseError(file + ": virtual button " + name + " appears twice");
            }
            // A button with no rect gets a null value here, which fails the array test below and
            // so ends in the same error as a malformed rect.
            const auto& r = b.contains("rect") ? b["rect"] : nlohmann::json();
            bool ok = r.is_array() && r.size() == 4;
            for (size_t i = 0; ok && i < 4; ++i) {
                ok = r[i].is_number();
            }
            cv::Rect2f rect;
            if (ok) {
                rect = {r[0].get<float>(), r[1].get<float>(), r[2].get<float>(), r[3].get<float>()};
                // The rect is in fractions of the picture, so [0.5, 0.5, 0.5, 0.5] is its lower
                // right quarter. The slack of 0.0001 lets through rects that touch the edge and
                // whose float sum rounds to just above 1. ValidateFeatures applies the same
                // limits, so a rect accepted here also passes when the database is loaded.
                ok = rect.x >= 0 && rect.y >= 0 && rect.width > 0 && rect.height > 0 &&
                     rect.x + rect.width <= 1.0001f && rect.y + rect.height <= 1.0001f;
            }
            if (!ok) {
                throw TargetDatabaseError(file + ": virtual button " + name +
                                          " needs a rect [x, y, w, h] inside the picture (0..1)");
            }
            source.buttons.push_back({name, rect});
        }
    }
}

// What one picture yields before the tables are joined. descriptors[i] and positions[i] belong to
// the same keypoint. trackingPoints has one list per pyramid level, the first for the reference at
// its stored size.
struct ExtractedTarget {
    std::vector<Descriptor> descriptors;
    std::vector<FeaturePosition> positions;
    std::vector<uint8_t> reference;
    std::array<std::vector<FeaturePosition>, 3> trackingPoints;
};

// The reference as JPEG within `budget` bytes: at quality 94 when it fits, else at the highest
// quality down to 40 that fits; a picture too detailed even for that (fine noise all over) is
// softened step by step at quality 40 until it fits, the last step kept in any case.
std::vector<uint8_t> EncodeReference(const cv::Mat& reference, int budget) {
    auto encode = [](const cv::Mat& image, int quality) {
        std::vector<uint8_t> bytes;
        cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
        return bytes;
    };
    // A budget of zero or less means no limit, so the first encoding at quality 94 is returned.
    const auto fits = [&](const std::vector<uint8_t>& bytes) {
        return budget <= 0 || bytes.size() <= static_cast<size_t>(budget);
    };
    constexpr int kBest = 94, kLowest = 40;
    std::vector<uint8_t> best = encode(reference, kBest);
    if (fits(best)) {
        return best;
    }
    best = encode(reference, kLowest);
    if (fits(best)) {
        // Binary search over qualities 41 to 93, at most six encodings. `best` starts as the
        // quality 40 result and is replaced only by a higher quality that fits, so it holds a
        // fitting picture whenever the loop stops. The first try is 67: if it fits the search goes
        // on in 68 to 93, if not in 41 to 66. This relies on the size growing with quality.
        int low = kLowest + 1, high = kBest - 1;
        while (low <= high) {
            const int quality = (low + high) / 2;
            std::vector<uint8_t> bytes = encode(reference, quality);
            if (fits(bytes)) {
                best = std::move(bytes);
                low = quality + 1;
            } else {
                high = quality - 1;
            }
        }
        return best;
    }
    for (const double sigma : {1.0, 1.4, 2.0, 2.8, 4.0}) {
        cv::Mat soft;
        // Each step blurs the original reference, not the previous result, so the sigmas do not
        // add up. The zero kernel size lets OpenCV derive it from sigma.
        cv::GaussianBlur(reference, soft, {0, 0}, sigma);
        best = encode(soft, kLowest);
        if (fits(best)) {
            break;
        }
    }
    return best;
}

// Does all the work on one picture. Features for recognition come from one scaled copy, while the
// stored reference and its tracking points come from another, so the two sizes can be set
// independently. It touches no shared state, which lets Build run it on several threads at once.
ExtractedTarget Extract(const TargetSource& source, const TargetDatabaseOptions& options) {
    ExtractedTarget out;
    const cv::Mat working = WorkingImage(source.image, options.workingSize);
    // Eight pyramid levels, each 1.2 times smaller than the last, let a target be matched at
    // different distances. Comparing two points per bit (the 2) gives binary descriptors that suit
    // plain Hamming distance. A FAST threshold of 12, below OpenCV's default of 20, admits weaker
    // corners in low-contrast pictures.
    auto orb = cv::ORB::create(options.featuresPerTarget, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE,
                               31, 12);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    orb->detectAndCompute(working, cv::noArray(), keypoints, descriptors);
    out.descriptors = DescriptorsFromMat(descriptors);
    out.positions.reserve(keypoints.size());
    for (const auto& k : keypoints) {
        // Positions are kept as fractions of the picture, so they do not depend on the working
        // size. The half pixel moves from the pixel's index to its centre: x = 0 in a 640 pixel
        // wide image becomes 0.5 / 640, not 0.
        out.positions.push_back(
            FeaturePosition::Of((k.pt.x + 0.5f) / working.cols, (k.pt.y + 0.5f) / working.rows));
    }
    const cv::Mat reference = WorkingImage(source.image, options.referenceSize);
    out.reference = EncodeReference(reference, options.referenceBytes);
    out.reference.shrink_to_fit(); // the encoder leaves a fifth of it spare
    // Points for optical flow, chosen on the stored reference as the tracker will decode it.
    cv::Mat level = cv::imdecode(out.reference, cv::IMREAD_GRAYSCALE);
    // The size of level 0, kept while `level` shrinks, so that points from all three levels are
    // mapped to fractions of the same picture.
    const cv::Size base = level.size();
    for (int l = 0; l < 3; ++l) {
        const cv::Matx33d toNormalised = PyramidToNormalised(l, base);
        const int margin = 9;
        // Keeps points at least 9 pixels away from the border of the level. A level of 18 pixels
        // or less on a side keeps an all-zero mask and so yields no points.
        cv::Mat mask(level.size(), CV_8UC1, cv::Scalar(0));
        if (level.cols > 2 * margin && level.rows > 2 * margin) {
            mask(cv::Rect(margin, margin, level.cols - 2 * margin, level.rows - 2 * margin))
                .setTo(255);
        }
        const int wanted = options.trackingPoints[l];
        // Spreads the points over the picture instead of letting them crowd on its strongest
        // corners. The spacing shrinks as more points are wanted: a 320 x 240 level with 100
        // wanted gives sqrt(76800 / 500), about 12.4 pixels. It never drops below 3 pixels.
        const double spacing = std::sqrt(double(level.cols) * level.rows / (5.0 * wanted));
        std::vector<cv::Point2f> points;
        cv::goodFeaturesToTrack(level, points, wanted, 0.005, std::max(3.0, spacing), mask, 5);
        for (const auto& p : points) {
            const cv::Point2f n = MapPoint(toNormalised, p);
            out.trackingPoints[l].push_back(FeaturePosition::Of(n.x, n.y));
        }
        out.trackingPoints[l].shrink_to_fit();
        cv::Mat down;
        cv::pyrDown(level, down);
        level = down;
    }
    return out;
}

} // namespace

// Returns a grey copy whose longer side is `longestSide`, scaled up as well as down: 1280 x 720
// for 640 becomes 640 x 360. The image must not be empty, as its longer side is the divisor.
cv::Mat WorkingImage(const cv::Mat& image, int longestSide) {
    cv::Mat gray;
    if (image.channels() == 3) {
        cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    } else if (image.channels() == 4) {
        cv::cvtColor(image, gray, cv::COLOR_BGRA2GRAY);
    } else {
        gray = image;
    }
    const double scale = double(longestSide) / std::max(gray.cols, gray.rows);
    // The floor of 1 matters for very long strips: 4000 x 2 scaled to 640 would round to a height
    // of 0, which cv::resize refuses.
    const cv::Size size(std::max(1, static_cast<int>(std::lround(gray.cols * scale))),
                        std::max(1, static_cast<int>(std::lround(gray.rows * scale))));
    cv::Mat out;
    // Area averaging avoids aliasing when shrinking, which would otherwise create false corners;
    // cubic interpolation is for enlarging.
    cv::resize(gray, out, size, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
    return out;
}

// Reads the folder's pictures in sorted order together with their sidecars. The first bad picture
// or sidecar throws and ends the whole read, so a caller gets either a complete list or an error
// naming the file.
std::vector<TargetSource>
TargetDatabase::ReadDirectory(const std::string& dir,
                              const std::function<bool(const std::filesystem::path&)>& accept) {
    std::vector<TargetSource> sources;
    std::set<std::string> names;
    for (const fs::path& picture : PicturesIn(dir)) {
        // The filter runs before the name check, so a rejected picture neither takes up a name nor
        // gets decoded.
        if (accept && !accept(picture)) {
            continue;
        }
        TargetSource source;
        source.name = picture.stem().string();
        // The name is the file name without its extension, so poster.png and poster.jpg clash.
        // They would also share the one sidecar, poster.json.
        if (!names.insert(source.name).second) {
            throw TargetDatabaseError("two pictures are named " + source.name);
        }
        // The size from the header first: a small file may unpack into gigabytes.
        std::vector<std::uint8_t> bytes;
        {
            std::ifstream in(picture, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        // When no size can be read from the header the limit is not applied here, and imdecode
        // below decides whether the bytes are a picture.
        if (const auto size = ImageCodec::ReadSize(bytes);
            size && size->first * size->second > ImageCodec::maxDecodedPixels.get()) {
            throw TargetDatabaseError(picture.filename().string() + ": " +
                                      std::to_string(size->first) + "x" +
                                      std::to_string(size->second) + " pixels; at most " +
                                      std::to_string(ImageCodec::maxDecodedPixels.get()) +
                                      " pixels are allowed in a picture");
        }
        // A file that could not be opened leaves `bytes` empty and ends in the same error as an
        // undecodable one. IMREAD_COLOR gives three BGR channels whatever the file holds, which
        // WorkingImage then turns to grey.
        source.image = bytes.empty() ? cv::Mat() : cv::imdecode(bytes, cv::IMREAD_COLOR);
        if (source.image.empty()) {
            throw TargetDatabaseError(picture.filename().string() + ": not a readable picture");
        }
        if (std::min(source.image.cols, source.image.rows) < 64) {
            throw TargetDatabaseError(picture.filename().string() +
                                      ": too small to track (at least 64 pixels a side)");
        }
        // Set before the sidecar is read, because ReadSidecar changes the width only when the file
        // gives one.
        source.widthMetres = kDefaultWidthMetres;
        fs::path sidecar = picture;
        sidecar.replace_extension(".json");
        if (fs::exists(sidecar)) {
            ReadSidecar(sidecar, source);
        } else {
            Debug::Log("Target " + source.name + ": no " + sidecar.filename().string() +
                       ", printed width 0.2 m and no virtual buttons assumed");
        }
        sources.push_back(std::move(source));
    }
    if (sources.empty()) {
        throw TargetDatabaseError("no pictures (.png, .jpg) in " + dir);
    }
    return sources;
}

TargetDatabase TargetDatabase::Build(const std::vector<TargetSource>& sources,
                                     const TargetDatabaseOptions& options) {
    if (sources.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        throw TargetDatabaseError("too many targets (" + std::to_string(sources.size()) + ")");
    }
    // The lambda refers to `sources`, which is fine because the other Build joins its threads
    // before it returns. Copying a source copies only the cv::Mat header; the pixels stay shared.
    return Build(
        static_cast<int>(sources.size()), [&](int i) { return sources[i]; }, options);
}

// `source` is called once per index, from several threads at the same time and in no fixed order,
// so it must tolerate concurrent calls. Taking sources one by one means that about as many
// pictures are in memory as there are threads, not all of them.
TargetDatabase TargetDatabase::Build(int count, const std::function<TargetSource(int)>& source,
                                     const TargetDatabaseOptions& options) {
    if (count <= 0) {
        throw TargetDatabaseError("no targets to build a database from");
    }
    // Each picture is taken, its features found and the picture let go on one thread; what is
    // kept of it is its record and its features.
    std::vector<ExtractedTarget> extracted(count);
    std::vector<TargetRecord> records(count);
    // Without a set number, one thread per core up to eight. hardware_concurrency() may return 0,
    // which the next line raises to 1; that line also avoids more threads than pictures, so 3
    // pictures on 8 cores use 3 threads.
    int threads = options.threads > 0
                      ? options.threads
                      : std::min(8, static_cast<int>(std::thread::hardware_concurrency()));
    threads = std::max(1, std::min(threads, count));
    std::atomic<int> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto work = [&] {
        // The atomic counter hands every index to exactly one thread. Slots i of `extracted` and
        // `records` therefore have a single writer and need no lock, as long as both vectors keep
        // their size while the threads run.
        for (int i = next++; i < count; i = next++) {
            try {
                const TargetSource s = source(i);
                extracted[i] = Extract(s, options);
                TargetRecord& r = records[i];
                r.name = s.name;
                r.widthMetres = s.widthMetres;
                r.imageSize = s.image.size();
                r.buttons = s.buttons;
            } catch (...) {
                // An exception leaving a thread would end the process, so the first one is kept
                // and rethrown after the joins. Moving `next` to the end stops the other threads
                // from starting new pictures; those in progress still finish.
                std::lock_guard lock(failureMutex);
                if (!failure) {
                    failure = std::current_exception();
                }
                next = count;
            }
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread does its share through work() below. With one thread
    // the pool stays empty.
    for (int t = 1; t < threads; ++t) {
        pool.emplace_back(work);
    }
    work();
    // The joins come before any look at `failure` or the results: they make the other threads'
    // writes visible here.
    for (auto& t : pool) {
        t.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }

    TargetDatabase db;
    size_t features = 0;
    for (const auto& e : extracted) {
        features += e.descriptors.size();
    }
    if (features > kMaxFeatures) {
        throw TargetDatabaseError("too many features (" + std::to_string(features) +
                                  "; a database holds at most " + std::to_string(kMaxFeatures) +
                                  ")");
    }
    // The target count settles whether owners take 16 or 32 bits, so the table must be made with
    // it before anything is reserved or appended.
    db.featureTargets_ = FeatureOwners(static_cast<size_t>(count));
    db.descriptors_.reserve(features);
    db.positions_.reserve(features);
    db.featureTargets_.reserve(features);
    db.targets_.reserve(count);
    // Joins in index order, not in the order the threads finished, so target numbers do not depend
    // on timing.
    for (int i = 0; i < count; ++i) {
        TargetRecord& r = records[i];
        r.featureCount = static_cast<uint32_t>(extracted[i].descriptors.size());
        r.referenceImage = std::move(extracted[i].reference);
        r.trackingPoints = std::move(extracted[i].trackingPoints);
        db.descriptors_.insert(db.descriptors_.end(), extracted[i].descriptors.begin(),
                               extracted[i].descriptors.end());
        db.positions_.insert(db.positions_.end(), extracted[i].positions.begin(),
                             extracted[i].positions.end());
        db.featureTargets_.Append(r.featureCount, static_cast<uint32_t>(i));
        db.targets_.push_back(std::move(r));
        // Frees this picture's features as soon as they are copied, so the separate and the joined
        // copies do not both exist in full.
        extracted[i] = {};
    }
    db.BuildIndex(options);
    return db;
}

// One of the two vectors is in use, chosen by wide_ when the table is made; the other stays empty.
// The methods below branch the same way.
void FeatureOwners::reserve(size_t features) {
    if (wide_) {
        wideOwners_.reserve(features);
    } else {
        narrowOwners_.reserve(features);
    }
}

// Gives the next `count` features to `target`. In a narrow table the number is cut to 16 bits
// without a check, so the table must have been made for enough targets.
void FeatureOwners::Append(size_t count, uint32_t target) {
    if (wide_) {
        wideOwners_.insert(wideOwners_.end(), count, target);
    } else {
        narrowOwners_.insert(narrowOwners_.end(), count, static_cast<uint16_t>(target));
    }
}

void FeatureOwners::Resize(size_t features) {
    if (wide_) {
        wideOwners_.resize(features);
    } else {
        narrowOwners_.resize(features);
    }
}

void FeatureOwners::Set(size_t feature, uint32_t target) {
    if (wide_) {
        wideOwners_[feature] = target;
    } else {
        narrowOwners_[feature] = static_cast<uint16_t>(target);
    }
}

size_t FeatureOwners::MemoryBytes() const {
    return narrowOwners_.capacity() * sizeof(uint16_t) + wideOwners_.capacity() * sizeof(uint32_t);
}

// Takes over a table read from a narrow file. If this many targets call for a wide table the
// values are widened one by one, otherwise the vector is moved without copying.
FeatureOwners FeatureOwners::FromNarrow(std::vector<uint16_t> owners, size_t targets) {
    FeatureOwners out(targets);
    if (out.wide_) {
        out.wideOwners_.assign(owners.begin(), owners.end());
    } else {
        out.narrowOwners_ = std::move(owners);
    }
    return out;
}

FeatureOwners FeatureOwners::FromWide(std::vector<uint32_t> owners, size_t targets) {
    FeatureOwners out(targets);
    if (out.wide_) {
        out.wideOwners_ = std::move(owners);
        return out;
    }
    // A wide table for few targets: kept narrow, its values checked as the database's are.
    out.narrowOwners_.resize(owners.size());
    for (size_t f = 0; f < owners.size(); ++f) {
        // Checked before the cast, which keeps only the low 16 bits: 70000 would turn into 4464
        // and could pass for a real target. Smaller numbers that still exceed the target count are
        // left for ValidateFeatures to refuse.
        if (owners[f] > FeatureOwners::kNarrowTargets) {
            throw TargetDatabaseError("damaged: feature " + std::to_string(f) +
                                      " belongs to target " + std::to_string(owners[f]) + " of " +
                                      std::to_string(targets));
        }
        out.narrowOwners_[f] = static_cast<uint16_t>(owners[f]);
    }
    return out;
}

// Makes a database from features computed elsewhere. The three feature tables must run in
// parallel, and `owners` holds target indices. Any featureCount in the given records is
// overwritten with a count taken from `owners`.
TargetDatabase TargetDatabase::FromFeatures(std::vector<TargetRecord> targets,
                                            std::vector<Descriptor> descriptors,
                                            std::vector<FeaturePosition> positions,
                                            const std::vector<uint32_t>& owners,
                                            const TargetDatabaseOptions& options) {
    if (targets.empty()) {
        throw TargetDatabaseError("no targets to build a database from");
    }
    TargetDatabase db;
    db.targets_ = std::move(targets);
    db.descriptors_ = std::move(descriptors);
    db.positions_ = std::move(positions);
    for (auto& t : db.targets_) {
        t.featureCount = 0;
    }
    for (uint32_t t : owners) {
        // An owner out of range is passed over here only to keep the write inside the vector; the
        // checks that follow refuse it.
        if (t < db.targets_.size()) {
            ++db.targets_[t].featureCount;
        }
    }
    db.featureTargets_ = FeatureOwners::FromWide(owners, db.targets_.size());
    if (db.descriptors_.size() > kMaxFeatures) {
        throw TargetDatabaseError("too many features (" + std::to_string(db.descriptors_.size()) +
                                  "; a database holds at most " + std::to_string(kMaxFeatures) +
                                  ")");
    }
    // Has to precede BuildIndex, which reads positions and owners at each descriptor's index and
    // would run past a shorter table. The full Validate cannot be used yet, as there are no leaf
    // offsets to check.
    db.ValidateFeatures();
    db.BuildIndex(options);
    return db;
}

// Trains the vocabulary, then sorts the features by leaf with a counting sort. Afterwards leaf l
// holds features leafOffsets_[l] up to, but not including, leafOffsets_[l + 1]. A target's
// features are then no longer next to each other, and the owners table is what links them to it.
void TargetDatabase::BuildIndex(const TargetDatabaseOptions& options) {
    vocabulary_.Train(descriptors_, options.vocabulary);
    std::vector<int> leafOf(descriptors_.size());
    std::vector<uint32_t> counts(vocabulary_.leafCount() + 1, 0);
    for (size_t i = 0; i < descriptors_.size(); ++i) {
        leafOf[i] = vocabulary_.Leaf(descriptors_[i]);
        // Counted one place to the right, so that the running sum gives the start of each leaf.
        // With three leaves and features in leaves 2, 0, 2 the counts are 0, 1, 0, 2 and the
        // offsets 0, 1, 1, 3: leaf 1 is empty, leaf 2 holds features 1 and 2.
        ++counts[leafOf[i] + 1];
    }
    leafOffsets_.assign(counts.size(), 0);
    for (size_t l = 1; l < counts.size(); ++l) {
        leafOffsets_[l] = leafOffsets_[l - 1] + counts[l];
    }
    // Regroup the features by leaf so that a lookup reads one contiguous run.
    std::vector<uint32_t> fill(leafOffsets_.begin(), leafOffsets_.end() - 1);
    std::vector<Descriptor> descriptors(descriptors_.size());
    std::vector<FeaturePosition> positions(positions_.size());
    FeatureOwners owners(targets_.size());
    owners.Resize(featureTargets_.size());
    for (size_t i = 0; i < descriptors_.size(); ++i) {
        // One destination serves all three tables, which keeps them parallel. Features of the same
        // leaf keep their earlier order.
        const uint32_t at = fill[leafOf[i]]++;
        descriptors[at] = descriptors_[i];
        positions[at] = positions_[i];
        owners.Set(at, featureTargets_[i]);
    }
    descriptors_ = std::move(descriptors);
    positions_ = std::move(positions);
    featureTargets_ = std::move(owners);
}

namespace {

// Targets of `source` (by index, in the order given) appended to the tables of a database being
// put together; its features follow their target.
struct Gathered {
    std::vector<TargetRecord> targets;
    std::vector<Descriptor> descriptors;
    std::vector<FeaturePosition> positions;
    FeatureOwners owners;
};

// Appends the chosen targets of one database and their features. Indices must not repeat, or the
// later entry would take all the features; CombineSubsets ensures this by refusing repeated names.
// `into.owners` must already be made for the final number of targets.
void Gather(const TargetDatabase& source, const std::vector<int>& indices, Gathered& into) {
    // Maps old target numbers to new ones, -1 for those not taken. With 5 targets gathered so far
    // and indices {2, 0} out of four, it becomes 6, -1, 5, -1.
    std::vector<int> newIndex(source.size(), -1);
    for (int i : indices) {
        if (i < 0 || i >= source.size()) {
            throw TargetDatabaseError("no target " + std::to_string(i) + " to take");
        }
        newIndex[i] = static_cast<int>(into.targets.size());
        into.targets.push_back(source.target(i));
    }
    const auto& owners = source.featureTargets();
    // The source's features are grouped by leaf, not by target, so all of them are scanned. Every
    // feature of a taken target is copied, so the featureCount in its copied record stays right.
    for (size_t f = 0; f < owners.size(); ++f) {
        if (const int to = newIndex[owners[f]]; to >= 0) {
            into.descriptors.push_back(source.descriptors()[f]);
            into.positions.push_back(source.positions()[f]);
            into.owners.Append(1, static_cast<uint32_t>(to));
        }
    }
}

} // namespace

// The new database numbers targets in the order given: {5, 2} makes old target 5 number 0 and old
// target 2 number 1. The vocabulary is trained again on the features that were taken.
TargetDatabase TargetDatabase::Subset(const std::vector<int>& targets,
                                      const TargetDatabaseOptions& options) const {
    const std::vector<std::pair<const TargetDatabase*, std::vector<int>>> parts{{this, targets}};
    return CombineSubsets(parts, options);
}

// Numbers run on from part to part: after a first part of 3 targets, target 1 of the second
// becomes 4.
TargetDatabase TargetDatabase::Combine(const std::vector<const TargetDatabase*>& parts,
                                       const TargetDatabaseOptions& options) {
    std::vector<std::pair<const TargetDatabase*, std::vector<int>>> all;
    for (const TargetDatabase* part : parts) {
        std::vector<int> every(part->size());
        std::iota(every.begin(), every.end(), 0);
        all.emplace_back(part, std::move(every));
    }
    return CombineSubsets(all, options);
}

TargetDatabase TargetDatabase::CombineSubsets(
    const std::vector<std::pair<const TargetDatabase*, std::vector<int>>>& parts,
    const TargetDatabaseOptions& options) {
    Gathered gathered;
    size_t total = 0;
    for (const auto& part : parts) {
        total += part.second.size();
    }
    // Sized for all parts together before gathering, since parts whose owners each fit 16 bits may
    // need 32 once joined.
    gathered.owners = FeatureOwners(total);
    std::set<std::string> names;
    uint64_t fingerprint = 0xcbf29ce484222325ULL;
    for (const auto& [part, indices] : parts) {
        for (int i : indices) {
            // Names must be unique across all parts, because Find looks targets up by name. An
            // index out of range is passed over here, and Gather reports it.
            if (i >= 0 && i < part->size() && !names.insert(part->target(i).name).second) {
                throw TargetDatabaseError("two targets are named " + part->target(i).name);
            }
        }
        Gather(*part, indices, gathered);
        // Chains the parts' fingerprints as decimal text, so the order of the parts changes the
        // result. The chosen indices do not enter it.
        fingerprint = Fnv1a(std::to_string(part->sourceFingerprint()), fingerprint);
    }
    if (gathered.targets.empty()) {
        throw TargetDatabaseError("no targets to build a database from");
    }
    TargetDatabase db;
    db.targets_ = std::move(gathered.targets);
    db.descriptors_ = std::move(gathered.descriptors);
    db.positions_ = std::move(gathered.positions);
    db.featureTargets_ = std::move(gathered.owners);
    db.sourceFingerprint_ = fingerprint;
    if (db.descriptors_.size() > kMaxFeatures) {
        throw TargetDatabaseError("too many features (" + std::to_string(db.descriptors_.size()) +
                                  "; a database holds at most " + std::to_string(kMaxFeatures) +
                                  ")");
    }
    db.BuildIndex(options);
    return db;
}

bool IsFeaturePreview(const std::string& fileName) {
    constexpr std::string_view suffix = ".features.png";
    // The name must be longer than the suffix, so a file called just ".features.png" does not
    // count. Case is ignored: poster.Features.PNG is a preview of poster.
    return fileName.size() > suffix.size() &&
           Lower(fileName.substr(fileName.size() - suffix.size())) == suffix;
}

TargetDatabase TargetDatabase::BuildFromDirectory(const std::string& dir,
                                                  const TargetDatabaseOptions& options) {
    TargetDatabase db = Build(ReadDirectory(dir), options);
    db.sourceFingerprint_ = FingerprintDirectory(dir);
    return db;
}

// Hashes the names, sizes and modification times of the pictures and their sidecars, not their
// contents, so it is cheap enough to run at each LoadOrBuild. Touching a file changes the result
// even when its bytes stay the same.
uint64_t TargetDatabase::FingerprintDirectory(const std::string& dir) {
    // The same for either file version: a folder's fingerprint does not change when it grows
    // past the narrow format's targets.
    uint64_t hash =
        Fnv1a("targets v" + std::to_string(kNarrowFormatVersion), 0xcbf29ce484222325ULL);
    for (const fs::path& picture : PicturesIn(dir)) {
        fs::path sidecar = picture;
        sidecar.replace_extension(".json");
        for (const fs::path& p : {picture, sidecar}) {
            std::error_code error;
            if (!fs::exists(p, error)) {
                // A missing sidecar adds nothing, so creating or deleting one changes the
                // fingerprint and leads to a rebuild.
                continue;
            }
            const auto size = fs::file_size(p, error);
            const auto time = fs::last_write_time(p, error).time_since_epoch().count();
            hash = Fnv1a(p.filename().string() + "|" + std::to_string(size) + "|" +
                             std::to_string(time),
                         hash);
        }
    }
    return hash;
}

// Linear search by exact, case-sensitive name; -1 when there is none.
int TargetDatabase::Find(const std::string& name) const {
    for (size_t i = 0; i < targets_.size(); ++i) {
        if (targets_[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

cv::Mat TargetDatabase::DecodeReference(int index) const {
    // at() throws std::out_of_range for a bad index, negative ones included, which makes the plain
    // [index] in the error below valid.
    const auto& bytes = targets_.at(index).referenceImage;
    cv::Mat image = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
    if (image.empty()) {
        throw TargetDatabaseError("damaged: the reference picture of " + targets_[index].name +
                                  " cannot be decoded");
    }
    return image;
}

// Counts capacities instead of sizes, since spare room takes memory too.
size_t TargetDatabase::MemoryBytes() const {
    size_t bytes = sizeof(*this);
    for (const auto& t : targets_) {
        bytes += sizeof(t) + t.name.capacity() + t.referenceImage.capacity() +
                 t.buttons.capacity() * sizeof(VirtualButtonRegion);
        for (const auto& points : t.trackingPoints) {
            bytes += points.capacity() * sizeof(FeaturePosition);
        }
    }
    bytes += descriptors_.capacity() * sizeof(Descriptor) +
             positions_.capacity() * sizeof(FeaturePosition) + featureTargets_.MemoryBytes() +
             vocabulary_.MemoryBytes() + leafOffsets_.capacity() * sizeof(uint32_t);
    return bytes;
}

std::vector<uint8_t> TargetDatabase::ToBytes() const {
    // One buffer for the header and the payload, reserved at about its size, so that a large
    // database is held once more while it is written, not three times.
    size_t estimate = kHeaderSize + 64 + vocabulary_.MemoryBytes() +
                      leafOffsets_.size() * sizeof(uint32_t) +
                      descriptors_.size() * (sizeof(Descriptor) + sizeof(FeaturePosition)) +
                      featureTargets_.MemoryBytes();
    for (const auto& t : targets_) {
        // 64 bytes a button is a guess: the rect takes 16, the rest is for the name. A longer name
        // merely makes the buffer grow.
        estimate +=
            kMinTargetBytes + t.name.size() + t.referenceImage.size() + t.buttons.size() * 64;
        for (const auto& points : t.trackingPoints) {
            estimate += points.size() * sizeof(FeaturePosition);
        }
    }
    BinaryWriter payload;
    payload.bytes().reserve(estimate);
    for (char c : kMagic) {
        payload.Put<char>(c);
    }
    // The version tells FromBytes whether 16-bit or 32-bit owners follow, so it has to agree with
    // the table written further down. From here on the order of the Put calls is the file format,
    // and FromBytes reads in exactly this order.
    payload.Put<uint32_t>(formatVersion());
    payload.Put<uint64_t>(0); // the payload's size and checksum, filled in below
    payload.Put<uint64_t>(0);
    payload.Put<uint64_t>(sourceFingerprint_);
    payload.Put<uint32_t>(static_cast<uint32_t>(targets_.size()));
    for (const auto& t : targets_) {
        payload.PutString(t.name);
        payload.Put<double>(t.widthMetres);
        payload.Put<int32_t>(t.imageSize.width);
        payload.Put<int32_t>(t.imageSize.height);
        payload.Put<uint32_t>(t.featureCount);
        payload.Put<uint32_t>(static_cast<uint32_t>(t.buttons.size()));
        for (const auto& b : t.buttons) {
            payload.PutString(b.name);
            payload.Put<float>(b.rect.x);
            payload.Put<float>(b.rect.y);
            payload.Put<float>(b.rect.width);
            payload.Put<float>(b.rect.height);
        }
        payload.PutArray(t.referenceImage);
        for (const auto& points : t.trackingPoints) {
            payload.PutArray(points);
        }
    }
    payload.PutArray(descriptors_);
    payload.PutArray(positions_);
    if (featureTargets_.wide()) {
        payload.PutArray(featureTargets_.wide32());
    } else {
        payload.PutArray(featureTargets_.narrow());
    }
    vocabulary_.Write(payload);
    payload.PutArray(leafOffsets_);

    std::vector<uint8_t> bytes = std::move(payload.bytes());
    const uint64_t size = bytes.size() - kHeaderSize;
    // Covers what comes after the header, so filling in the two header fields does not change it.
    const uint64_t checksum = Fnv1a(bytes.data() + kHeaderSize, size);
    std::memcpy(bytes.data() + 12, &size, sizeof size);
    std::memcpy(bytes.data() + 20, &checksum, sizeof checksum);
    return bytes;
}

void TargetDatabase::Save(const std::string& path) const {
    const std::vector<uint8_t> bytes = ToBytes();
    // Written beside the destination under a name of this writer's own and renamed over it, so
    // a reader never sees half a file and two writers never share one.
    static std::atomic<unsigned> written{0};
    const fs::path target(path);
    // Kept in the destination's folder because a rename replaces a file in one step only within a
    // file system. The process id separates processes, the atomic counter separates threads and
    // repeated saves.
    const fs::path temporary =
        target.string() + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(written++);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw TargetDatabaseError("cannot write " + temporary.string());
        }
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Buffered data may fail only when it reaches the disk, so the stream is flushed before
        // its state is checked. The enclosing block closes the file before the rename.
        out.flush();
        if (!out) {
            throw TargetDatabaseError("cannot write " + temporary.string());
        }
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        throw TargetDatabaseError("cannot write " + path);
    }
}

TargetDatabase TargetDatabase::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw TargetDatabaseError(path + ": cannot be opened");
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    return FromBytes(bytes, path);
}

// Checks from the outside in: magic, version, size, checksum, then the contents. `path` serves
// only to name the source in error messages.
TargetDatabase TargetDatabase::FromBytes(const std::vector<uint8_t>& bytes,
                                         const std::string& path) {
    if (bytes.size() < kHeaderSize || !std::equal(kMagic, kMagic + 8, bytes.begin())) {
        throw TargetDatabaseError(path + ": not a Lumora target database");
    }
    BinaryReader header(bytes.data() + 8, kHeaderSize - 8);
    const uint32_t version = header.Get<uint32_t>();
    // Tested before size and checksum, so that a file of another version is reported as such and
    // not as damaged.
    if (version != kNarrowFormatVersion && version != kWideFormatVersion) {
        throw TargetDatabaseError(path + ": target database version " + std::to_string(version) +
                                  " is not supported (this build reads versions " +
                                  std::to_string(kNarrowFormatVersion) + " and " +
                                  std::to_string(kWideFormatVersion) + "); rebuild it");
    }
    const uint64_t size = header.Get<uint64_t>();
    const uint64_t checksum = header.Get<uint64_t>();
    // Must come before the checksum, which reads `size` bytes: a larger number from the header
    // would run past the buffer.
    if (size != bytes.size() - kHeaderSize) {
        throw TargetDatabaseError(path + ": damaged (the file is cut short or has extra bytes)");
    }
    if (Fnv1a(bytes.data() + kHeaderSize, size) != checksum) {
        throw TargetDatabaseError(path + ": damaged (checksum mismatch)");
    }
    TargetDatabase db;
    try {
        BinaryReader r(bytes.data() + kHeaderSize, size);
        db.sourceFingerprint_ = r.Get<uint64_t>();
        const uint32_t count = r.Get<uint32_t>();
        if (count == 0) {
            throw TargetDatabaseError("damaged: the database holds no targets");
        }
        if (version == kNarrowFormatVersion && count > FeatureOwners::kNarrowTargets) {
            throw TargetDatabaseError("damaged: " + std::to_string(count) +
                                      " targets in a version 2 database, which numbers at most " +
                                      std::to_string(FeatureOwners::kNarrowTargets));
        }
        // Bounds the count by what the remaining bytes could hold before memory is reserved for
        // it. A record takes at least 60 bytes, so 600 remaining bytes allow 10 targets at most.
        if (count > r.remaining() / kMinTargetBytes) {
            throw TargetDatabaseError("damaged: " + std::to_string(count) +
                                      " targets do not fit in the file's " + std::to_string(size) +
                                      " bytes");
        }
        db.targets_.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            TargetRecord t;
            t.name = r.GetString();
            t.widthMetres = r.Get<double>();
            t.imageSize.width = r.Get<int32_t>();
            t.imageSize.height = r.Get<int32_t>();
            t.featureCount = r.Get<uint32_t>();
            const uint32_t buttons = r.Get<uint32_t>();
            // A loose bound: a button takes well over one byte, so a count above the remaining
            // bytes cannot be true.
            if (buttons > r.remaining()) {
                throw TargetDatabaseError("damaged: button count out of range");
            }
            for (uint32_t b = 0; b < buttons; ++b) {
                VirtualButtonRegion button;
                button.name = r.GetString();
                button.rect.x = r.Get<float>();
                button.rect.y = r.Get<float>();
                button.rect.width = r.Get<float>();
                button.rect.height = r.Get<float>();
                t.buttons.push_back(button);
            }
            t.referenceImage = r.GetArray<uint8_t>();
            for (auto& points : t.trackingPoints) {
                points = r.GetArray<FeaturePosition>();
            }
            db.targets_.push_back(std::move(t));
        }
        db.descriptors_ = r.GetArray<Descriptor>();
        db.positions_ = r.GetArray<FeaturePosition>();
        db.featureTargets_ = version == kNarrowFormatVersion
                                 ? FeatureOwners::FromNarrow(r.GetArray<uint16_t>(), count)
                                 : FeatureOwners::FromWide(r.GetArray<uint32_t>(), count);
        db.vocabulary_.Read(r);
        db.leafOffsets_ = r.GetArray<uint32_t>();
        db.Validate();
    } catch (const TargetDatabaseError& e) {
        // Puts the path in front of messages thrown while reading, which do not know which file
        // they concern.
        throw TargetDatabaseError(path + ": " + e.what());
    }
    return db;
}

void TargetDatabase::Validate() const {
    ValidateFeatures();
    const size_t n = descriptors_.size();
    auto fail = [](const std::string& what) { throw TargetDatabaseError("damaged: " + what); };
    // Offsets that start at 0, end at the number of features and never fall give every leaf a run
    // inside the tables. Equal neighbours are fine: they mark an empty leaf.
    if (leafOffsets_.size() != static_cast<size_t>(vocabulary_.leafCount()) + 1 ||
        leafOffsets_.front() != 0 || leafOffsets_.back() != n) {
        fail("the index does not cover the features");
    }
    for (size_t l = 1; l < leafOffsets_.size(); ++l) {
        if (leafOffsets_[l] < leafOffsets_[l - 1]) {
            fail("the index is out of order");
        }
    }
}

// Checks all but the index, so FromFeatures can use it before an index exists. `fail` throws, so
// the lines after each test may rely on what it established.
void TargetDatabase::ValidateFeatures() const {
    const size_t n = descriptors_.size();
    auto fail = [](const std::string& what) { throw TargetDatabaseError("damaged: " + what); };
    if (positions_.size() != n || featureTargets_.size() != n) {
        fail("feature tables disagree in length (" + std::to_string(n) + " features, " +
             std::to_string(positions_.size()) + " positions, " +
             std::to_string(featureTargets_.size()) + " owners)");
    }
    if (n > kMaxFeatures) {
        fail(std::to_string(n) + " features, more than a database numbers");
    }
    std::vector<uint32_t> counts(targets_.size(), 0);
    for (size_t f = 0; f < n; ++f) {
        const int t = featureTargets_[f];
        // A 32-bit owner of 2^31 or more turns negative as an int and is caught by the first half
        // of the test; the message casts it back to show the stored number.
        if (t < 0 || static_cast<size_t>(t) >= targets_.size()) {
            fail("feature " + std::to_string(f) + " belongs to target " +
                 std::to_string(static_cast<uint32_t>(t)) + " of " +
                 std::to_string(targets_.size()));
        }
        ++counts[t];
    }
    for (size_t i = 0; i < targets_.size(); ++i) {
        const auto& t = targets_[i];
        // Negated so that a NaN width from a file is refused as well. The button test below is
        // written the same way for its floats.
        if (!(t.widthMetres > 0) || t.imageSize.width <= 0 || t.imageSize.height <= 0) {
            fail("target " + t.name + " is out of range");
        }
        if (counts[i] != t.featureCount) {
            fail("target " + t.name + " claims " + std::to_string(t.featureCount) +
                 " features, the index holds " + std::to_string(counts[i]));
        }
        for (const auto& b : t.buttons) {
            if (!(b.rect.width > 0 && b.rect.height > 0 && b.rect.x >= 0 && b.rect.y >= 0 &&
                  b.rect.x + b.rect.width <= 1.0001f && b.rect.y + b.rect.height <= 1.0001f)) {
                fail("a virtual button of " + t.name + " lies outside its picture");
            }
        }
    }
    // Feature and tracking-point positions are fixed-point fractions of the picture: every value
    // they can hold lies inside it.
}

// Returns the stored database when its fingerprint equals the folder's, otherwise builds and saves
// a new one. `options` plays a part only in building. A stored file that is damaged or of another
// version is logged and replaced, not reported as an error.
TargetDatabase TargetDatabase::LoadOrBuild(const std::string& dir, const std::string& file,
                                           const TargetDatabaseOptions& options) {
    const uint64_t fingerprint = FingerprintDirectory(dir);
    std::error_code error;
    if (fs::exists(file, error)) {
        try {
            TargetDatabase db = Load(file);
            if (db.sourceFingerprint() == fingerprint) {
                return db;
            }
            Debug::Log("Target database " + file + " is older than its pictures; rebuilding");
        } catch (const TargetDatabaseError& e) {
            Debug::LogWarning(std::string("Target database rebuilt: ") + e.what());
        }
    }
    TargetDatabase db = BuildFromDirectory(dir, options);
    // Replaces the fingerprint taken after reading with the one from before it. If a picture
    // changes during the build, the saved value no longer matches the folder and the next call
    // rebuilds.
    db.sourceFingerprint_ = fingerprint;
    db.Save(file);
    Debug::Log("Target database " + file + " built from " + std::to_string(db.size()) +
               " pictures");
    return db;
}

} // namespace lumora
