#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::tools {

struct LoggedPost {
    std::string endpoint; // "online" or "offline"
    std::string markerId;
    std::string uid;
    std::string platform;
    std::string activity;
    std::string other;
};

// One change made in the content manager: who made it, when (UTC, as the database writes it),
// what it did ("publish", "edit", "delete") to which marker, and a short description.
struct ManagerChange {
    std::string at;
    std::string who;
    std::string action;
    std::string marker;
    std::string detail;
};

// How many log posts named a marker on one day (UTC, "YYYY-MM-DD").
struct DayCount {
    std::string day;
    std::int64_t count = 0;
};

class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the backend keeps its log posts and view counts: SQLite on one machine, PostgreSQL past
// it, with the same schema and migrations. Safe to call from any thread. A call that fails
// throws StorageError and, for a write, has stored nothing.
class Storage {
public:
    virtual ~Storage() = default;

    virtual void StorePost(const LoggedPost& post) = 0;
    virtual void CountView(std::int64_t markerId) = 0;
    virtual std::vector<LoggedPost> Posts() = 0;
    virtual std::int64_t ViewCount(std::int64_t markerId) = 0;
    // The content manager's record of changes; `at` of the stored change is the database's time.
    virtual void RecordChange(const ManagerChange& change) = 0;
    // The newest changes first, at most `limit`; only those of `marker` unless it is empty.
    virtual std::vector<ManagerChange> Changes(const std::string& marker, std::size_t limit) = 0;
    // Log posts of `activity` naming `markerId` per day over the last `days` days, oldest first;
    // days without a post are left out.
    virtual std::vector<DayCount> PostsPerDay(const std::string& markerId,
                                              const std::string& activity, int days) = 0;
    // The newest migration applied to the database.
    virtual int SchemaVersion() = 0;
};

// True for a postgresql:// or postgres:// URI.
bool IsPostgresUri(const std::string& database);

// Opens `database`, a PostgreSQL URI or an SQLite file (empty: SQLite in memory), refuses it when
// it is read-only, and applies the migrations it lacks. `connections` bounds the connections
// kept to a PostgreSQL server. Throws StorageError with the reason.
std::unique_ptr<Storage> OpenStorage(const std::string& database, std::size_t connections);

// The database's name as it may be shown: a PostgreSQL URI without its password.
std::string DisplayName(const std::string& database);

} // namespace lumora::tools
