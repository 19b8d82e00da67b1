/*
 * Listens on a free loopback port and, on a background thread, answers each accepted connection
 * with the same stored bytes once the request head has arrived. The constructor binds, reads the
 * port back and starts the thread. The destructor raises the stop flag and shuts the listener so
 * that a blocked accept returns and the thread can be joined.
 */
#include "tests/support/FixedAnswerServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

FixedAnswerServer::FixedAnswerServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address has port 0, so bind lets the kernel pick a free port, and getsockname
    // then writes that port back into address.
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FixedAnswerServer::~FixedAnswerServer() {
    // The flag is set before the shutdown, so the failed accept sends the loop back to its check,
    // which then exits.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
}

std::string FixedAnswerServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FixedAnswerServer::serve() {
    while (!stopping_) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept, including the one caused by shutdown, retries only while stopping_ is
        // false.
        if (connection < 0) continue;
        std::string head;
        char buffer[4096];
        // Reads until the blank line that ends the head, or until the peer closes or errors; any
        // body is left unread.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0) break;
            head.append(buffer, static_cast<std::size_t>(count));
        }
        for (std::size_t sent = 0; sent < answer_.size();) {
            // MSG_NOSIGNAL stops a client that hung up from raising SIGPIPE; a failed send drops
            // the rest of the answer.
            const ssize_t count = ::send(connection, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) break;
            sent += static_cast<std::size_t>(count);
        }
        ::close(connection);
    }
}

}  // namespace testsupport
