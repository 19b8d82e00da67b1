#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>

namespace bench {

// The highest VmHWM of process `pid` read until `stop`, in MiB. A spawned
// child's ru_maxrss from wait4 would not do: it starts from the spawning
// process's own peak, as the child shared that memory until it ran exec.
inline double watchPeakMiB(pid_t pid, std::stop_token stop) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    double peak = 0;
    while (!stop.stop_requested()) {
        std::ifstream input(status);
        for (std::string line; std::getline(input, line);) {
            if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::stod(line.substr(6)) / 1024.0);  // kB
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return peak;
}

}  // namespace bench
