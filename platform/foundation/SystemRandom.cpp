/*
 * Serves random numbers from a per-thread 4096-byte block filled by getrandom, taking four bytes
 * per value and refilling once fewer than four remain.
 */
#include "platform/foundation/SystemRandom.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace platform::foundation {
namespace {

// One getrandom call serves a thousand values.
struct RandomBlock {
    std::array<unsigned char, 4096> bytes{};
    std::size_t next = bytes.size();

    void refill() {
        std::size_t filled = 0;
        // getrandom may give fewer bytes than asked or be interrupted, so it is called until the
        // block is full.
        while (filled < bytes.size()) {
            const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "getrandom");
            }
            filled += static_cast<std::size_t>(got);
        }
        next = 0;
    }
};

thread_local RandomBlock block;

}  // namespace

std::uint32_t SystemRandom::next32() {
    // next starts at the block's size, so each thread's first call fills the block; one fill
    // serves 1024 values.
    if (block.next + sizeof(std::uint32_t) > block.bytes.size()) block.refill();
    std::uint32_t value = 0;
    std::memcpy(&value, block.bytes.data() + block.next, sizeof value);
    block.next += sizeof value;
    return value;
}

float SystemRandom::uniformFloat() {
    // 24 bits fit a float exactly: the largest, 16777215, times 2^-24 lands just under 1.
    return static_cast<float>(next32() >> 8) * 0x1.0p-24f;
}

}  // namespace platform::foundation
