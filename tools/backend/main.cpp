// lumora-backend: the development content backend.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "DevBackend.h"
#ifdef LUMORA_CONTENT_MANAGER
#include "ContentManager.h"
#endif

namespace {
// A signal handler may portably write little more than a volatile sig_atomic_t, so the request to
// stop is a plain flag that main polls.
volatile std::sig_atomic_t gStop = 0;
// Does nothing but set the flag: stopping the backend takes locks and memory, which a signal
// handler must not touch, so main does that after its loop ends.
void OnSignal(int) {
    gStop = 1;
}
} // namespace

int main(int argc, char** argv) {
    CLI::App cli{"Lumora development content backend"};
    // CLI11 binds each option to a field here, so a field whose option is absent keeps its
    // default, and capture_default_str prints that default in the help.
    lumora::tools::DevBackendOptions options;
    cli.add_option("--content", options.contentDir, "Content folder")->required();
    cli.add_option("--host", options.host, "Address to listen on")->capture_default_str();
    cli.add_option("--port", options.port, "Port, 1-65535 (0: any free port)")
        ->capture_default_str();
    cli.add_option("--db", options.databasePath,
                   "SQLite file or postgresql:// URI for the log (default: SQLite in memory)");
    cli.add_option("--files-base", options.filesBase,
                   "Redirect /files/PATH to this URL's PATH (an object store) instead of serving "
                   "the content folder's files");
    cli.add_option("--public-url", options.publicUrl,
                   "The address records give clients ({{base}}), when they reach this backend "
                   "through a load balancer");
    cli.add_option("--workers", options.limits.workers, "Requests served at once")
        ->capture_default_str()
        ->check(CLI::Range(1, 4096));
    cli.add_option("--max-connections", options.limits.maxConnections,
                   "Open connections; more are refused with 503")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    cli.add_option("--cloud-set", options.cloudSets,
                   "Target set to index for cloud recognition: a folder of <content>/cloud, "
                   "'default' for the pictures lying there (repeatable; default: all)");
    cli.add_option("--cloud-database", options.cloudDatabase,
                   "Recognise among the targets of this database file (lumora-targets build) "
                   "instead of indexing pictures");
    cli.add_option("--cloud-shard", options.cloudShards,
                   "SET[,SET...]@http://HOST:PORT: be the recognition front of this shard "
                   "(repeatable); nothing is indexed here");
    cli.add_option("--cloud-deadline-ms", options.cloudDeadlineMs,
                   "A shard that has not answered by then is left out of the answer")
        ->capture_default_str()
        ->check(CLI::Range(1, 60000));
#ifdef LUMORA_CONTENT_MANAGER
    std::string managerPasswordFile;
    cli.add_option("--manager-password-file", managerPasswordFile,
                   "Lines NAME:PASSWORD of the content manager's editors; turns on /manage "
                   "(default: the file named by LUMORA_MANAGER_PASSWORD_FILE)");
#endif
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version end well; every refused command line exits with 1, as a backend
        // that cannot start does.
        return cli.exit(error) == 0 ? 0 : 1;
    }

#ifdef LUMORA_CONTENT_MANAGER
    // The command line wins: the environment variable is read only when the option gave no file
    // name. With neither, the name stays empty and the manager runs switched off.
    if (managerPasswordFile.empty()) {
        if (const char* file = std::getenv(lumora::tools::ContentManager::kPasswordFileVariable)) {
            managerPasswordFile = file;
        }
    }
    // Declared before the backend and so destroyed after it. The routes keep references to the
    // manager, which must outlive the server that calls them.
    lumora::tools::ContentManager manager(
        {options.contentDir, managerPasswordFile,
         [](const std::string& line) { std::cerr << "lumora-backend: " << line << "\n"; }});
    std::string managerError;
    // Must come before the routes are registered, because it settles whether sign-in is on. A
    // password file that cannot be loaded ends the program here instead of starting without an
    // editor's access.
    if (!manager.Load(managerError)) {
        std::cerr << "lumora-backend: " << managerError << "\n";
        return 1;
    }
    // The larger body limits apply to the manager's three upload paths; other requests keep the
    // general limit.
    for (const auto& limit : lumora::tools::ContentManager::UploadLimits()) {
        options.limits.largerBodies.push_back(limit);
    }
    // Stored now and called with the server and the storage, neither of which exists yet at this
    // point.
    options.extraRoutes = [&manager](httplib::Server& server, lumora::tools::Storage& storage) {
        manager.Register(server, storage);
    };
#endif

    lumora::tools::DevBackend backend(options);
    if (!backend.Start()) {
        return 1;
    }
    std::printf("listening on %s\n", backend.baseUrl().c_str());
#ifdef LUMORA_CONTENT_MANAGER
    std::printf("content manager %s at %s/manage\n", manager.enabled() ? "on" : "off",
                backend.baseUrl().c_str());
#endif
    // Output to a pipe is buffered in blocks, so without the flush a script waiting for the
    // address would wait on.
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Looks at the flag ten times a second, so a stop begins at most about 100 ms after the
    // signal.
    while (!gStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    backend.Stop();
    return 0;
}
