#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/ar/vision/BinaryDescriptor.h"
#include "platform/ar/vision/BinaryIO.h"
#include "platform/ar/vision/VocabularyTree.h"

namespace lumora {

// A region of a printed picture that acts as a button when covered; normalised picture
// coordinates (0..1 across and down).
struct VirtualButtonRegion {
    std::string name;
    cv::Rect2f rect;
};

// One picture to put into a database.
struct TargetSource {
    std::string name;
    cv::Mat image; // BGR or grey
    double widthMetres = 0.2;
    std::vector<VirtualButtonRegion> buttons;
};

// A point of a picture in normalised coordinates (0..1 across and down), kept in 16 bits a
// coordinate: a 65535th of the picture, far finer than features are found to.
struct FeaturePosition {
    uint16_t x = 0;
    uint16_t y = 0;

    static FeaturePosition Of(float u, float v) {
        auto fix = [](float c) {
            return static_cast<uint16_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 65535.0f));
        };
        return {fix(u), fix(v)};
    }
    float u() const { return x / 65535.0f; }
    float v() const { return y / 65535.0f; }
};

// Which target each feature belongs to: two bytes a feature while the database holds at most
// 65,535 targets, four beyond. The width follows the number of targets, fixed when the table is
// made for them, so that the usual databases keep their size and a larger one is still whole.
class FeatureOwners {
public:
    static constexpr size_t kNarrowTargets = 65535; // most targets numbered in two bytes

    FeatureOwners() = default;
    explicit FeatureOwners(size_t targets) : wide_(targets > kNarrowTargets) {}

    // A target index, as the rest of the code counts targets (a value past INT_MAX read from a
    // damaged file comes out negative, and is refused as any other out of range).
    int operator[](size_t feature) const {
        return wide_ ? static_cast<int>(wideOwners_[feature]) : narrowOwners_[feature];
    }
    size_t size() const { return wide_ ? wideOwners_.size() : narrowOwners_.size(); }
    bool wide() const { return wide_; }
    void reserve(size_t features);
    // `count` more features of `target`.
    void Append(size_t count, uint32_t target);
    void Resize(size_t features);
    void Set(size_t feature, uint32_t target);
    size_t MemoryBytes() const;
    // The stored values, whichever width holds them (the other is empty).
    const std::vector<uint16_t>& narrow() const { return narrowOwners_; }
    const std::vector<uint32_t>& wide32() const { return wideOwners_; }
    // Where feature `feature`'s entry lies in memory (one past the last for size()), for
    // reading a range of them ahead.
    const char* EntryAddress(size_t feature) const {
        return wide_ ? reinterpret_cast<const char*>(wideOwners_.data() + feature)
                     : reinterpret_cast<const char*>(narrowOwners_.data() + feature);
    }
    // The owners of a database of `targets` targets read from a file in either width.
    static FeatureOwners FromNarrow(std::vector<uint16_t> owners, size_t targets);
    static FeatureOwners FromWide(std::vector<uint32_t> owners, size_t targets);

    bool operator==(const FeatureOwners&) const = default;

private:
    bool wide_ = false;
    std::vector<uint16_t> narrowOwners_;
    std::vector<uint32_t> wideOwners_;
};

struct TargetRecord {
    std::string name;
    double widthMetres = 0.2;
    cv::Size imageSize; // of the picture as given
    std::vector<VirtualButtonRegion> buttons;
    uint32_t featureCount = 0;
    std::vector<uint8_t> referenceImage; // grey, encoded; what the tracker aligns against
    // Well-textured points of the reference at its three scales (normalised coordinates).
    std::array<std::vector<FeaturePosition>, 3> trackingPoints;

    double aspect() const {
        return imageSize.width > 0 ? double(imageSize.height) / imageSize.width : 1;
    }
};

struct TargetDatabaseOptions {
    int workingSize = 480; // longest side the features are found at
    int featuresPerTarget = 600;
    int referenceSize = 320; // longest side of the stored reference image
    // Most bytes the stored reference may take (0: no limit), so that a target costs about the
    // same whatever its picture: one too detailed to fit at the usual JPEG quality is stored at
    // the highest lower quality that fits (down to 40), and one too detailed even for that is
    // softened until it fits.
    int referenceBytes = 5000;
    std::array<int, 3> trackingPoints{90, 70, 50}; // per reference scale
    VocabularyTree::Params vocabulary;
    int threads = 0; // 0: the machine's cores, at most 8
};

// The packaged pictures the tracker can recognise: per target its name, printed width and
// virtual-button regions, its features, and one index over all features. Built once from the
// pictures (`lumora-targets build`) and kept in a versioned file of our own; immutable after
// construction, so the recognition thread and the frame loop read it together.
class TargetDatabase {
public:
    // The file's version says how wide its feature owners are: a database of at most 65,535
    // targets is written as version 2 (two bytes an owner, as every earlier build wrote and
    // reads), a larger one as version 3 (four bytes). Both are read.
    static constexpr uint32_t kNarrowFormatVersion = 2;
    static constexpr uint32_t kWideFormatVersion = 3;
    static constexpr double kDefaultWidthMetres = 0.2;
    // Features are numbered in 32 bits (the index's offsets): the most a database may hold.
    static constexpr uint64_t kMaxFeatures = 0xffffffffULL;

    static TargetDatabase Build(const std::vector<TargetSource>& sources,
                                const TargetDatabaseOptions& options = {});
    // The same for `count` pictures that `source` hands over one at a time, from the build's
    // threads together, so that a large set never has to sit decoded in memory: only the
    // pictures being worked on do. `source` must be safe to call from several threads.
    static TargetDatabase Build(int count, const std::function<TargetSource(int)>& source,
                                const TargetDatabaseOptions& options = {});
    // Every .png/.jpg picture in `dir`, each with an optional sidecar NAME.json:
    // {"width_m": 0.2, "virtual_buttons": [{"name": "Play", "rect": [x, y, w, h]}]}.
    static TargetDatabase BuildFromDirectory(const std::string& dir,
                                             const TargetDatabaseOptions& options = {});
    // Every picture is refused past the one picture limit (ImageCodec::maxDecodedPixels), read
    // from its header before it is decoded. `accept`, when given, chooses the pictures read.
    static std::vector<TargetSource>
    ReadDirectory(const std::string& dir,
                  const std::function<bool(const std::filesystem::path&)>& accept = {});
    // Throws TargetDatabaseError naming what is wrong: not a database, another version, damaged.
    static TargetDatabase Load(const std::string& path);
    // The database file for the pictures in `dir`: loaded from `file` when it was built from the
    // same pictures, otherwise built and written there.
    static TargetDatabase LoadOrBuild(const std::string& dir, const std::string& file,
                                      const TargetDatabaseOptions& options = {});
    // Fingerprint of a picture folder (names, sizes, times, sidecars) that LoadOrBuild compares.
    static uint64_t FingerprintDirectory(const std::string& dir);

    // Reads a database from the bytes of its file; `what` names their source in errors. The
    // bytes may come from anywhere: everything is checked before it is used.
    static TargetDatabase FromBytes(const std::vector<uint8_t>& bytes, const std::string& what);
    // One database of several: every target of each part in turn, with one index over all of
    // them. Names must differ across the parts (TargetDatabaseError otherwise).
    static TargetDatabase Combine(const std::vector<const TargetDatabase*>& parts,
                                  const TargetDatabaseOptions& options = {});
    // The same with some targets of each part, by index.
    static TargetDatabase
    CombineSubsets(const std::vector<std::pair<const TargetDatabase*, std::vector<int>>>& parts,
                   const TargetDatabaseOptions& options = {});
    // Targets whose features were found already: `owners[f]` is the index in `targets` of the
    // target feature f belongs to (each record's featureCount is set from them). Checked like a
    // file's contents; the index over the features is built here.
    static TargetDatabase FromFeatures(std::vector<TargetRecord> targets,
                                       std::vector<Descriptor> descriptors,
                                       std::vector<FeaturePosition> positions,
                                       const std::vector<uint32_t>& owners,
                                       const TargetDatabaseOptions& options = {});
    // Some of this database's targets (in the order given) with an index of their own: what a
    // device needs to follow just those.
    TargetDatabase Subset(const std::vector<int>& targets,
                          const TargetDatabaseOptions& options = {}) const;

    // The version ToBytes writes: the narrow one while the targets fit in it.
    uint32_t formatVersion() const {
        return featureTargets_.wide() ? kWideFormatVersion : kNarrowFormatVersion;
    }
    void Save(const std::string& path) const;
    // The bytes Save writes.
    std::vector<uint8_t> ToBytes() const;

    int size() const { return static_cast<int>(targets_.size()); }
    const TargetRecord& target(int index) const { return targets_.at(index); }
    const std::vector<TargetRecord>& targets() const { return targets_; }
    int Find(const std::string& name) const;

    const std::vector<Descriptor>& descriptors() const { return descriptors_; }
    const std::vector<FeaturePosition>& positions() const { return positions_; }
    const FeatureOwners& featureTargets() const { return featureTargets_; }
    const VocabularyTree& vocabulary() const { return vocabulary_; }
    // Features are stored grouped by vocabulary leaf: leaf l holds [LeafBegin(l), LeafEnd(l)).
    uint32_t LeafBegin(int leaf) const { return leafOffsets_[leaf]; }
    uint32_t LeafEnd(int leaf) const { return leafOffsets_[leaf + 1]; }

    cv::Mat DecodeReference(int index) const;
    size_t MemoryBytes() const;
    uint64_t sourceFingerprint() const { return sourceFingerprint_; }

private:
    void BuildIndex(const TargetDatabaseOptions& options);
    // The whole database as a file's contents are checked; ValidateFeatures without the index.
    void Validate() const;
    void ValidateFeatures() const;

    std::vector<TargetRecord> targets_;
    std::vector<Descriptor> descriptors_;
    std::vector<FeaturePosition> positions_;
    FeatureOwners featureTargets_;
    VocabularyTree vocabulary_;
    std::vector<uint32_t> leafOffsets_;
    uint64_t sourceFingerprint_ = 0;
};

// A picture of a target's features written beside it (NAME.features.png); never a target itself.
bool IsFeaturePreview(const std::string& fileName);

// Turns a picture into the grey working image its features are found on.
cv::Mat WorkingImage(const cv::Mat& image, int longestSide);

} // namespace lumora
