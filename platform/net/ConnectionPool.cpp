#include "platform/net/ConnectionPool.hpp"

#include <new>

namespace platform::net {
namespace {

// Enough for the downloads that run at once; more idle handles only hold sockets.
constexpr std::size_t maximumIdle = 8;

}  // namespace

ConnectionPool::Handles::Handles() : multi(curl_multi_init()), easy(curl_easy_init()) {
    if (multi == nullptr || easy == nullptr) {
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (easy != nullptr) curl_easy_cleanup(easy);
        throw std::bad_alloc();
    }
}

ConnectionPool::Handles::~Handles() {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
}

ConnectionPool::Lease::~Lease() { ConnectionPool::shared().giveBack(std::move(handles_)); }

ConnectionPool& ConnectionPool::shared() {
    // Never destroyed: a transfer may still end while the process exits.
    static auto* const instance = new ConnectionPool;
    return *instance;
}

ConnectionPool::Lease ConnectionPool::take() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto handles = std::move(idle_.back());
            idle_.pop_back();
            return Lease(std::move(handles));
        }
    }
    return Lease(std::make_unique<Handles>());
}

void ConnectionPool::giveBack(std::unique_ptr<Handles> handles) {
    // Forgets every option of the last transfer (its header list is gone) but
    // keeps the connections.
    curl_easy_reset(handles->easy);
    std::lock_guard lock(mutex_);
    if (idle_.size() < maximumIdle) idle_.push_back(std::move(handles));
}

}  // namespace platform::net
