#pragma once

#include <string_view>
#include <vector>

namespace lumora::tools {

// One schema change, in each storage's dialect.
struct Migration {
    int version;
    std::string_view sqlite;
    std::string_view postgresql;
};

// Every schema change, oldest first. Both storages apply the same list, each in one transaction,
// and record the applied versions in schema_migrations.
const std::vector<Migration>& SchemaMigrations();

} // namespace lumora::tools
