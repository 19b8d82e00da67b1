#pragma once

#include <httplib.h>

#include <mutex>
#include <set>
#include <thread>

namespace testsupport {

// An httplib server on 127.0.0.1 for the tests' own servers. It waits for a connection's next
// request for as long as the client keeps the connection open: on a loaded machine a client can
// be kept from sending for longer than any keep-alive time, and httplib applies that time before
// the first request too. Stopping it ends the connections it accepted rather than waiting for
// them, and every connection has a thread of its own, so idle ones hold up no other client.
class LoopbackHttpServer : public httplib::Server {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer() override;
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Listens on a free port on a thread of its own; the port.
    int start();
    // Closes the listener and every accepted connection, and waits for the handlers to return.
    void shutDown();

private:
    bool process_and_close_socket(socket_t socket) override;
    bool admit(socket_t socket);
    void release(socket_t socket);

    std::thread listener_;
    std::mutex mutex_;
    std::set<socket_t> connections_;
    bool stopping_ = false;
};

}  // namespace testsupport
