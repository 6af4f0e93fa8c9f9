#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace lumora::test {

// A PostgreSQL server of its own for tests and benchmarks: a cluster made by initdb in a
// temporary folder, the server listening only on a unix socket there. As root the server runs
// as "nobody", since PostgreSQL refuses to run as root. The server dies with the process that
// started it; the object stops it and removes the folder.
class PostgresServer {
public:
    // `durable`: commits reach the disk, as in production; tests leave it off for speed.
    explicit PostgresServer(bool durable = false);
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    bool running() const { return pid_ > 0; }
    // Why it is not running.
    const std::string& error() const { return error_; }

    // Creates an empty database and gives its URI; throws std::runtime_error when it cannot.
    std::string CreateDatabase(const std::string& name);
    std::string Uri(const std::string& database) const;

    // One server for the whole process, started on first use.
    static PostgresServer& Shared();

private:
    bool Start(bool durable);

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::string error_;
};

// Runs one SQL script on `uri`; throws std::runtime_error with the server's message.
void RunSql(const std::string& uri, const std::string& sql);

} // namespace lumora::test
