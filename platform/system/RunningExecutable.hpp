#pragma once

#include <filesystem>
#include <optional>

namespace platform::system {

// The program file of this process, as /proc/self/exe names it.
class RunningExecutable {
public:
    // nullopt when the link cannot be read or the file is gone (replaced or deleted since start).
    static std::optional<std::filesystem::path> path();
};

}  // namespace platform::system
