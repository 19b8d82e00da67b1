#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Starts `arguments` (no shell; the program is looked up in PATH unless it holds a slash)
// with the given standard streams sent to /dev/null. The child's pid, or nothing when it
// cannot start; the caller waits for it.
inline std::optional<pid_t> spawnQuietly(const std::vector<std::string>& arguments,
                                         std::initializer_list<int> silenced = {1}) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int stream : silenced) posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const bool spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned) return std::nullopt;
    return child;
}

}  // namespace bench
