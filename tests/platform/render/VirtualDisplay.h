#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "XTestInput.h"

extern char** environ;

namespace lumora::test {

inline std::string FindXvfb() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/Xvfb";
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// An X server of our own on a free display number, for the length of one test program.
class VirtualDisplay {
public:
    bool Start(std::string& error) {
        const std::string xvfb = FindXvfb();
        if (xvfb.empty()) {
            error = "no Xvfb";
            return false;
        }
        // The server picks a free display number itself and writes it to our pipe, so test
        // programs running side by side never share a server.
        int fds[2];
        if (pipe(fds) != 0) {
            error = "no pipe";
            return false;
        }
        std::string arguments[] = {xvfb,        "-displayfd", std::to_string(fds[1]),
                                   "-screen",   "0",          "1280x1024x24",
                                   "-nolisten", "tcp"};
        char* argv[9];
        for (int i = 0; i < 8; ++i) {
            argv[i] = arguments[i].data();
        }
        argv[8] = nullptr;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&pid_, xvfb.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            close(fds[0]);
            pid_ = -1;
            error = "cannot start Xvfb";
            return false;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 20000) > 0) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty()) {
            Stop();
            error = "Xvfb did not report its display";
            return false;
        }
        display_ = ":" + number;
        return XTestInput::CanConnect(display_);
    }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    ~VirtualDisplay() { Stop(); }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Mesa unloads its GL driver when the window's display closes, and a leak report from inside
// an unloaded library cannot name it for tests/lsan.supp. Keep the loaded drivers mapped.
inline void PinGraphicsDrivers() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("_dri.so") != std::string::npos ||
                name.find("libgallium") != std::string::npos) {
                dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
}

// One server for a whole test program, started by the suite's set-up; tests skip where Xvfb is
// not installed and fail when it would not start.
struct SuiteDisplay {
    static inline VirtualDisplay* server = nullptr;
    static inline std::string startError;

    static void Start() {
        if (FindXvfb().empty()) {
            return;
        }
        server = new VirtualDisplay();
        std::string error;
        if (!server->Start(error)) {
            startError = error;
            return;
        }
        setenv("DISPLAY", server->display().c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        unsetenv("WAYLAND_DISPLAY");
    }
    static void Stop() {
        delete server;
        server = nullptr;
    }
};

} // namespace lumora::test
