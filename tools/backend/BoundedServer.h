#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <httplib.h>

#include "ServerLimits.h"

namespace lumora::tools {

// An httplib server whose connections wait in one reception thread (epoll) until a whole request
// has arrived within the limits; only then does a worker of a fixed pool run it, and a kept-alive
// connection goes back to the reception between requests. Slow, idle or oversized clients hold
// a reception slot, never a worker. The library's own range handling is unbounded, so requests
// reach the handlers with no parsed ranges: a handler that serves ranges reads the Range header.
// Answers go out without waiting for the client: what the socket does not take at once, and
// streamed bodies (StreamBody), are sent by the reception as the client takes them, so a slow
// reader holds no worker either; one that takes nothing for the write time-out is cut off.
class BoundedServer : public httplib::Server {
public:
    explicit BoundedServer(ServerLimits limits);
    ~BoundedServer() override;
    BoundedServer(const BoundedServer&) = delete;
    BoundedServer& operator=(const BoundedServer&) = delete;

    // Binds HOST:PORT (0: any free port) without sharing the port with another listener. Gives
    // the bound port, or -1 with errno telling why.
    int Bind(const std::string& host, int port);
    // Serves on the calling thread until Shutdown.
    void Serve();
    // Stops accepting, cuts every connection and joins the threads. Safe to call twice.
    void Shutdown();

    // Up to `size` bytes of a body from `offset`; 0 or less when they cannot be read.
    using BodyReader = std::function<long(std::uint64_t offset, char* out, std::size_t size)>;
    // In a handler: answers with a body of `length` bytes that `read` gives on demand. Under a
    // BoundedServer the reception sends it after the handler returns; under another server the
    // library writes it.
    static void StreamBody(httplib::Response& res, std::uint64_t length, const std::string& type,
                           BodyReader read);

    // Lines about refused or failed connections; standard error by default.
    std::function<void(const std::string&)> log;

private:
    bool process_and_close_socket(socket_t sock) override;

    struct Reception;
    std::unique_ptr<Reception> reception_;
};

} // namespace lumora::tools
