#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumora::tools {

struct DevBackendOptions {
    std::string contentDir; // version.json, markers/online, markers/offline, files/
    std::string host = "127.0.0.1";
    int port = 0;             // 0: any free port
    std::string databasePath; // empty: kept in memory
};

struct LoggedPost {
    std::string endpoint; // "online" or "offline"
    std::string markerId;
    std::string uid;
    std::string platform;
    std::string activity;
    std::string other;
};

// The development content backend: answers the marker log posts with the records of a content
// folder, serves its files, answers the version and view-count endpoints and the connectivity
// probe, and keeps every log post and view in SQLite. Runs its own server thread.
class DevBackend {
public:
    explicit DevBackend(DevBackendOptions options);
    ~DevBackend();
    DevBackend(const DevBackend&) = delete;
    DevBackend& operator=(const DevBackend&) = delete;

    // Binds and starts serving; false (with a message on standard error) when it cannot.
    bool Start();
    void Stop();

    int port() const;
    // "http://HOST:PORT", without a trailing slash.
    std::string baseUrl() const;
    std::string probeUrl() const { return baseUrl() + "/connectivity"; }

    std::vector<LoggedPost> Posts() const;
    std::int64_t ViewCount(std::int64_t backendMarkerId) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lumora::tools
