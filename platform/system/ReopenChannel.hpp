#pragma once

#include "platform/runtime/MainExecutor.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace platform::system {

// The local socket through which a second start asks the running copy to show its window.
// The socket file is the user's alone (0600, in the private data folder), a peer of another
// user is refused, and the only request understood is the reopen request.
class ReopenChannel {
public:
    // Serves the socket at `path`, replacing a stale one of a crashed run (the caller holds
    // the instance lock, so no live copy owns it). Each reopen request runs `onReopen` on
    // the executor. Throws std::system_error when the socket cannot be made.
    ReopenChannel(const std::filesystem::path& path, runtime::MainExecutor& executor, std::function<void()> onReopen);
    // Stops serving and removes the socket file; no request reaches onReopen afterwards.
    ~ReopenChannel();
    ReopenChannel(const ReopenChannel&) = delete;
    ReopenChannel& operator=(const ReopenChannel&) = delete;

    // Asks the copy serving `path` to reopen; true once it confirmed. Waits at most
    // `timeoutSeconds`.
    static bool requestReopen(const std::filesystem::path& path, double timeoutSeconds = 2);

private:
    class Server;
    std::unique_ptr<Server> server_;
};

}  // namespace platform::system
