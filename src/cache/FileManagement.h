#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/GameObject.h"
#include "platform/engine/Rendering.h"

namespace lumora {

// File sizes as text, folder sizes, pictures from files, and the one-step file write the cache
// uses. All operations are class-wide; the component itself does nothing.
class FileManagement : public Component {
public:
    // A byte count with its unit: "0.00 bytes", "1,024 bytes", "1.50 KB", "10.0 MB".
    static std::string ToFileSize(double value);
    // "0,0" from 100 up, "0.0" from 10 up, "0.00" below, under the current regional format.
    static std::string ThreeNonZeroDigits(double value);
    // Bytes in all files under the folder, sub-folders included.
    static std::int64_t GetDirectorySize(const std::string& p);
    // None when there is no file there or it holds no PNG or JPEG picture.
    static std::shared_ptr<Texture2D> LoadImage(const std::string& filePath);

    // Writes the whole content beside the path, syncs it and moves it over the path, so the
    // path holds either the old file or the complete new one. Throws filesystem_error.
    static void WriteAllBytes(const std::string& path, std::string_view content);
    static void WriteAllText(const std::string& path, std::string_view content) {
        WriteAllBytes(path, content);
    }
};

} // namespace lumora
