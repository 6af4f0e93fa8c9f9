#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace lumora::tools {

class Storage;

struct ContentManagerOptions {
    std::string contentDir;
    std::string passwordFile; // empty: the manager is off and its page says how to turn it on
    std::function<void(const std::string&)> log;
};

// The content manager at /manage: a page and a JSON API through which editors sign in, see every
// marker with its rating, files, views and check findings, make a marker from a print and a
// video or model, place its content, publish it into the content folder, edit and delete it, and
// print its sheet. It writes the same files a marker made by hand has; drafts wait in the content
// folder's .manage/ until they are published.
class ContentManager {
public:
    // The largest upload of each kind.
    static constexpr std::size_t kMaxPrintBytes = 8 * 1024 * 1024;
    static constexpr std::size_t kMaxVideoBytes = 64 * 1024 * 1024;
    static constexpr std::size_t kMaxModelBytes = 32 * 1024 * 1024;
    // The environment variable that may name the password file.
    static constexpr const char* kPasswordFileVariable = "LUMORA_MANAGER_PASSWORD_FILE";

    explicit ContentManager(ContentManagerOptions options);
    ~ContentManager();
    ContentManager(const ContentManager&) = delete;
    ContentManager& operator=(const ContentManager&) = delete;

    // Reads the password file (when one is set); false with the reason when it cannot.
    bool Load(std::string& error);
    bool enabled() const;

    // The upload paths and their bounds, for the server's larger bodies.
    static std::vector<std::pair<std::string, std::size_t>> UploadLimits();

    // Adds the page and the API to the server; `storage` records the changes and holds the log.
    void Register(httplib::Server& server, Storage& storage);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lumora::tools
