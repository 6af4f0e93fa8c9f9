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
};

// The device's model name as the machine reports it ("maker model"), or empty.
std::string DetectDeviceModel(const std::string& dmiFolder = "/sys/devices/virtual/dmi/id");

} // namespace lumora
