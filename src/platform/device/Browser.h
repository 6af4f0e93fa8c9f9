#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lumora {

// Opens web addresses in the system browser. Only http and https addresses are handed on, to the
// opener program started directly with an argument vector (never through a shell); anything else
// is refused with a log line.
class Browser {
public:
    using Launcher = std::function<bool(const std::vector<std::string>& argv)>;

    static bool IsOpenable(const std::string& url);
    // Why `url` is not handed on, in words ("only http and https addresses open"); empty when
    // it would be.
    static std::string RefusalReason(const std::string& url);
    static bool Open(const std::string& url);

    // Settings: the opener program (default "xdg-open", found on PATH) and, for tests, the
    // launcher that starts it.
    static void SetOpener(std::string program);
    static void SetLauncher(Launcher launcher);
    static bool SpawnDetached(const std::vector<std::string>& argv);

    // What became of a program started for the person (the browser, a mail draft, a folder).
    struct Outcome {
        std::string subject; // the address or file it was started for
        std::string program; // the program that ran, or the last one tried
        bool ok = false;
        std::string error; // why none did
    };
    // A program that exits within this time with a failure did not do its job (xdg-open exits
    // 3 when the desktop has no browser); one still running then, or done with 0, did.
    static constexpr double kAnswerSeconds = 3.0;
    // Starts the first of tries that can be started and watches it off the main thread; a try
    // that fails within kAnswerSeconds gives way to the next. The index of the try started
    // first, or -1 when none could be started at all (the outcome is recorded then too).
    static int SpawnWatched(std::vector<std::vector<std::string>> tries,
                            const std::string& subject);
    // The outcomes known since the last call, oldest first; main thread.
    static std::vector<Outcome> TakeOutcomes();
    // Records an outcome known at once (a launcher set for tests, a refused address).
    static void RecordOutcome(Outcome outcome);
};

// The device's model name as the machine reports it ("maker model"), or empty.
std::string DetectDeviceModel(const std::string& dmiFolder = "/sys/devices/virtual/dmi/id");

} // namespace lumora
