/*
 * A Unix socket through which a later launch asks the running one to reopen. The Server binds it
 * with mode 0600 and runs a thread that polls the listener and an eventfd; a peer of the same user
 * that sends "reopen\n" within one second has the action posted to the main executor and is
 * answered "ok\n". Peers are served one at a time on that thread. requestReopen is the client: it
 * is true only when the exact reply arrives in time. The destructor wakes the thread through the
 * eventfd, joins it, closes both descriptors and removes the socket file.
 */
#include "platform/system/ReopenChannel.hpp"

#include "platform/runtime/Clock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace platform::system {

namespace {

constexpr std::string_view request = "reopen\n";
constexpr std::string_view reply = "ok\n";
// How long one peer may take to say what it wants.
constexpr int peerTimeoutMilliseconds = 1000;

// Reports the current errno, so callers set or restore errno before calling.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

sockaddr_un addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so the path may be at most sizeof sun_path − 1
    // bytes.
    if (path.native().size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        fail(path.string());
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

// Reads until a line ends, the peer closes, `limit` bytes came or the time is up.
std::string readLine(int descriptor, std::size_t limit, int timeoutMilliseconds) {
    std::string line;
    const double deadline = runtime::SystemClock().uptime() + timeoutMilliseconds / 1000.0;
    while (line.size() < limit && (line.empty() || line.back() != '\n')) {
        const double left = deadline - runtime::SystemClock().uptime();
        if (left <= 0) break;
        pollfd entry{descriptor, POLLIN, 0};
        // Rounding up keeps a fraction of a millisecond from becoming a zero timeout.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::ceil(left * 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[16];
        // Never reads past `limit`, so "reopen-now\n" yields "reopen-", which does not match the
        // request.
        const ssize_t count = ::recv(descriptor, buffer, std::min(sizeof buffer, limit - line.size()), 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        line.append(buffer, static_cast<std::size_t>(count));
    }
    return line;
}

bool sendAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error result instead of a SIGPIPE.
        const ssize_t count = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

bool isOwnUser(int descriptor) {
    // SO_PEERCRED gives the uid of the connecting process.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::getuid();
}

}  // namespace

class ReopenChannel::Server {
public:
    Server(const std::filesystem::path& path, runtime::MainExecutor& executor, std::function<void()> onReopen)
        : path_(path), executor_(executor), onReopen_(std::make_shared<std::function<void()>>(std::move(onReopen))) {
        const sockaddr_un address = addressOf(path);
        struct stat existing {};
        // Only a leftover socket is removed; any other file at the path stays and makes bind fail.
        if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(path.c_str());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) fail("socket");
        // chmod follows bind because bind creates the socket file.
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::chmod(path.c_str(), 0600) != 0 || ::listen(listener_, 4) != 0) {
            // close may change errno, so the bind, chmod or listen error is kept for fail.
            const int error = errno;
            ::close(listener_);
            errno = error;
            fail(path.string());
        }
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        if (wake_ < 0) {
            ::close(listener_);
            ::unlink(path.c_str());
            fail("eventfd");
        }
        // The thread starts last, once both descriptors are valid.
        thread_ = std::thread([this] { serve(); });
    }

    ~Server() {
        *onReopen_ = nullptr;
        // Writing 1 to the eventfd makes it readable, which wakes the poll in serve.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
        thread_.join();
        ::close(listener_);
        ::close(wake_);
        ::unlink(path_.c_str());
    }

private:
    void serve() {
        for (;;) {
            pollfd entries[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // A wake-up ends serving even when a connection is also waiting.
            if (entries[1].revents) return;
            const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept is skipped and the loop polls again.
            if (peer < 0) continue;
            answer(peer);
            ::close(peer);
        }
    }

    void answer(int peer) {
        if (!isOwnUser(peer) || readLine(peer, request.size(), peerTimeoutMilliseconds) != request) return;
        // Runs on the main thread, where the destructor clears the action.
        executor_.post([action = onReopen_] {
            if (*action) (*action)();
        });
        // The reply follows the post, so it confirms the request was taken, not that the action
        // has run.
        sendAll(peer, reply);
    }

    std::filesystem::path path_;
    runtime::MainExecutor& executor_;
    std::shared_ptr<std::function<void()>> onReopen_;
    int listener_ = -1;
    int wake_ = -1;
    std::thread thread_;
};

ReopenChannel::ReopenChannel(const std::filesystem::path& path, runtime::MainExecutor& executor,
                             std::function<void()> onReopen)
    : server_(std::make_unique<Server>(path, executor, std::move(onReopen))) {}

ReopenChannel::~ReopenChannel() = default;

bool ReopenChannel::requestReopen(const std::filesystem::path& path, double timeoutSeconds) {
    sockaddr_un address{};
    try {
        address = addressOf(path);
    } catch (const std::system_error&) {
        return false;
    }
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    // Each step runs only if the one before succeeded; a timeout of 1.5 s becomes 1500 ms for the
    // reply.
    const bool confirmed = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                           sendAll(descriptor, request) &&
                           readLine(descriptor, reply.size(), static_cast<int>(timeoutSeconds * 1000)) == reply;
    ::close(descriptor);
    return confirmed;
}

}  // namespace platform::system
