#pragma once

#include <cstdint>
#include <string>

namespace lumora {

// The desktop's photo and video gallery: an album is a folder of that name under the user's
// pictures folder (images) or videos folder (recordings), as xdg-user-dir names them, falling
// back to ~/Pictures and ~/Videos. Copies are written under a temporary name in the album and
// renamed, so the album never shows half a file.
class Gallery {
public:
    enum class Kind { Image, Video };
    struct Result {
        bool saved = false;
        std::string path;         // the copy in the album
        std::string target;       // where the copy was to go (also when it could not be written)
        std::string error;        // why not, in full (for the log)
        std::string reason;       // why not, in the few words a person reads
        bool writeFailed = false; // the album could not take the copy (full, read-only)
        std::string permission = "Granted";
    };

    // Copies `source` into `album` as `fileName` (a plain name: no folders, no dots-only name).
    static Result Save(const std::string& source, const std::string& album,
                       const std::string& fileName, Kind kind);
    static std::string AlbumFolder(const std::string& album, Kind kind);

    // The file time of now: 100-nanosecond intervals since 1 January 1601 UTC, of the local
    // time read as if it were UTC, as gallery file names carry it.
    static std::int64_t LocalFileTimeNow();
    // "Lumora_<file time><extension>".
    static std::string GalleryName(const std::string& extension);

    // Settings: the pictures and videos folders; empty asks xdg-user-dir again.
    static void SetFolders(std::string pictures, std::string videos);
};

} // namespace lumora
