#include "Migrations.h"

namespace lumora::tools {

const std::vector<Migration>& SchemaMigrations() {
    // "IF NOT EXISTS": logs written before versions were recorded already have these tables.
    static const std::vector<Migration> migrations = {
        {1,
         "CREATE TABLE IF NOT EXISTS log_posts ("
         " id INTEGER PRIMARY KEY AUTOINCREMENT,"
         " endpoint TEXT NOT NULL, marker_id TEXT NOT NULL, uid TEXT,"
         " platform TEXT, activity TEXT, other TEXT,"
         " received_at TEXT DEFAULT CURRENT_TIMESTAMP);"
         "CREATE TABLE IF NOT EXISTS views ("
         " marker_id INTEGER PRIMARY KEY, count INTEGER NOT NULL);",
         "CREATE TABLE IF NOT EXISTS log_posts ("
         " id BIGSERIAL PRIMARY KEY,"
         " endpoint TEXT NOT NULL, marker_id TEXT NOT NULL, uid TEXT,"
         " platform TEXT, activity TEXT, other TEXT,"
         " received_at TIMESTAMPTZ DEFAULT CURRENT_TIMESTAMP);"
         "CREATE TABLE IF NOT EXISTS views ("
         " marker_id BIGINT PRIMARY KEY, count BIGINT NOT NULL);"},
        // The content manager's record of who changed which marker when; the log posts are
        // counted per marker and day for its charts.
        {2,
         "CREATE TABLE manager_changes ("
         " id INTEGER PRIMARY KEY AUTOINCREMENT,"
         " at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),"
         " who TEXT NOT NULL, action TEXT NOT NULL, marker TEXT NOT NULL, detail TEXT);"
         "CREATE INDEX manager_changes_marker ON manager_changes (marker, id);"
         "CREATE INDEX log_posts_marker ON log_posts (marker_id, received_at);",
         "CREATE TABLE manager_changes ("
         " id BIGSERIAL PRIMARY KEY,"
         " at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP,"
         " who TEXT NOT NULL, action TEXT NOT NULL, marker TEXT NOT NULL, detail TEXT);"
         "CREATE INDEX manager_changes_marker ON manager_changes (marker, id);"
         "CREATE INDEX log_posts_marker ON log_posts (marker_id, received_at);"},
    };
    return migrations;
}

} // namespace lumora::tools
