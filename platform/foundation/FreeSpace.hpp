#pragma once

#include <cstdint>
#include <filesystem>

namespace platform::foundation {

// Free room on the file system that holds a path, as an unprivileged user may use it.
class FreeSpace {
public:
    // Throws std::system_error naming the path when the file system cannot be asked.
    static std::int64_t availableBytes(const std::filesystem::path& path);
    // blocks x blockSize, held at the largest signed 64-bit value when it does not fit.
    static std::int64_t cappedProduct(std::uint64_t blocks, std::uint64_t blockSize);
};

}  // namespace platform::foundation
