#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::system {

// Starts other programs by argument vector, never through a shell, so no
// argument is ever read as a command.
class ProgramLauncher {
public:
    // The executable named `program` in the folders of $PATH.
    static std::optional<std::filesystem::path> find(std::string_view program);
    // Starts arguments[0] (looked up in $PATH) with the rest as its arguments,
    // without waiting for it; the child is reaped when it ends. False when it
    // could not be started.
    static bool start(const std::vector<std::string>& arguments);
};

}  // namespace platform::system
