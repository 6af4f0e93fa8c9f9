/*
 * Turns a marker record into a folder tree on disk and takes that tree down again. Setup runs one
 * way: names from the record pass through SafeName, become path fields, the folders are made from
 * those fields, and the tag file is written last, into the marker folder. Removal runs the other
 * way, content folders before the marker folder that holds them. Marker paths are tested against
 * the content root just before a folder is made, the tag file is written or a folder is deleted; a
 * refusal is logged and that step skipped. The root is computed once and shared by every call.
 */
#include "cache/AssetDirectory.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include <openssl/evp.h>

#include "cache/FileManagement.h"
#include "cache/TagFile.h"
#include "context/UserData.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace fs = std::filesystem;
namespace {

// A fixed ASCII set, so the result depends on no locale, and a negative char from UTF-8 text is
// harmless here, whereas passing one to std::isspace is undefined.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The text after the last '/', the whole text when there is none.
std::string LastSegment(const std::string& address) {
    // "a/b/model.zip" gives "model.zip"; an address ending in '/' gives an empty text, which
    // SafeName later turns into "_".
    const auto slash = address.rfind('/');
    return slash == std::string::npos ? address : address.substr(slash + 1);
}

bool DirectoryExists(const std::string& path) {
    // With the error code overload a path that cannot be examined counts as missing instead of
    // throwing.
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// Creates the folder (and any missing parents) when it is missing.
void EnsureDirectory(const std::string& path) {
    if (!DirectoryExists(path)) {
        fs::create_directories(path);
    }
}

// Deletes the plain files directly in the folder, each with a trace line.
void DeleteFilesIn(const std::string& folder, const std::string& markerName) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        // A link is removed itself, never followed.
        if (fs::is_directory(entry.symlink_status())) {
            // Sub-folders are left in place, so a caller that then removes the folder with
            // fs::remove fails if one is there.
            continue;
        }
        DebugPanelManager::Debug(markerName + " delete : " + entry.path().filename().string());
        fs::remove(entry.path());
    }
}

// Hex text of the first bytes of the name's SHA-256 digest: 64 bits keep different names apart.
std::string Digest(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("the name digest could not be computed");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < 8 && i < size; ++i) {
        // Two hex digits per byte, high half first: a byte 0x3F adds "3f". Eight bytes make 16
        // characters, a length Shortened subtracts from its budget.
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xF];
    }
    return out;
}

// A safe name longer than the limit: as much of its start as fits in whole UTF-8 characters,
// '~', the digest of the whole name, and its extension when it has a short one.
std::string Shortened(const std::string& safe) {
    std::string extension;
    // A dot at position 0 starts a hidden name, not an extension. The limit of 16 counts the dot
    // itself, and a space after the dot means ordinary text rather than an extension.
    if (const auto dot = safe.rfind('.'); dot != std::string::npos && dot > 0 &&
                                          safe.size() - dot <= 16 &&
                                          safe.find(' ', dot) == std::string::npos) {
        extension = safe.substr(dot);
    }
    const std::string digest = Digest(safe);
    // With ".zip" this is 120 - 1 - 16 - 4 = 99 bytes of the start. The longest extension, 16
    // bytes, still leaves 87, so the unsigned subtraction cannot wrap.
    std::size_t keep = AssetDirectory::kMaxNameBytes - 1 - digest.size() - extension.size();
    // safe[keep] is the first byte dropped. UTF-8 continuation bytes have the form 10xxxxxx, so
    // while that byte is one, the cut would split a character and moves back. The index is valid
    // because only names longer than the limit come here.
    while (keep > 0 && (static_cast<unsigned char>(safe[keep]) & 0xC0) == 0x80) {
        --keep; // not inside a character
    }
    std::string shortened = safe.substr(0, keep);
    shortened += '~';
    shortened += digest;
    shortened += extension;
    return shortened;
}

const AppSettings& CurrentSettings() {
    // Without a user context the cache behaves as a fresh settings asset: nothing is kept.
    static const AppSettings defaults;
    const auto& settings = UserData::UserSettings.get();
    return settings ? *settings : defaults;
}

} // namespace

std::string AssetDirectory::SafeName(const std::string& name) {
    std::string safe = name;
    for (char& c : safe) {
        if (c == '/' || c == '\\' || c == '\0') {
            c = '_';
        }
    }
    // Trimming serves the test alone; the name keeps its blanks, so two spaces become "_" followed
    // by two spaces, and ".." becomes "_..".
    const std::string_view trimmed = Trim(safe);
    if (trimmed.empty() || trimmed == "." || trimmed == "..") {
        safe.insert(safe.begin(), '_');
    }
    // Comes after the insertion, since the added '_' can push a name of exactly 120 bytes over the
    // limit.
    if (safe.size() > kMaxNameBytes) {
        safe = Shortened(safe);
    }
    return safe;
}

const std::string& AssetDirectory::GetDownloadContentPath() {
    // An empty value means not computed yet; later calls return the stored path.
    if (downloadContentPath_.get().empty()) {
        std::string root = Application::persistentDataPath() + "/DownloadContent";
        // Every path made from the root is checked against it resolved: a relative root would
        // never match, so it is made absolute once here.
        if (fs::path(root).is_relative()) {
            std::error_code ec;
            const auto absolute = fs::absolute(root, ec);
            if (!ec) {
                root = absolute.lexically_normal().string();
            }
        }
        downloadContentPath_ = root;
    }
    return downloadContentPath_.get();
}

namespace {

// Whether the path lies strictly inside the root, links resolved. A path that cannot be
// resolved at all (a name too long, no access) is not inside; `problem` then says why.
bool InsideRoot(const std::string& rootPath, const std::string& path, std::string& problem) {
    // A relative path would be resolved against the current directory, so it is refused before any
    // resolving.
    if (path.empty() || !fs::path(path).is_absolute()) {
        return false;
    }
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(rootPath, ec);
    if (ec) {
        problem = ec.message();
        return false;
    }
    // weakly_canonical resolves the part of the path that exists and normalizes the rest, so a
    // file or folder not created yet can be checked too.
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec) {
        problem = ec.message();
        return false;
    }
    // Compares whole components, not characters: for root /d/Content, /d/Content/m/x gives "m/x",
    // /d/Content2 gives "../Content2", and the root itself gives ".", which is refused so that the
    // root can never be deleted as a marker's folder.
    const fs::path relative = target.lexically_relative(root);
    if (relative.empty() || relative == ".") {
        return false;
    }
    // Only a first component that is exactly ".." leads out; a folder named "..a" is still inside.
    const fs::path first = *relative.begin();
    return first != ".." && first != ".";
}

} // namespace

bool AssetDirectory::IsInsideContentRoot(const std::string& path) {
    std::string problem;
    return InsideRoot(GetDownloadContentPath(), path, problem);
}

bool AssetDirectory::CheckInsideContentRoot(const std::string& path, const std::string& operation) {
    std::string problem;
    if (InsideRoot(GetDownloadContentPath(), path, problem)) {
        return true;
    }
    const std::string message =
        problem.empty()
            ? "Refused to " + operation + " outside the content root: '" + path + "'"
            : "Refused to " + operation + ": '" + path + "' cannot be resolved: " + problem;
    DebugPanelManager::Error(message);
    Debug::LogError(message);
    return false;
}

// The order matters: the marker folder path is the base of the others, SetupBundlePaths needs
// FileName, and the folders must exist before the tag file is written. FileName is recomputed on
// each call, while a marker folder path already set is kept.
void AssetDirectory::SetupPathData(MarkerData& markerData) {
    const std::string folderName = SafeName(
        markerData.BundleFileName.empty() ? markerData.MarkerName : markerData.BundleFileName);
    markerData.FileName = markerData.GetAssetURL.empty()
                              ? std::string{}
                              : SafeName(LastSegment(markerData.GetAssetURL));
    if (markerData.MarkerFolderPath.empty()) {
        markerData.MarkerFolderPath = GetDownloadContentPath() + "/" + folderName;
    }
    // Only the path is filled in here, and only when the first thumbnail entry has an address;
    // nothing is fetched.
    if (markerData.ThumbnailPath.empty() && !markerData.get_image_marker_thumbnail.empty() &&
        !markerData.get_image_marker_thumbnail.front().image_url.empty()) {
        markerData.ThumbnailPath = markerData.MarkerFolderPath + "/" + kThumbnailFileName;
    }
    SetupBundlePaths(markerData);
    SetupVideoPaths(markerData);
    CheckDirectoryForAssetBundle(markerData);
    WriteTrackingMarkerFile(markerData);
}

void AssetDirectory::SetupBundlePaths(MarkerData& markerData) {
    // Without an asset address the bundle paths stay as they were, so a record with none gets no
    // bundle folder.
    if (markerData.FileName.empty()) {
        return;
    }
    if (markerData.BundleFolderPath.empty()) {
        markerData.BundleFolderPath = markerData.MarkerFolderPath + "/Bundle/";
    }
    if (markerData.BundleFilePath.empty()) {
        markerData.BundleFilePath = markerData.BundleFolderPath + markerData.FileName;
    }
}

void AssetDirectory::SetupVideoPaths(MarkerData& markerData) {
    DebugPanelManager::Debug("SetupVidPaths with video count : " +
                             std::to_string(markerData.MarkerVideoSetDataList.size()));
    // Set anew on each call, unlike the bundle folder; a video that already has a path keeps it,
    // and null entries are skipped.
    markerData.VideoFolderPath = markerData.MarkerFolderPath + "/Videos/";
    for (auto& set : markerData.MarkerVideoSetDataList) {
        for (auto& video : set.VideoDatas) {
            if (video && video->VideoPath.empty()) {
                video->VideoPath =
                    markerData.VideoFolderPath + SafeName(LastSegment(video->Get_video_url));
            }
        }
    }
}

void AssetDirectory::CheckDirectoryForAssetBundle(const MarkerData& markerData) {
    // The root is made without the inside check, which would refuse it because it accepts only
    // paths strictly below the root.
    EnsureDirectory(GetDownloadContentPath());
    if (!markerData.MarkerFolderPath.empty() && !DirectoryExists(markerData.MarkerFolderPath) &&
        CheckInsideContentRoot(markerData.MarkerFolderPath, "create the marker folder")) {
        fs::create_directories(markerData.MarkerFolderPath);
    }
    if (!markerData.BundleFolderPath.empty() && !DirectoryExists(markerData.BundleFolderPath) &&
        CheckInsideContentRoot(markerData.BundleFolderPath, "create the bundle folder")) {
        fs::create_directories(markerData.BundleFolderPath);
    }
    if (!markerData.VideoFolderPath.empty() && !DirectoryExists(markerData.VideoFolderPath) &&
        CheckInsideContentRoot(markerData.VideoFolderPath, "create the video folder")) {
        DebugPanelManager::Debug("create video directory at : " + markerData.VideoFolderPath);
        fs::create_directories(markerData.VideoFolderPath);
    }
}

void AssetDirectory::WriteTrackingMarkerFile(const MarkerData& markerData) {
    const std::string content = markerData.MarkerFolderPath + "/" + kTagFileStem;
    const std::string file = content + ".txt";
    // A refusal returns before the two shared tracking paths change, so they go on naming the
    // previous tag file.
    if (!CheckInsideContentRoot(file, "write the tag file")) {
        return;
    }
    trackingContentPath = content;
    trackingFilePath = file;
    // Written beside and moved over the old file, so a crash leaves the old record or the new
    // one, never half of one.
    FileManagement::WriteAllText(file, TagFile::Write(markerData));
}

std::shared_ptr<MarkerData> AssetDirectory::ReadTrackingMarkerFile(const std::string& filePath) {
    std::error_code ec;
    if (filePath.empty() || !fs::is_regular_file(filePath, ec)) {
        DebugPanelManager::Debug("There's no tag file at : " + filePath);
        return nullptr;
    }
    std::ifstream in(filePath, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read the buffer directly, so a file that exists but could not be opened shows
    // here as a failed stream without end of file. It throws rather than passing as an empty text.
    if (!in && !in.eof()) {
        throw fs::filesystem_error("cannot read the tag file", filePath,
                                   std::make_error_code(std::errc::io_error));
    }
    // Only a JSON error becomes a null record; other exceptions reach the caller.
    try {
        return std::make_shared<MarkerData>(TagFile::Read(text));
    } catch (const JsonException& error) {
        const std::string message =
            "The tag file at " + filePath + " holds no record: " + error.what();
        DebugPanelManager::Error(message);
        Debug::LogError(message);
        return nullptr;
    }
}

void AssetDirectory::DeleteAssetDirectory(const MarkerData& markerData) {
    // Both content folders go first, because DeleteMarkerFolder does nothing while either still
    // exists.
    DeleteContentVideo(markerData);
    DeleteContentModel(markerData);
    DeleteMarkerFolder(markerData);
}

void AssetDirectory::DeleteContentFolder(const MarkerData& markerData, const std::string& folder,
                                         const std::string& what) {
    // Existence is tested first, so an empty or missing folder path ends quietly, without a
    // refusal in the log.
    if (!DirectoryExists(folder) || !CheckInsideContentRoot(folder, "delete the " + what)) {
        return;
    }
    DeleteFilesIn(folder, markerData.MarkerName);
    fs::remove(folder); // empty now; a sub-folder nobody put there is an error
    DebugPanelManager::Debug("Deleted " + markerData.MarkerName + " " + what + " path");
}

void AssetDirectory::DeleteContentVideo(const MarkerData& markerData) {
    DeleteContentFolder(markerData, markerData.VideoFolderPath, "video folder");
}

void AssetDirectory::DeleteContentModel(const MarkerData& markerData) {
    DeleteContentFolder(markerData, markerData.BundleFolderPath, "bundle folder");
}

void AssetDirectory::DeleteMarkerFolder(const MarkerData& markerData) {
    if (DirectoryExists(markerData.BundleFolderPath) ||
        DirectoryExists(markerData.VideoFolderPath) ||
        !DirectoryExists(markerData.MarkerFolderPath)) {
        return;
    }
    if (!CheckInsideContentRoot(markerData.MarkerFolderPath, "delete the marker folder")) {
        return;
    }
    // Run before remove_all so that each plain file gets its trace line; remove_all then takes
    // whatever remains, sub-folders included.
    DeleteFilesIn(markerData.MarkerFolderPath, markerData.MarkerName);
    fs::remove_all(markerData.MarkerFolderPath);
    DebugPanelManager::Debug(markerData.MarkerName + " folder path");
}

void AssetDirectory::AutoDeleteAssetDirectory(const std::shared_ptr<MarkerData>& markerData,
                                              const ContentFiles* files) {
    if (!markerData) {
        return;
    }
    const AppSettings& settings = CurrentSettings();
    // A null `files` skips the content removal, but the marker folder is still tried below.
    if (files) {
        switch (files->removal) {
        case ContentFiles::Removal::Bundle:
            if (!settings.CacheContent) {
                DeleteContentModel(*markerData);
            }
            break;
        case ContentFiles::Removal::Videos:
            if (!settings.CacheVideoContent) {
                DeleteContentVideo(*markerData);
            }
            break;
        case ContentFiles::Removal::BundleAndVideos:
            // CacheContent alone decides for both folders here; CacheVideoContent is consulted
            // only for the Videos case.
            if (!settings.CacheContent) {
                DeleteContentModel(*markerData);
                DeleteContentVideo(*markerData);
            }
            break;
        }
    }
    DeleteMarkerFolder(*markerData);
}

} // namespace lumora
