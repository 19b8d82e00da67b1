/*
 * Reports the free bytes an unprivileged user may take on the file system holding a path, as
 * statvfs's available blocks times the fragment size, capped to fit a signed 64-bit count.
 */
#include "platform/foundation/FreeSpace.hpp"

#include <cerrno>
#include <limits>
#include <sys/statvfs.h>
#include <system_error>

namespace platform::foundation {

std::int64_t FreeSpace::availableBytes(const std::filesystem::path& path) {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read the free space of " + path.string());
    }
    return cappedProduct(info.f_bavail, info.f_frsize);
}

std::int64_t FreeSpace::cappedProduct(std::uint64_t blocks, std::uint64_t blockSize) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Dividing first tests for overflow without causing it: 2^62 blocks of size 4 exceed
    // largest/4, so the maximum is returned; a zero block size gives 0.
    if (blockSize != 0 && blocks > largest / blockSize) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(blocks * blockSize);
}

}  // namespace platform::foundation
