#include "tests/support/LoopbackHttpServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {

// A connection without time limits: a wait ends when the client sends, reads or leaves, or when
// the server shuts the socket down.
class ConnectionStream final : public httplib::Stream {
public:
    explicit ConnectionStream(int socket) : socket_(socket) {}

    // Buffered bytes count as readable without a system call; otherwise this blocks until data
    // arrives, the stream ends or the socket is shut down.
    bool is_readable() const override { return begin_ < end_ || waitFor(POLLIN); }
    bool is_writable() const override { return waitFor(POLLOUT); }

    ssize_t read(char* data, size_t size) override {
        if (begin_ == end_) {
            // The buffer is refilled only when empty; 0 at end of stream and -1 on error pass
            // straight to the caller.
            const ssize_t count = whenReady(POLLIN, [&] { return ::recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT); });
            if (count <= 0) return count;
            begin_ = 0;
            end_ = static_cast<std::size_t>(count);
        }
        // Hands out at most what is buffered, so one recv may serve several reads.
        const std::size_t count = std::min(size, end_ - begin_);
        std::memcpy(data, buffer_.data() + begin_, count);
        begin_ += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* data, size_t size) override {
        // MSG_NOSIGNAL turns a write to a departed client into an error instead of SIGPIPE; the
        // send may be partial, and its count is returned.
        return whenReady(POLLOUT, [&] { return ::send(socket_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT); });
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { describe(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { describe(::getsockname, ip, port); }
    socket_t socket() const override { return socket_; }

private:
    bool waitFor(short events) const {
        pollfd entry{socket_, events, 0};
        int ready;
        // Waits with no timeout and restarts after signals; poll also reports ready on hang-up or
        // error, which then surfaces in the call that follows.
        while ((ready = ::poll(&entry, 1, -1)) < 0 && errno == EINTR) {
        }
        return ready > 0;
    }

    template <typename Operation>
    ssize_t whenReady(short events, Operation operation) const {
        for (;;) {
            if (!waitFor(events)) return -1;
            const ssize_t count = operation();
            // poll can report ready while the call would still block; those cases, and
            // interruptions, go back to waiting.
            if (count >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return count;
        }
    }

    void describe(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        std::array<char, INET_ADDRSTRLEN> text{};
        // IPv4 only; on failure, ip and port keep their previous values.
        if (name(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::inet_ntop(AF_INET, &address.sin_addr, text.data(), text.size()) == nullptr) {
            return;
        }
        ip = text.data();
        port = ntohs(address.sin_port);
    }

    int socket_;
    std::array<char, 4096> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// A thread for each connection, so that however many connections clients keep idle, a new one
// is served at once. Finished threads are joined as new connections come.
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        // Joining here keeps finished threads from piling up over a long test.
        reapFinished();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back({std::thread([work = std::move(work), finished] {
                                // The flag is set only after work returns, so joining a reaped
                                // thread does not wait on its work.
                                work();
                                *finished = true;
                            }),
                            finished});
    }

    void shutdown() override {
        std::lock_guard lock(mutex_);
        // Joins every thread, so this waits for connections still being served; shutDown's socket
        // shutdown is what lets them finish.
        for (auto& running : threads_) running.thread.join();
        threads_.clear();
    }

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void reapFinished() {
        std::erase_if(threads_, [](Running& running) {
            if (!*running.finished) return false;
            running.thread.join();
            return true;
        });
    }

    std::mutex mutex_;
    std::list<Running> threads_;
};

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    // httplib builds its task queue through this factory, so each accepted connection gets its own
    // thread.
    new_task_queue = [] { return new ThreadPerConnection; };
}

LoopbackHttpServer::~LoopbackHttpServer() { shutDown(); }

int LoopbackHttpServer::start() {
    const int port = bind_to_any_port("127.0.0.1");
    if (port < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    listener_ = std::thread([this] { listen_after_bind(); });
    while (!is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

void LoopbackHttpServer::shutDown() {
    // A server that was never started, or has already been shut down, has no listener to stop.
    if (!listener_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // Set before the sockets are shut down, so a connection accepted meanwhile is turned away
        // by admit instead of waiting forever.
        stopping_ = true;
        for (const socket_t connection : connections_) ::shutdown(connection, SHUT_RDWR);
    }
    stop();
    listener_.join();
}

bool LoopbackHttpServer::process_and_close_socket(socket_t socket) {
    bool open = admit(socket);
    ConnectionStream stream(socket);
    while (open && stream.is_readable()) {
        bool closedByRequest = false;
        // Requests are served on the same connection until one fails or asks to close.
        open = process_request(stream, false, closedByRequest, nullptr) && !closedByRequest;
    }
    release(socket);
    ::close(socket);
    return open;
}

bool LoopbackHttpServer::admit(socket_t socket) {
    std::lock_guard lock(mutex_);
    // Once shutDown has begun, a new socket is refused and closed at once.
    if (stopping_) return false;
    connections_.insert(socket);
    return true;
}

void LoopbackHttpServer::release(socket_t socket) {
    std::lock_guard lock(mutex_);
    connections_.erase(socket);
}

}  // namespace testsupport
