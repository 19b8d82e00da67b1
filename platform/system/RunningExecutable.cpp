/*
 * Reads the /proc/self/exe link and keeps its target only while it still names a regular file.
 */
#include "platform/system/RunningExecutable.hpp"

#include <system_error>

namespace platform::system {

std::optional<std::filesystem::path> RunningExecutable::path() {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/self/exe", error);
    // The kernel adds " (deleted)" to the target once the file is removed, so that name is no
    // regular file.
    if (error || !std::filesystem::is_regular_file(target, error)) return std::nullopt;
    return target;
}

}  // namespace platform::system
