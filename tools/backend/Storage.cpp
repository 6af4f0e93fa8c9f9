/*
 * Picks the storage from the form of the database name and makes that name fit to show, with
 * IsPostgresUri deciding both.
 */
#include "Storage.h"

#include "PostgresStorage.h"
#include "SqliteStorage.h"

namespace lumora::tools {

// Searching backwards from position 0 can match only at the start, so this is a prefix test.
bool IsPostgresUri(const std::string& database) {
    return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Storage> OpenStorage(const std::string& database, std::size_t connections) {
    if (IsPostgresUri(database)) {
        return std::make_unique<PostgresStorage>(database, connections);
    }
    return std::make_unique<SqliteStorage>(database);
}

std::string DisplayName(const std::string& database) {
    if (!IsPostgresUri(database)) {
        return database.empty() ? ":memory:" : database;
    }
    std::string shown = database;
    // user:password@host
    const std::size_t scheme = shown.find("://") + 3;
    const std::size_t at = shown.find('@', scheme);
    const std::size_t slash = shown.find('/', scheme);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
        const std::size_t colon = shown.find(':', scheme);
        if (colon != std::string::npos && colon < at) {
            shown.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // ?password=... among the parameters
    for (std::size_t key = shown.find("password="); key != std::string::npos;
         key = shown.find("password=", key + 1)) {
        const std::size_t start = key + 9;
        // Without a following & the search gives npos, the largest value, so min picks the end of
        // the string.
        const std::size_t end = std::min(shown.find('&', start), shown.size());
        shown.replace(start, end - start, "***");
    }
    return shown;
}

} // namespace lumora::tools
