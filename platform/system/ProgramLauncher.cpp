/*
 * Finds executables in the $PATH folders and starts them with posix_spawn, passing on the current
 * environment. find refuses empty names and names with a slash, and start only runs what find
 * returns. Each started child is reaped by its own detached thread, so it does not linger after it
 * ends.
 */
#include "platform/system/ProgramLauncher.hpp"

#include "platform/foundation/Environment.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

// The process environment, handed unchanged to each child.
extern char** environ;

namespace platform::system {

std::optional<std::filesystem::path> ProgramLauncher::find(std::string_view program) {
    if (program.empty() || program.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    // Used only when PATH is unset.
    const std::string path = foundation::Environment::get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    // The <= visits the entry after a trailing colon; empty and relative entries fail is_absolute,
    // so "/usr/bin::bin" tries only /usr/bin.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::filesystem::path folder = path.substr(start, end - start);
        const auto candidate = folder / program;
        if (folder.is_absolute() && std::filesystem::is_regular_file(candidate) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool ProgramLauncher::start(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return false;
    }
    const auto executable = find(arguments[0]);
    if (!executable) {
        return false;
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        // posix_spawn takes char pointers; the strings outlive the call.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, executable->c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    // waitpid blocks this thread until the child ends, so its exit status is collected.
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
    return true;
}

}  // namespace platform::system
