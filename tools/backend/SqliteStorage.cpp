/*
 * Keeps log posts, view counts and recorded changes in a single SQLite database over one
 * connection. The constructor opens it, makes sure it is writable, sets the wait for locks and
 * runs Migrate, so the other methods can count on the tables being there. Each of them holds the
 * mutex from start to end, prepares a Statement, binds its values and steps it, and a failure
 * leaves as StorageError. The mutex is not recursive, so no method that takes it may call another
 * that does.
 */
#include "SqliteStorage.h"

#include <sqlite3.h>

#include "Migrations.h"

namespace lumora::tools {
namespace {

// A prepared statement, finalized with its scope.
class Statement {
public:
    // Compiles just the first statement in sql, which is why the migration scripts go through
    // Execute instead. When this throws, the destructor does not run, but a failed prepare leaves
    // stmt_ null and there is nothing to finalize.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            throw StorageError(sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }
    // Text with its length, so that nothing is cut at a NUL.
    void BindText(int index, const std::string& text) {
        // Parameters are numbered from 1. SQLITE_TRANSIENT makes SQLite copy the bytes at once, so
        // a caller may pass a temporary string.
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    std::string Text(int column) const {
        // Columns are numbered from 0. The text is fetched before its length, because fetching may
        // convert the value and change its size. SQLite's buffer lasts only until the next step,
        // hence the copy; NULL becomes an empty string.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return text ? std::string(text,
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                    : std::string();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace

// An in-memory database belongs to this connection and disappears when it is closed.
SqliteStorage::SqliteStorage(const std::string& path) : path_(path.empty() ? ":memory:" : path) {
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite normally hands out a handle even when opening fails, and it holds the reason. The
        // text is copied before the handle is closed; a null handle means there was no memory for
        // one.
        const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StorageError("cannot open database " + path_ + ": " + reason);
    }
    // SQLite opens a file it may not write read-only without a word; every write would fail.
    if (sqlite3_db_readonly(db_, "main") == 1) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw StorageError("database " + path_ + " is read-only");
    }
    // Has to come before Migrate, whose BEGIN IMMEDIATE would otherwise fail at once when another
    // process holds the write lock.
    sqlite3_busy_timeout(db_, 5000);
    try {
        Migrate();
    } catch (const StorageError& error) {
        // The destructor does not run for a constructor that throws, so the connection is closed
        // here. The error is then thrown anew with the path in front.
        sqlite3_close(db_);
        db_ = nullptr;
        throw StorageError("database " + path_ + ": " + error.what());
    }
}

SqliteStorage::~SqliteStorage() {
    // sqlite3_close refuses while prepared statements are left; there are none, since each
    // Statement ends with the method that made it.
    sqlite3_close(db_);
}

// sqlite3_errmsg describes the connection's most recent call, so this must directly follow the
// step that failed, with the mutex still held.
void SqliteStorage::Fail(const std::string& what) {
    throw StorageError(what + ": " + sqlite3_errmsg(db_));
}

// Runs a script of one or more statements and stops at the first that fails. It does not lock, so
// the caller must hold the mutex.
void SqliteStorage::Execute(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // The message is allocated by SQLite, so it is copied before it is freed; freeing null
        // does nothing.
        const std::string reason = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw StorageError(reason);
    }
}

// Creating tables and indexes is transactional in SQLite, so the missing migrations and their
// version records are committed together or not at all.
void SqliteStorage::Migrate() {
    std::lock_guard lock(mutex_);
    // The write lock first: two processes starting on one file migrate one after the other.
    Execute("BEGIN IMMEDIATE");
    try {
        Execute("CREATE TABLE IF NOT EXISTS schema_migrations ("
                " version INTEGER PRIMARY KEY, applied_at TEXT DEFAULT CURRENT_TIMESTAMP)");
        int current = 0;
        {
            // The inner block finalizes this query before the schema is changed, so no read is
            // left open during the migrations or the commit.
            Statement select(db_, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
            if (sqlite3_step(select.get()) != SQLITE_ROW) {
                Fail("reading the schema version");
            }
            current = sqlite3_column_int(select.get(), 0);
        }
        const int known = SchemaMigrations().back().version;
        if (current > known) {
            throw StorageError("schema version " + std::to_string(current) +
                               " is newer than this backend's " + std::to_string(known));
        }
        for (const Migration& migration : SchemaMigrations()) {
            // Versions are compared, not positions in the list: a database at version 1 skips the
            // first migration and runs the second, while a new one, at 0, runs both.
            if (migration.version <= current) {
                continue;
            }
            // A string_view need not end in a NUL, so it is copied into a string, which lives
            // until Execute returns.
            Execute(std::string(migration.sqlite).c_str());
            Statement record(db_, "INSERT INTO schema_migrations (version) VALUES (?)");
            sqlite3_bind_int(record.get(), 1, migration.version);
            if (sqlite3_step(record.get()) != SQLITE_DONE) {
                Fail("recording migration " + std::to_string(migration.version));
            }
        }
        Execute("COMMIT");
    } catch (const StorageError&) {
        // Calls SQLite directly, since Execute could throw and hide the first error. After some
        // failures, such as a full disk, SQLite may already have rolled back by itself; this then
        // fails harmlessly.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void SqliteStorage::StorePost(const LoggedPost& post) {
    std::lock_guard lock(mutex_);
    Statement insert(db_, "INSERT INTO log_posts (endpoint, marker_id, uid, platform, activity,"
                          " other) VALUES (?, ?, ?, ?, ?, ?)");
    // The order must match the column list above. The id and the time are left to the table's
    // defaults.
    const std::string* values[] = {&post.endpoint, &post.markerId, &post.uid,
                                   &post.platform, &post.activity, &post.other};
    for (int i = 0; i < 6; ++i) {
        insert.BindText(i + 1, *values[i]);
    }
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        Fail("storing a log post");
    }
}

void SqliteStorage::CountView(std::int64_t markerId) {
    std::lock_guard lock(mutex_);
    // One statement both creates the row with 1 and raises an existing count, so another process
    // sharing the file cannot slip in between a read and a write.
    Statement upsert(db_, "INSERT INTO views (marker_id, count) VALUES (?, 1)"
                          " ON CONFLICT (marker_id) DO UPDATE SET count = views.count + 1");
    sqlite3_bind_int64(upsert.get(), 1, markerId);
    if (sqlite3_step(upsert.get()) != SQLITE_DONE) {
        Fail("counting a view");
    }
}

std::vector<LoggedPost> SqliteStorage::Posts() {
    std::lock_guard lock(mutex_);
    Statement select(db_, "SELECT endpoint, marker_id, uid, platform, activity, other"
                          " FROM log_posts ORDER BY id");
    std::vector<LoggedPost> posts;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        posts.push_back({select.Text(0), select.Text(1), select.Text(2), select.Text(3),
                         select.Text(4), select.Text(5)});
    }
    // The loop ends on the last row as well as on an error, and only SQLITE_DONE means that the
    // list is complete. After an error the rows read so far are dropped.
    if (step != SQLITE_DONE) {
        Fail("reading the log posts");
    }
    return posts;
}

std::int64_t SqliteStorage::ViewCount(std::int64_t markerId) {
    std::lock_guard lock(mutex_);
    Statement select(db_, "SELECT count FROM views WHERE marker_id = ?");
    sqlite3_bind_int64(select.get(), 1, markerId);
    const int step = sqlite3_step(select.get());
    if (step == SQLITE_ROW) {
        return sqlite3_column_int64(select.get(), 0);
    }
    // marker_id is the primary key, so there is at most one row. SQLITE_DONE without a row means
    // the marker was never viewed and gives 0; other results are errors.
    if (step != SQLITE_DONE) {
        Fail("reading a view count");
    }
    return 0;
}

void SqliteStorage::RecordChange(const ManagerChange& change) {
    std::lock_guard lock(mutex_);
    // change.at is not stored; the column's default writes the current UTC time.
    Statement insert(db_, "INSERT INTO manager_changes (who, action, marker, detail)"
                          " VALUES (?, ?, ?, ?)");
    insert.BindText(1, change.who);
    insert.BindText(2, change.action);
    insert.BindText(3, change.marker);
    insert.BindText(4, change.detail);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        Fail("recording a change");
    }
}

std::vector<ManagerChange> SqliteStorage::Changes(const std::string& marker, std::size_t limit) {
    std::lock_guard lock(mutex_);
    // ?1 appears twice but is bound once. When it is empty, the first comparison holds for every
    // row and changes of all markers are returned.
    Statement select(db_, "SELECT at, who, action, marker, detail FROM manager_changes"
                          " WHERE (?1 = '' OR marker = ?1) ORDER BY id DESC LIMIT ?2");
    select.BindText(1, marker);
    sqlite3_bind_int64(select.get(), 2, static_cast<sqlite3_int64>(limit));
    std::vector<ManagerChange> changes;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        changes.push_back(
            {select.Text(0), select.Text(1), select.Text(2), select.Text(3), select.Text(4)});
    }
    if (step != SQLITE_DONE) {
        Fail("reading the changes");
    }
    return changes;
}

std::vector<DayCount> SqliteStorage::PostsPerDay(const std::string& markerId,
                                                 const std::string& activity, int days) {
    std::lock_guard lock(mutex_);
    // received_at is text in the form that datetime() also produces, so comparing the strings
    // compares the times. Both are in UTC, and so are the days that date() cuts from them.
    Statement select(db_, "SELECT date(received_at), COUNT(*) FROM log_posts"
                          " WHERE marker_id = ? AND activity = ?"
                          " AND received_at >= datetime('now', ?) GROUP BY 1 ORDER BY 1");
    select.BindText(1, markerId);
    select.BindText(2, activity);
    // The whole modifier is bound as one value: days = 7 gives "-7 days", which datetime()
    // subtracts from the current moment, not from midnight, so the oldest day may be counted in
    // part.
    select.BindText(3, "-" + std::to_string(days) + " days");
    std::vector<DayCount> counts;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        counts.push_back({select.Text(0), sqlite3_column_int64(select.get(), 1)});
    }
    if (step != SQLITE_DONE) {
        Fail("counting the log posts per day");
    }
    return counts;
}

int SqliteStorage::SchemaVersion() {
    std::lock_guard lock(mutex_);
    Statement select(db_, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    // MAX without GROUP BY gives a row even when the table is empty, so anything but a row is an
    // error.
    if (sqlite3_step(select.get()) != SQLITE_ROW) {
        Fail("reading the schema version");
    }
    return sqlite3_column_int(select.get(), 0);
}

} // namespace lumora::tools
