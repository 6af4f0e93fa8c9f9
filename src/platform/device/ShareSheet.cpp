/*
 * Hands a file to the desktop by starting an external program, a mail draft first and the file's
 * folder second. Share checks the file, has Commands build both argument vectors, then starts them
 * through the installed launcher or Browser::SpawnWatched. A success overwrites only the last
 * program and a failure only the last error, so Share's return value tells which of the two is
 * current.
 */
#include "platform/device/ShareSheet.h"

#include <filesystem>

#include "platform/device/Browser.h"
#include "platform/engine/ClassValue.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Trace.h"

namespace lumora {
namespace {
// Empty by default, which sends Share to Browser::SpawnWatched.
ClassValue<ShareSheet::Launcher> gLauncher{ShareSheet::Launcher{}};
ClassValue<std::string> gLastProgram{std::string{}};
ClassValue<std::string> gLastError{std::string{}};
} // namespace

const std::string& ShareSheet::LastProgram() {
    return gLastProgram.get();
}
const std::string& ShareSheet::LastError() {
    return gLastError.get();
}

std::vector<std::vector<std::string>>
ShareSheet::Commands(const std::string& file, const std::string& subject, const std::string& text) {
    // Made absolute first because a bare name such as shot.png has no parent path, which would
    // leave xdg-open with an empty argument.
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
    // With the error_code overload a failed file query does not throw but counts as a missing
    // file, as does a folder.
    if (!std::filesystem::is_regular_file(file, ec)) {
        Debug::LogError("Share: there is no file " + file);
        gLastError = "there is no file " + file;
        return false;
    }
    const Launcher& launch = gLauncher.get();
    const auto commands = Commands(file, subject, text);
    if (!launch) {
        // Watched: a mail program that fails at once (none configured) gives way to the folder;
        // what became of it is the outcome the status line says.
        const int started = Browser::SpawnWatched(commands, file);
        // The result is the index of the command that started; a negative one means none did.
        if (started >= 0) {
            const auto& argv = commands[static_cast<std::size_t>(started)];
            gLastProgram = argv.front();
            Trace::Emit("share_opened",
                        {{"file", file}, {"subject", subject}, {"program", argv.front()}});
            return true;
        }
    }
    // Without a launcher the list is empty, so a failed watched spawn drops to the error below
    // instead of calling an empty function.
    for (const auto& argv : launch ? commands : std::vector<std::vector<std::string>>{}) {
        const bool started = launch(argv);
        if (started) {
            gLastProgram = argv.front();
            Trace::Emit("share_opened",
                        {{"file", file}, {"subject", subject}, {"program", argv.front()}});
            return true;
        }
    }
    Debug::LogError("Share: neither xdg-email nor xdg-open could be started for " + file);
    gLastError = "no mail program or file manager could be started";
    return false;
}

void ShareSheet::SetLauncher(Launcher launcher) {
    gLauncher = std::move(launcher);
}

} // namespace lumora
