#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "cache/ContentFiles.h"
#include "data/MarkerData.h"
#include "platform/engine/ClassValue.h"

namespace lumora {

// The device cache: one folder per marker under the content root, holding its bundle, videos,
// thumbnail and the tag file (the stored record). Fills a record's path fields, writes and
// reads the tag file, and removes cached content. Main thread only.
//
// Folder and file names come from server data, so each is made safe before it becomes part of
// a path, and nothing is written or deleted outside the content root. File-system errors are
// not caught here: they end the operation that called in.
class AssetDirectory {
public:
    static constexpr const char* kTagFileStem = "Tag_[DoNotRemove]_";
    static constexpr const char* kThumbnailFileName = "thumbnail.jpg";

    // The last tag file written: without ".txt", and the whole path.
    static inline ClassValue<std::string> trackingContentPath{std::string{}};
    static inline ClassValue<std::string> trackingFilePath{std::string{}};

    // Fills FileName and every empty path field, makes the folders and writes the tag file.
    static void SetupPathData(MarkerData& markerData);
    static void SetupBundlePaths(MarkerData& markerData);
    static void SetupVideoPaths(MarkerData& markerData);
    static void CheckDirectoryForAssetBundle(const MarkerData& markerData);

    // App data folder + "/DownloadContent", fixed for the rest of the run on first use.
    static const std::string& GetDownloadContentPath();

    static void WriteTrackingMarkerFile(const MarkerData& markerData);
    // None when there is no file at the path (trace only) or it holds no record (error line).
    static std::shared_ptr<MarkerData> ReadTrackingMarkerFile(const std::string& filePath);

    static void DeleteAssetDirectory(const MarkerData& markerData);
    static void DeleteContentVideo(const MarkerData& markerData);
    static void DeleteContentModel(const MarkerData& markerData);
    // Removes the marker folder once it holds neither the bundle nor the video folder.
    static void DeleteMarkerFolder(const MarkerData& markerData);
    // Removes what the cache settings do not keep of the content's files (`files` of its kind;
    // none for a kind that is not known: nothing of it is removed), then the marker folder if it
    // is empty of content folders.
    static void AutoDeleteAssetDirectory(const std::shared_ptr<MarkerData>& markerData,
                                         const ContentFiles* files);

    // Longest name kept as it is, in bytes: well inside the file systems' 255-byte limit, with
    // room for the suffixes of the downloader's temporaries.
    static constexpr std::size_t kMaxNameBytes = 120;

    // A name from server data as one path component: unchanged when it is an ordinary name;
    // separators and NUL become '_', and a name that is empty after trimming, "." or ".." gets
    // a leading '_', so it can never name the folder above or the folder itself. A name longer
    // than kMaxNameBytes is shortened to its start (whole characters), '~', a digest of the
    // whole name and its extension, so different long names stay different.
    static std::string SafeName(const std::string& name);
    // True when the path lies strictly inside the content root (symbolic links resolved).
    static bool IsInsideContentRoot(const std::string& path);
    // IsInsideContentRoot, with an error line naming the refused operation when it is not.
    static bool CheckInsideContentRoot(const std::string& path, const std::string& operation);

private:
    static void DeleteContentFolder(const MarkerData& markerData, const std::string& folder,
                                    const std::string& what);

    static inline ClassValue<std::string> downloadContentPath_{std::string{}};
};

} // namespace lumora
