#pragma once

#include <stdexcept>
#include <stop_token>

namespace tessaro {

// Thrown by a blocking engine operation whose stop token was triggered before
// its work could start or while it waited.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

inline void throwIfCancelled(std::stop_token stop) {
    if (stop.stop_requested()) throw CancellationError();
}

}  // namespace tessaro
