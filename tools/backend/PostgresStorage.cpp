/*
 * Keeps log posts, view counts and recorded changes in PostgreSQL through libpq, sharing a bounded
 * pool of connections among threads. The constructor opens the first connection, checks that it
 * can write, migrates the schema on it and only then puts it in the pool. Each later storage call
 * holds a Lease, which takes a connection from Acquire and hands it back through Release, and
 * sends its SQL through Run, which turns a failure into StorageError. The mutex guards the pool's
 * bookkeeping, not the SQL, so calls on different connections run side by side.
 */
#include "PostgresStorage.h"

#include <libpq-fe.h>

#include <algorithm>
#include <memory>

#include "Migrations.h"

namespace lumora::tools {
namespace {

// Any key will do, as long as every backend process uses the same one.
constexpr long long kMigrationLock = 0x4c756d6f7261; // "Lumora"

// Lets Result free a libpq result on every way out of a scope, including an exception thrown by
// Run.
struct ClearResult {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

// libpq ends its messages with a newline, which would otherwise land in the middle of a
// StorageError's text. A null message gives an empty string.
std::string Trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Runs one statement with text parameters; throws unless it succeeded.
Result Run(PGconn* connection, const std::string& sql, const std::vector<std::string>& params,
           const std::string& what) {
    // These pointers refer into params, which outlives the call because PQexecParams waits for the
    // answer. An empty string is still a non-null pointer, so it is stored as empty text and not
    // as NULL.
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const auto& param : params) {
        values.push_back(param.c_str());
        lengths.push_back(static_cast<int>(param.size()));
    }
    // No parameter types are given, so the server infers each one from its place in the statement;
    // where it needs help, the SQL has to cast.
    Result result(PQexecParams(connection, sql.c_str(), static_cast<int>(params.size()), nullptr,
                               values.data(), lengths.data(), nullptr, 0));
    // libpq returns a null result when it runs out of memory or cannot send the command. The
    // reason is then found on the connection, not in a result.
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw StorageError(
            what + ": " +
            Trimmed(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(connection)));
    }
    return result;
}

// Several statements, no parameters (migrations).
void RunScript(PGconn* connection, const std::string& sql, const std::string& what) {
    // PQexec accepts several statements separated by semicolons, which PQexecParams does not. It
    // stops at the first that fails and returns the last result, so one status check covers the
    // whole script.
    Result result(PQexec(connection, sql.c_str()));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw StorageError(
            what + ": " +
            Trimmed(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(connection)));
    }
}

// SQL NULL and empty text both come back as an empty string; a caller that has to tell them apart
// cannot use this.
std::string Field(const Result& result, int row, int column) {
    if (PQgetisnull(result.get(), row, column)) {
        return {};
    }
    return std::string(PQgetvalue(result.get(), row, column),
                       static_cast<std::size_t>(PQgetlength(result.get(), row, column)));
}

void IgnoreNotice(void*, const char*) {}

} // namespace

// A pooled connection for one call; a connection that broke is reset before it goes back.
class PostgresStorage::Lease {
public:
    // May block until a connection is free, and throws if a new one cannot be opened; the
    // destructor then does not run, so nothing is released. A method holding a Lease must not call
    // another that takes one: with a pool of one connection it would wait for itself forever.
    explicit Lease(PostgresStorage& owner) : owner_(owner), connection_(owner.Acquire()) {}
    ~Lease() { owner_.Release(connection_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    PGconn* get() const { return connection_; }

private:
    PostgresStorage& owner_;
    PGconn* connection_;
};

// At least one connection is allowed, since with a bound of zero Acquire could never be satisfied.
PostgresStorage::PostgresStorage(std::string uri, std::size_t connections)
    : uri_(std::move(uri)), maxConnections_(std::max<std::size_t>(1, connections)) {
    PGconn* first = Connect();
    try {
        // A server in recovery, such as a hot standby, accepts connections but reports "on" here.
        // Checking now makes startup fail instead of the first write.
        Result readOnly = Run(first, "SHOW transaction_read_only", {}, "checking write access");
        if (Field(readOnly, 0, 0) == "on") {
            throw StorageError("the database is read-only");
        }
        Migrate(first);
    } catch (const StorageError&) {
        // The connection is not in idle_ yet, and the destructor does not run for a constructor
        // that throws, so it is closed by hand.
        PQfinish(first);
        throw;
    }
    std::lock_guard lock(mutex_);
    idle_.push_back(first);
    open_ = 1;
}

// Closes the connections that are in the pool, so every Lease must have ended before the storage
// is destroyed.
PostgresStorage::~PostgresStorage() {
    for (PGconn* connection : idle_) {
        PQfinish(connection);
    }
}

PGconn* PostgresStorage::Connect() {
    PGconn* connection = PQconnectdb(uri_.c_str());
    if (!connection || PQstatus(connection) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before PQfinish frees it. A
        // failed connection is still an object that needs PQfinish; null means that libpq could
        // not allocate one.
        const std::string reason =
            connection ? Trimmed(PQerrorMessage(connection)) : std::string("out of memory");
        PQfinish(connection);
        throw StorageError("cannot connect to the database: " + reason);
    }
    // "already exists, skipping" and the like would go to standard error.
    PQsetNoticeProcessor(connection, IgnoreNotice, nullptr);
    if (PQsetClientEncoding(connection, "UTF8") != 0) {
        const std::string reason = Trimmed(PQerrorMessage(connection));
        PQfinish(connection);
        throw StorageError("cannot talk UTF-8 with the database: " + reason);
    }
    return connection;
}

PGconn* PostgresStorage::Acquire() {
    std::unique_lock lock(mutex_);
    // open_ counts idle connections, leased ones and those still being opened. With a bound of 2
    // and both leased, a third caller sleeps here until Release or a failed Connect wakes it.
    released_.wait(lock, [this] { return !idle_.empty() || open_ < maxConnections_; });
    if (!idle_.empty()) {
        PGconn* connection = idle_.back();
        idle_.pop_back();
        return connection;
    }
    // The place is reserved before the lock is dropped. Connecting can take long and must not hold
    // up other threads, yet they must already see this connection counted, or the pool could
    // outgrow its bound.
    ++open_;
    lock.unlock();
    try {
        return Connect();
    } catch (const StorageError&) {
        // Gives the reserved place back and wakes one waiter, which may now try to connect itself.
        // Without this, each failed attempt would shrink the pool for good.
        lock.lock();
        --open_;
        released_.notify_one();
        throw;
    }
}

void PostgresStorage::Release(PGconn* connection) {
    // PQstatus reads libpq's local state without asking the server. The reset does go over the
    // network, so it happens before the lock is taken. open_ stays as it is, because the
    // connection still exists.
    if (PQstatus(connection) != CONNECTION_OK) {
        PQreset(connection);
    }
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(connection);
    }
    released_.notify_one();
}

// PostgreSQL can roll back schema changes, so the missing migrations and their version records
// take effect together or not at all. The advisory lock belongs to the transaction and ends with
// its commit or rollback.
void PostgresStorage::Migrate(PGconn* connection) {
    RunScript(connection, "BEGIN", "starting the migration");
    try {
        // Backend processes starting together on one database migrate one after the other.
        Run(connection, "SELECT pg_advisory_xact_lock($1)", {std::to_string(kMigrationLock)},
            "locking the schema");
        RunScript(connection,
                  "CREATE TABLE IF NOT EXISTS schema_migrations ("
                  " version INTEGER PRIMARY KEY,"
                  " applied_at TIMESTAMPTZ DEFAULT CURRENT_TIMESTAMP)",
                  "creating schema_migrations");
        // Read after the lock is held, so a process that waited sees the versions the other one
        // has just committed. An empty table gives 0.
        Result version = Run(connection, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations",
                             {}, "reading the schema version");
        const int current = std::stoi(Field(version, 0, 0));
        // Relies on the list being non-empty and in ascending order. With 2 as the newest version,
        // a database at 0 gets migrations 1 and 2, one at 1 gets only 2, and one at 3 is refused.
        const int known = SchemaMigrations().back().version;
        if (current > known) {
            throw StorageError("schema version " + std::to_string(current) +
                               " is newer than this backend's " + std::to_string(known));
        }
        for (const Migration& migration : SchemaMigrations()) {
            if (migration.version <= current) {
                continue;
            }
            RunScript(connection, std::string(migration.postgresql),
                      "migration " + std::to_string(migration.version));
            Run(connection, "INSERT INTO schema_migrations (version) VALUES ($1)",
                {std::to_string(migration.version)}, "recording the migration");
        }
        RunScript(connection, "COMMIT", "committing the migration");
    } catch (const StorageError&) {
        // Sent directly and its outcome ignored, so that a failing rollback cannot replace the
        // error that is being rethrown.
        Result rollback(PQexec(connection, "ROLLBACK"));
        throw;
    }
}

void PostgresStorage::StorePost(const LoggedPost& post) {
    Lease lease(*this);
    Run(lease.get(),
        "INSERT INTO log_posts (endpoint, marker_id, uid, platform, activity, other)"
        " VALUES ($1, $2, $3, $4, $5, $6)",
        {post.endpoint, post.markerId, post.uid, post.platform, post.activity, post.other},
        "storing a log post");
}

// The insert and the increment are one atomic statement: the first view stores 1, the next makes
// it 2, and views counted at the same moment by several processes are not lost.
void PostgresStorage::CountView(std::int64_t markerId) {
    Lease lease(*this);
    Run(lease.get(),
        "INSERT INTO views (marker_id, count) VALUES ($1, 1)"
        " ON CONFLICT (marker_id) DO UPDATE SET count = views.count + 1",
        {std::to_string(markerId)}, "counting a view");
}

std::vector<LoggedPost> PostgresStorage::Posts() {
    Lease lease(*this);
    Result rows = Run(lease.get(),
                      "SELECT endpoint, marker_id, uid, platform, activity, other"
                      " FROM log_posts ORDER BY id",
                      {}, "reading the log posts");
    std::vector<LoggedPost> posts;
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        // The columns are selected in the order of LoggedPost's members, which this initialization
        // depends on.
        posts.push_back({Field(rows, row, 0), Field(rows, row, 1), Field(rows, row, 2),
                         Field(rows, row, 3), Field(rows, row, 4), Field(rows, row, 5)});
    }
    return posts;
}

std::int64_t PostgresStorage::ViewCount(std::int64_t markerId) {
    Lease lease(*this);
    Result rows = Run(lease.get(), "SELECT count FROM views WHERE marker_id = $1",
                      {std::to_string(markerId)}, "reading a view count");
    // A marker that was never viewed has no row and counts as 0.
    return PQntuples(rows.get()) == 0 ? 0 : std::stoll(Field(rows, 0, 0));
}

void PostgresStorage::RecordChange(const ManagerChange& change) {
    Lease lease(*this);
    Run(lease.get(),
        "INSERT INTO manager_changes (who, action, marker, detail) VALUES ($1, $2, $3, $4)",
        {change.who, change.action, change.marker, change.detail}, "recording a change");
}

std::vector<ManagerChange> PostgresStorage::Changes(const std::string& marker, std::size_t limit) {
    Lease lease(*this);
    // The time is formatted in UTC whatever the session's time zone, in the same form that the
    // SQLite schema stores. An empty $1 makes the first half of the condition true for every row,
    // which turns the filter off.
    Result rows = Run(lease.get(),
                      "SELECT to_char(at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'),"
                      " who, action, marker, detail FROM manager_changes"
                      " WHERE ($1 = '' OR marker = $1) ORDER BY id DESC LIMIT $2",
                      {marker, std::to_string(limit)}, "reading the changes");
    std::vector<ManagerChange> changes;
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        changes.push_back({Field(rows, row, 0), Field(rows, row, 1), Field(rows, row, 2),
                           Field(rows, row, 3), Field(rows, row, 4)});
    }
    return changes;
}

std::vector<DayCount> PostgresStorage::PostsPerDay(const std::string& markerId,
                                                   const std::string& activity, int days) {
    Lease lease(*this);
    // The window reaches back from this moment, not from midnight: with days = 1 at 15:00 UTC it
    // starts at 15:00 yesterday, so two days can come back, the first counted in part. Days are
    // cut in UTC, and their text form sorts by date.
    Result rows = Run(lease.get(),
                      "SELECT to_char(received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD'), COUNT(*)"
                      " FROM log_posts WHERE marker_id = $1 AND activity = $2"
                      " AND received_at >= now() - make_interval(days => $3::int)"
                      " GROUP BY 1 ORDER BY 1",
                      {markerId, activity, std::to_string(days)}, "counting the log posts per day");
    std::vector<DayCount> counts;
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        counts.push_back({Field(rows, row, 0), std::stoll(Field(rows, row, 1))});
    }
    return counts;
}

int PostgresStorage::SchemaVersion() {
    Lease lease(*this);
    Result rows = Run(lease.get(), "SELECT COALESCE(MAX(version), 0) FROM schema_migrations", {},
                      "reading the schema version");
    // MAX without GROUP BY yields one row even for an empty table, so row 0 exists.
    return std::stoi(Field(rows, 0, 0));
}

} // namespace lumora::tools
