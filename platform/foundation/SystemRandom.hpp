#pragma once

#include <cstdint>

namespace platform::foundation {

// Unpredictable numbers from the kernel's generator. Each thread keeps its own
// block of random bytes, so any thread may call without a lock and a value
// costs no system call of its own. Throws std::system_error when the kernel
// refuses to give random bytes.
class SystemRandom {
public:
    SystemRandom() = delete;

    static std::uint32_t next32();
    // 24 random bits times 2^-24: uniform in [0, 1), every value a multiple of 2^-24.
    static float uniformFloat();
};

}  // namespace platform::foundation
