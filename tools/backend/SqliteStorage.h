#pragma once

#include <mutex>
#include <string>

#include "Storage.h"

struct sqlite3;

namespace lumora::tools {

// The log in one SQLite file (or in memory), one connection behind a lock. Several processes
// may share the file: a write waits up to five seconds for another's lock before it fails.
class SqliteStorage final : public Storage {
public:
    explicit SqliteStorage(const std::string& path); // throws StorageError
    ~SqliteStorage() override;

    void StorePost(const LoggedPost& post) override;
    void CountView(std::int64_t markerId) override;
    std::vector<LoggedPost> Posts() override;
    std::int64_t ViewCount(std::int64_t markerId) override;
    void RecordChange(const ManagerChange& change) override;
    std::vector<ManagerChange> Changes(const std::string& marker, std::size_t limit) override;
    std::vector<DayCount> PostsPerDay(const std::string& markerId, const std::string& activity,
                                      int days) override;
    int SchemaVersion() override;

private:
    void Execute(const char* sql);
    void Migrate();
    [[noreturn]] void Fail(const std::string& what);

    std::string path_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

} // namespace lumora::tools
