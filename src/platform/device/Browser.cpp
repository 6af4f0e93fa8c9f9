/*
 * Hands a web address to an opener program and finds out afterwards whether that worked. Open
 * turns away what RefusalReason objects to, then either calls the launcher that was set or goes
 * through SpawnWatched, whose detached thread waits for the program and moves on to the next
 * candidate when one fails. A true result from Open says just that a program was started; the
 * verdict arrives through RecordOutcome in a mutex-guarded list, which TakeOutcomes empties.
 * DetectDeviceModel stands apart and builds a model name from two one-line files.
 */
#include "platform/device/Browser.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include "platform/engine/ClassValue.h"
#include "platform/engine/Debug.h"

extern char** environ;

namespace lumora {
namespace {

ClassValue<std::string> gOpener{std::string{"xdg-open"}};
// An empty launcher, the default, makes Open take the SpawnWatched path.
ClassValue<Browser::Launcher> gLauncher{Browser::Launcher{}};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Outcomes handed from the watching threads to the main thread; the newest few are kept.
struct Outcomes {
    std::mutex mutex;
    std::deque<Browser::Outcome> list;
};

Outcomes& SharedOutcomes() {
    static Outcomes outcomes;
    return outcomes;
}

// Returns the new pid, or -1 when argv is empty or the start fails. The pointers in args refer to
// argv's own strings, so argv must stay unchanged until posix_spawnp returns. Whoever gets the pid
// has to wait for it, or a zombie stays.
pid_t Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (argv.empty() || posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

std::string ExitReason(const std::string& program, int status) {
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (code == 3) {
            return program + " found no program to open it";
        }
        return program + " failed (exit status " + std::to_string(code) + ")";
    }
    // waitpid is called without WUNTRACED, so a status that is not an exit means that a signal
    // ended the program.
    return program + " was stopped by a signal";
}

// Waits for pid up to the answer time: the exit status when it ended by then, none otherwise
// (the caller reaps it later).
bool WaitBriefly(pid_t pid, int& status) {
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(static_cast<int>(Browser::kAnswerSeconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return true;
        }
        // The child cannot be waited for; status 0 makes SpawnWatched count it as a success
        // instead of trying the next program.
        if (done < 0) {
            status = 0;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A file that cannot be opened gives an empty string, because getline then leaves the line as it
// was.
std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    return line;
}

} // namespace

bool Browser::IsOpenable(const std::string& url) {
    return RefusalReason(url).empty();
}

std::string Browser::RefusalReason(const std::string& url) {
    const std::string lower = Lower(url);
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) {
        return "only http and https addresses open";
    }
    // Control characters have no place in an address handed to another program.
    if (std::any_of(url.begin(), url.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        return "the address holds a control character";
    }
    if (url.size() <= lower.find("://") + 3) {
        return "the address names no host";
    }
    return {};
}

bool Browser::Open(const std::string& url) {
    if (const std::string reason = RefusalReason(url); !reason.empty()) {
        Debug::LogError("Refused to open \"" + url + "\": " + reason);
        RecordOutcome({url, {}, false, reason});
        return false;
    }
    const std::vector<std::string> argv{gOpener.get(), url};
    bool started = false;
    if (gLauncher.get()) {
        // A launcher's start is not watched, so its outcome is recorded here; SpawnWatched records
        // its own.
        started = gLauncher.get()(argv);
        RecordOutcome({url, gOpener.get(), started,
                       started ? std::string() : gOpener.get() + " could not be started"});
    } else {
        started = SpawnWatched({argv}, url) >= 0;
    }
    if (!started) {
        Debug::LogError("Could not start " + gOpener.get() + " for " + url);
    }
    return started;
}

void Browser::SetOpener(std::string program) {
    gOpener = std::move(program);
}
void Browser::SetLauncher(Launcher launcher) {
    gLauncher = std::move(launcher);
}

bool Browser::SpawnDetached(const std::vector<std::string>& argv) {
    const pid_t pid = Spawn(argv);
    if (pid < 0) {
        return false;
    }
    // Some openers stay until the browser closes: reap off the main thread so the frame loop
    // never waits and no zombie stays.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

int Browser::SpawnWatched(std::vector<std::vector<std::string>> tries, const std::string& subject) {
    std::size_t next = 0;
    pid_t pid = -1;
    std::string error;
    while (next < tries.size() && pid < 0) {
        pid = Spawn(tries[next]);
        if (pid < 0) {
            error = (tries[next].empty() ? std::string("?") : tries[next].front()) +
                    " could not be started";
        }
        ++next;
    }
    if (pid < 0) {
        RecordOutcome({subject, tries.empty() ? std::string() : tries.back().front(), false,
                       error.empty() ? std::string("nothing to start") : error});
        return -1;
    }
    // next is already one past the try that started: if try 0 failed and try 1 started, next is 2
    // and the index returned is 1.
    const int first = static_cast<int>(next) - 1;
    // The thread owns its copies of the tries and the subject, as it can outlive this call by as
    // long as the program runs.
    std::thread([tries = std::move(tries), subject, pid, next]() mutable {
        std::size_t current = next - 1;
        int status = 0;
        std::string failure;
        while (true) {
            const std::string program = tries[current].front();
            if (!WaitBriefly(pid, status)) {
                // Recorded before the blocking wait, so that the outcome is known after the answer
                // time and not when the program ends.
                RecordOutcome({subject, program, true, {}});
                waitpid(pid, &status, 0); // still running: reaped when it ends
                return;
            }
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                RecordOutcome({subject, program, true, {}});
                return;
            }
            failure = ExitReason(program, status);
            // The next program that can be started gets its turn.
            pid = -1;
            // Skips tries that cannot be started. When none is left, the outcome keeps the program
            // that last ran and its failure, not the names of those skipped.
            while (++current < tries.size() && (pid = Spawn(tries[current])) < 0) {
            }
            if (pid < 0) {
                RecordOutcome({subject, program, false, failure});
                return;
            }
        }
    }).detach();
    return first;
}

void Browser::RecordOutcome(Outcome outcome) {
    Outcomes& outcomes = SharedOutcomes();
    std::lock_guard lock(outcomes.mutex);
    outcomes.list.push_back(std::move(outcome));
    // A ninth outcome pushes out the oldest, so the list stays bounded even if nobody takes from
    // it.
    while (outcomes.list.size() > 8) {
        outcomes.list.pop_front();
    }
}

std::vector<Browser::Outcome> Browser::TakeOutcomes() {
    Outcomes& outcomes = SharedOutcomes();
    std::lock_guard lock(outcomes.mutex);
    // Copying and clearing under one lock keeps an outcome recorded meanwhile by a watching thread
    // from being lost.
    std::vector<Outcome> out(outcomes.list.begin(), outcomes.list.end());
    outcomes.list.clear();
    return out;
}

std::string DetectDeviceModel(const std::string& dmiFolder) {
    const std::string vendor = ReadLine(dmiFolder + "/sys_vendor");
    const std::string product = ReadLine(dmiFolder + "/product_name");
    if (product.empty()) {
        return vendor;
    }
    // The vendor is left out when the product name already begins with it: "Maker" and "Maker
    // Book" give "Maker Book", while "Maker" and "Book" give "Maker Book" as well.
    if (vendor.empty() || product.rfind(vendor, 0) == 0) {
        return product;
    }
    return vendor + " " + product;
}

} // namespace lumora
