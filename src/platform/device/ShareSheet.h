#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lumora {

// The desktop's share sheet: a mail draft with the file attached (xdg-email), or, where that
// program is missing, the file's folder in the file manager (xdg-open). Programs are started
// with an argument vector, never through a shell. Traced as "share_opened".
class ShareSheet {
public:
    using Launcher = std::function<bool(const std::vector<std::string>& argv)>;
    // False, with a log line, when the file is missing or no program could be started.
    static bool Share(const std::string& file, const std::string& subject, const std::string& text);
    // The program the last successful Share started; why the last failed one did not.
    static const std::string& LastProgram();
    static const std::string& LastError();
    // The program lines Share tries, in order.
    static std::vector<std::vector<std::string>>
    Commands(const std::string& file, const std::string& subject, const std::string& text);
    // Tests and scenarios: the launcher that starts the programs (default: detached spawn).
    static void SetLauncher(Launcher launcher);
};

} // namespace lumora
