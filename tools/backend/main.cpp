// lumora-backend: the development content backend.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "DevBackend.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}
} // namespace

int main(int argc, char** argv) {
    CLI::App cli{"Lumora development content backend"};
    lumora::tools::DevBackendOptions options;
    cli.add_option("--content", options.contentDir, "Content folder")->required();
    cli.add_option("--host", options.host, "Address to listen on")->capture_default_str();
    cli.add_option("--port", options.port, "Port (0: any free port)")->capture_default_str();
    cli.add_option("--db", options.databasePath, "SQLite file for the log (default: in memory)");
    CLI11_PARSE(cli, argc, argv);

    lumora::tools::DevBackend backend(options);
    if (!backend.Start()) {
        return 1;
    }
    std::printf("listening on %s\n", backend.baseUrl().c_str());
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!gStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    backend.Stop();
    return 0;
}
