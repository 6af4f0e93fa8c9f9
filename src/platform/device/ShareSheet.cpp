/*
 * Hands a file to another desktop program by trying a list of command lines until one starts.
 * Commands builds the list without starting anything; Share checks the file, then runs the entries
 * in order through the launcher that is set, or a detached spawn.
 */
#include "platform/device/ShareSheet.h"

#include <filesystem>

#include "platform/device/Browser.h"
#include "platform/engine/ClassValue.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Trace.h"

namespace lumora {
namespace {
ClassValue<ShareSheet::Launcher> gLauncher{ShareSheet::Launcher{}};
}

std::vector<std::vector<std::string>>
ShareSheet::Commands(const std::string& file, const std::string& subject, const std::string& text) {
    // The folder is derived from the absolute path, since a bare "photo.png" has an empty parent
    // path.
    const std::string absolute = std::filesystem::absolute(file).string();
    std::vector<std::string> mail{"xdg-email", "--attach", absolute};
    if (!subject.empty()) {
        mail.insert(mail.end(), {"--subject", subject});
    }
    if (!text.empty()) {
        mail.insert(mail.end(), {"--body", text});
    }
    const std::string folder = std::filesystem::path(absolute).parent_path().string();
    return {mail, {"xdg-open", folder}};
}

bool ShareSheet::Share(const std::string& file, const std::string& subject,
                       const std::string& text) {
    std::error_code ec;
    // With the error code overload, a failed file query gives false instead of throwing.
    if (!std::filesystem::is_regular_file(file, ec)) {
        Debug::LogError("Share: there is no file " + file);
        return false;
    }
    const Launcher& launch = gLauncher.get();
    for (const auto& argv : Commands(file, subject, text)) {
        // An empty launcher means the default spawn.
        const bool started = launch ? launch(argv) : Browser::SpawnDetached(argv);
        // The first program that starts ends the loop, so the folder is not opened as well.
        if (started) {
            Trace::Emit("share_opened",
                        {{"file", file}, {"subject", subject}, {"program", argv.front()}});
            return true;
        }
    }
    Debug::LogError("Share: neither xdg-email nor xdg-open could be started for " + file);
    return false;
}

void ShareSheet::SetLauncher(Launcher launcher) {
    gLauncher = std::move(launcher);
}

} // namespace lumora
