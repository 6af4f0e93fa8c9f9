/*
 * Holds the ordered schema changes as SQL text in two dialects, built once on the first call and
 * then shared by reference.
 */
#include "Migrations.h"

namespace lumora::tools {

// Both storages take the last entry's version as the newest one known and skip entries up to the
// recorded version, so the list may not be empty and a new change goes at the end with a higher
// number.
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
    };
    return migrations;
}

} // namespace lumora::tools
