#pragma once

#include "bench/QuietProcess.hpp"

#include <sys/resource.h>
#include <sys/wait.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// Runs an outside tool with its output thrown away and returns its CPU time
// (user and system, from wait4): the anchor's share of a loaded machine is not
// counted against it, as ours is not in process CPU time.
inline double toolCpuSeconds(const std::vector<std::string>& arguments) {
    const auto child = spawnQuietly(arguments, {1, 2});
    if (!child) throw std::runtime_error("cannot start " + arguments[0]);
    int status = 0;
    rusage usage{};
    wait4(*child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace bench
