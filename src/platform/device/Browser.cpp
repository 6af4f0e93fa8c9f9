#include "platform/device/Browser.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include "platform/engine/ClassValue.h"
#include "platform/engine/Debug.h"

extern char** environ;

namespace lumora {
namespace {

ClassValue<std::string> gOpener{std::string{"xdg-open"}};
ClassValue<Browser::Launcher> gLauncher{Browser::Launcher{}};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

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
        return false;
    }
    const std::vector<std::string> argv{gOpener.get(), url};
    const bool started = gLauncher.get() ? gLauncher.get()(argv) : SpawnDetached(argv);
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
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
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

std::string DetectDeviceModel(const std::string& dmiFolder) {
    const std::string vendor = ReadLine(dmiFolder + "/sys_vendor");
    const std::string product = ReadLine(dmiFolder + "/product_name");
    if (product.empty()) {
        return vendor;
    }
    if (vendor.empty() || product.rfind(vendor, 0) == 0) {
        return product;
    }
    return vendor + " " + product;
}

} // namespace lumora
