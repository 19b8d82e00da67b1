#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

namespace platform::net {

// libcurl handles kept between transfers. Each easy handle stays in a multi
// handle of its own, which keeps the connections it opened, so a transfer
// after another to the same server reuses one rather than connecting anew.
class ConnectionPool {
public:
    // An easy handle without options, added to nothing, inside its multi.
    struct Handles {
        Handles();
        ~Handles();
        Handles(const Handles&) = delete;
        Handles& operator=(const Handles&) = delete;

        CURLM* multi;
        CURL* easy;
    };

    // Gives its handles back when it goes.
    class Lease {
    public:
        explicit Lease(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        CURLM* multi() const { return handles_->multi; }
        CURL* easy() const { return handles_->easy; }

    private:
        std::unique_ptr<Handles> handles_;
    };

    static ConnectionPool& shared();

    Lease take();

private:
    void giveBack(std::unique_ptr<Handles> handles);

    std::mutex mutex_;
    std::vector<std::unique_ptr<Handles>> idle_;
};

}  // namespace platform::net
