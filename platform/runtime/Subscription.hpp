#pragma once

#include <functional>

namespace platform::runtime {

// Keeps an observer registered for as long as it lives. Once it is
// destroyed, reset or cancelled, the observer is never called again.
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel);
    ~Subscription();
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void cancel();

private:
    std::function<void()> cancel_;
};

}  // namespace platform::runtime
