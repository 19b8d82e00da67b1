#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Polls a condition that another process or thread makes true, for at most `limit`.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

}  // namespace testsupport
