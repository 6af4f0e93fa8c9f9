/*
 * Keeps one table of content kinds, searched by exact type string, from which per-type decisions
 * are read. The table starts with the built-in rows on first use and changes through Add and
 * Remove. Lookups return a pointer into the table, so it should be used at once and not stored:
 * adding or erasing a row can move the others.
 */
#include "content/ContentKinds.h"

#include <algorithm>

#include "cache/AssetDirectory.h"
#include "content/ContentSpawner.h"
#include "data/MarkerData.h"

namespace lumora {
namespace {

ContentFiles VideoFiles(bool stored) {
    ContentFiles files;
    files.readyAfter = ContentFiles::ReadyAfter::Videos;
    files.storesVideos = stored;
    files.removal = ContentFiles::Removal::Videos;
    files.progressText = "DownloadVDO.";
    return files;
}

// The two model kinds differ in their files only by what removal deletes: the bundle alone, or the
// videos too.
ContentFiles ModelFiles(ContentFiles::Removal removal) {
    ContentFiles files;
    files.readyAfter = ContentFiles::ReadyAfter::Bundle;
    files.needsBundle = true;
    files.removal = removal;
    files.progressText = "DownloadFile.";
    return files;
}

std::vector<ContentKind> BuiltInKinds() {
    // The three flags in each row are, in order, viewCounted, playsPlaylist and
    // locksIntoFullScreen. So video_alpha counts views and plays the playlist but does not lock
    // into full screen, and 3dmodel does none of the three.
    std::vector<ContentKind> kinds;
    // A plain video streams from its address: nothing is fetched for it, it is ready at once.
    kinds.push_back({"video_mp4", [](const ContentSpawner& s) { return &s.loadVideoPrefab; },
                     VideoFiles(false), true, true, true, "Video", "วิดีโอ"});
    kinds.push_back({"video_alpha", [](const ContentSpawner& s) { return &s.loadVideoAlphaPrefab; },
                     VideoFiles(true), true, true, false, "Video with transparency",
                     "วิดีโอพื้นหลังโปร่งใส"});
    // A model is ready with its bundle; videos named by its record come alongside, unawaited.
    kinds.push_back({"3dmodel", [](const ContentSpawner& s) { return &s.loadModelPrefab; },
                     ModelFiles(ContentFiles::Removal::Bundle), false, false, false, "3D model",
                     "โมเดลสามมิติ"});
    kinds.push_back({"3dmodel_video",
                     [](const ContentSpawner& s) { return &s.loadVideoModelPrefab; },
                     ModelFiles(ContentFiles::Removal::BundleAndVideos), true, true, false,
                     "3D model with video", "โมเดลสามมิติพร้อมวิดีโอ"});
    return kinds;
}

// Must match the number of rows made above: Remove starts its search after this many, so a smaller
// number would open a built-in row to removal.
constexpr std::size_t kBuiltInCount = 4;

} // namespace

std::vector<ContentKind>& ContentKinds::Table() {
    static std::vector<ContentKind> table = BuiltInKinds();
    return table;
}

const ContentKind* ContentKinds::Find(const std::string& type) {
    const auto& table = Table();
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const ContentKind& kind) { return kind.type == type; });
    return it == table.end() ? nullptr : &*it;
}

const ContentKind* ContentKinds::Of(const std::shared_ptr<MarkerData>& marker) {
    return marker ? Of(*marker) : nullptr;
}

const ContentKind* ContentKinds::Of(const MarkerData& marker) {
    return Find(marker.MarkerType);
}

// Replacing happens in place, so a built-in type keeps its position among the protected first rows
// and no type appears twice.
void ContentKinds::Add(ContentKind kind) {
    auto& table = Table();
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const ContentKind& k) { return k.type == kind.type; });
    if (it != table.end()) {
        *it = std::move(kind);
    } else {
        table.push_back(std::move(kind));
    }
}

// The search starts past the built-in rows: with five rows only the fifth is looked at. Asking for
// "3dmodel" or an unknown type therefore erases nothing.
void ContentKinds::Remove(const std::string& type) {
    auto& table = Table();
    const auto first = table.begin() + static_cast<std::ptrdiff_t>(kBuiltInCount);
    table.erase(std::remove_if(first, table.end(),
                               [&](const ContentKind& kind) { return kind.type == type; }),
                table.end());
}

std::string ContentKinds::RefusalReason(const std::string& type) {
    return "unknown content type \"" + type + "\"";
}

void ContentKinds::RemoveCachedFiles(const std::shared_ptr<MarkerData>& marker) {
    // A missing record or unknown type gives a null kind; the clean-up is still called, without a
    // file description.
    const ContentKind* kind = Of(marker);
    AssetDirectory::AutoDeleteAssetDirectory(marker, kind ? &kind->files : nullptr);
}

} // namespace lumora
