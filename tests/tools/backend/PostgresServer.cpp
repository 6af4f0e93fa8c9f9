/*
 * Runs a private PostgreSQL server for tests in a temporary folder, reachable only through a Unix
 * socket there. Construction finds the installed programs, runs initdb, starts postgres and waits
 * until it accepts connections; a failure leaves a text in error_ instead of throwing. Callers
 * then create databases by name and get back a URI for each. Destruction stops the server before
 * it deletes the folder.
 */
#include "PostgresServer.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <libpq-fe.h>

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

// The newest installed server's programs: /usr/lib/postgresql/<version>/bin on Debian.
fs::path FindBinDir() {
    // The environment variable wins over the search and is taken as given, without a look for the
    // programs.
    if (const char* dir = std::getenv("LUMORA_PG_BINDIR")) {
        return dir;
    }
    fs::path best;
    int bestVersion = -1;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        const fs::path bin = entry.path() / "bin";
        // Versions compare as numbers, so 10 ranks above 9, which text order would reverse. If the
        // folder cannot be listed, the loop does not run and the empty path means not installed.
        const int version = std::atoi(entry.path().filename().c_str());
        if (version > bestVersion && fs::exists(bin / "initdb") && fs::exists(bin / "postgres")) {
            best = bin;
            bestVersion = version;
        }
    }
    return best;
}

std::string Tail(const fs::path& log) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// Starts `argv` with its output in `log`, as `user` when we are root. The child gets `deathSignal`
// when this thread ends, so a crashed test leaves no server behind.
pid_t Spawn(const std::vector<std::string>& argv, const fs::path& log, const passwd* user,
            int deathSignal) {
    // The argument array is built before the fork and points into argv, so the child has only
    // system calls left to make. execv needs the null at the end.
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // Append mode lets initdb and postgres share one log. Close-on-exec drops this descriptor in
    // the new program, while the copies made by dup2 stay open.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) {
        return -1;
    }
    if (user) {
        [[maybe_unused]] const int owned = ::fchown(out, user->pw_uid, user->pw_gid);
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::setsid();
        // Groups change first and the user last, because after setuid the process may no longer
        // change its groups.
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 ||
                     ::setuid(user->pw_uid) != 0)) {
            ::_exit(126);
        }
        // After the change of user, which clears it.
        ::prctl(PR_SET_PDEATHSIG, deathSignal);
        // Had the parent died before prctl took effect, no signal would ever come; a changed
        // parent pid reveals that case.
        if (::getppid() != parent) {
            ::_exit(125);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out);
    return pid;
}

// Follows the shell's convention: the exit code, or 128 plus the signal, so SIGKILL gives 137. An
// interrupted wait is repeated.
int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string PercentEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // A slash is 0x2F, so its halves 2 and 15 give "%2F". The unsigned type keeps bytes above
        // 127 valid for isalnum and as table indexes.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

PostgresServer::PostgresServer(bool durable) {
    // A server that started but never became ready is still running and is killed here. Resetting
    // pid_ keeps the destructor from signalling it again.
    if (!Start(durable) && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait(pid_);
        pid_ = -1;
    }
}

bool PostgresServer::Start(bool durable) {
    const fs::path bin = FindBinDir();
    if (bin.empty()) {
        error_ = "PostgreSQL is not installed (no initdb and postgres under /usr/lib/postgresql)";
        return false;
    }
    std::string pattern = (fs::temp_directory_path() / "lumora-pg-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        error_ = "cannot make a temporary folder";
        return false;
    }
    // Set only once the folder exists, so the destructor removes nothing else.
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);
    const passwd* user = nullptr;
    // PostgreSQL refuses to run as root, so the folder is handed to another user who runs both
    // programs.
    if (::geteuid() == 0) {
        user = ::getpwnam("nobody");
        if (!user || ::chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0) {
            error_ = "running as root, and there is no user \"nobody\" to run PostgreSQL as";
            return false;
        }
    }
    const fs::path log = dir_ / "server.log";
    const pid_t initdb =
        Spawn({(bin / "initdb").string(), "-D", (dir_ / "data").string(), "-U", "lumora", "-A",
               "trust", "-E", "UTF8", "--no-locale", "--no-sync", "--no-instructions"},
              log, user, SIGKILL);
    if (initdb < 0 || Wait(initdb) != 0) {
        error_ = "initdb failed:\n" + Tail(log);
        return false;
    }
    // No TCP; room for several backends; without `durable`, no fsync (a test's data need not
    // survive a power cut).
    std::vector<std::string> args = {
        (bin / "postgres").string(), "-D", (dir_ / "data").string(), "-k", dir_.string(), "-c",
        "listen_addresses=",         "-c", "max_connections=300"};
    if (!durable) {
        args.insert(args.end(), {"-F", "-c", "shared_buffers=16MB"});
    }
    // SIGQUIT makes postgres shut down at once together with its child processes, which SIGKILL
    // would not give it a chance to do.
    pid_ = Spawn(args, log, user, SIGQUIT);
    if (pid_ < 0) {
        error_ = "cannot start postgres";
        return false;
    }
    const std::string ping = "host=" + dir_.string() + " user=lumora dbname=postgres";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (PQping(ping.c_str()) != PQPING_OK) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has already collected the process, so its pid must not be signalled later.
            // On the timeout below pid_ stays set, and the constructor kills the server.
            pid_ = -1;
            error_ = "postgres exited:\n" + Tail(log);
            return false;
        }
        if (std::chrono::steady_clock::now() > limit) {
            error_ = "postgres did not accept connections within 30 s:\n" + Tail(log);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

PostgresServer::~PostgresServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGQUIT);
        Wait(pid_);
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

std::string PostgresServer::Uri(const std::string& database) const {
    // The host is the socket folder; unencoded, its slashes would end the host part of the URI.
    return "postgresql://lumora@" + PercentEncode(dir_.string()) + "/" + database;
}

std::string PostgresServer::CreateDatabase(const std::string& name) {
    // The name goes in unquoted, so it must be a plain lower-case identifier: PostgreSQL would
    // fold capitals, and the returned URI would then name a different database.
    RunSql(Uri("postgres"), "CREATE DATABASE " + name);
    return Uri(name);
}

PostgresServer& PostgresServer::Shared() {
    // Started on the first call and stopped at program exit. The first calling thread must outlast
    // its users, since the server is signalled when that thread ends.
    static PostgresServer server;
    return server;
}

void RunSql(const std::string& uri, const std::string& sql) {
    // PQconnectdb returns an object even when connecting fails; it holds the error text and still
    // needs PQfinish.
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(uri.c_str()), PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        throw std::runtime_error(PQerrorMessage(connection.get()));
    }
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()),
                                                         PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    // Statements without rows report one status and queries the other. Several statements in one
    // string run as a single transaction, so CREATE DATABASE has to be sent alone.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error(PQresultErrorMessage(result.get()));
    }
}

} // namespace lumora::test
