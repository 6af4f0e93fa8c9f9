#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ServerLimits.h"
#include "Storage.h"

namespace httplib {
class Server;
}

namespace lumora::tools {

class CloudService;

struct DevBackendOptions {
    std::string contentDir; // version.json, markers/online, markers/offline, files/, cloud/
    std::string host = "127.0.0.1";
    int port = 0;             // 0: any free port
    std::string databasePath; // SQLite file or postgresql:// URI; empty: SQLite in memory
    std::string filesBase;    // set: /files/PATH redirects to FILESBASE/PATH (an object store)
    // Set: the address records give for {{base}}, the one clients reach (a load balancer in
    // front of several backends); empty: this backend's own.
    std::string publicUrl;
    ServerLimits limits;
    std::function<void(const std::string&)> log; // empty: standard error
    // More routes served beside the backend's own (the content manager), added once the storage
    // is open and before the server starts.
    std::function<void(httplib::Server&, Storage&)> extraRoutes;
    // Cloud recognition: the target sets indexed (folders of <content>/cloud, "default" for the
    // pictures lying there; empty: all), or a database file made by `lumora-targets build`.
    std::vector<std::string> cloudSets;
    std::string cloudDatabase;
    // Set ("SET[,SET...]@http://HOST:PORT" each): this backend is the recognition front of these
    // shards and indexes nothing itself; a shard past the deadline is left out of an answer.
    std::vector<std::string> cloudShards;
    int cloudDeadlineMs = 400;
};

// The development content backend: answers the marker log posts with the records of a content
// folder, serves its files, answers the version and view-count endpoints and the connectivity
// probe, and keeps every log post and view in its storage. Runs its own server threads. Keeps
// no state of its own between requests, so several can share one PostgreSQL database.
class DevBackend {
public:
    explicit DevBackend(DevBackendOptions options);
    ~DevBackend();
    DevBackend(const DevBackend&) = delete;
    DevBackend& operator=(const DevBackend&) = delete;

    // Opens the storage, binds and starts serving; false (with a log line saying why) when it
    // cannot.
    bool Start();
    void Stop();

    int port() const;
    // "http://HOST:PORT", without a trailing slash.
    std::string baseUrl() const;
    std::string probeUrl() const { return baseUrl() + "/connectivity"; }

    // The cloud recognition service it serves under /v1/cloud; only after a successful Start,
    // and only on a backend that is no recognition front (no cloudShards).
    CloudService& cloud();

    // Read from the storage; throw StorageError when it cannot be read.
    std::vector<LoggedPost> Posts() const;
    std::int64_t ViewCount(std::int64_t backendMarkerId) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lumora::tools
