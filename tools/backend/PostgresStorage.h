#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "Storage.h"

typedef struct pg_conn PGconn;

namespace lumora::tools {

// The log on a PostgreSQL server, through a pool of at most `connections` connections opened
// as they are needed. Several backend processes may share one database: migrations take an
// advisory lock, and every write is one statement in its own transaction.
class PostgresStorage final : public Storage {
public:
    PostgresStorage(std::string uri, std::size_t connections); // throws StorageError
    ~PostgresStorage() override;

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
    class Lease;
    PGconn* Connect();
    PGconn* Acquire();
    void Release(PGconn* connection);
    void Migrate(PGconn* connection);

    std::string uri_;
    std::size_t maxConnections_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::vector<PGconn*> idle_;
    std::size_t open_ = 0;
};

} // namespace lumora::tools
