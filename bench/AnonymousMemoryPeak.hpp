/*
 * Tracks the process's peak anonymous resident memory: a background thread reads RssAnon (in
 * kibibytes) from /proc/self/status every 5 ms and keeps the largest value. mebibytes stops and
 * joins that thread, takes one final sample and returns the peak in MiB; joining twice would
 * throw, so call it once.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace bench {

// The process's anonymous resident memory, sampled every few milliseconds, so a
// mapped recording does not count.
class AnonymousMemoryPeak {
public:
    AnonymousMemoryPeak()
        : sampler_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  peak_ = std::max(peak_.load(), current());
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}

    double mebibytes() {
        sampler_.request_stop();
        sampler_.join();
        return static_cast<double>(std::max(peak_.load(), current())) / 1024.0;
    }

    static long current() {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            // std::stol skips the spaces after the colon and stops at " kB", leaving just the
            // number.
            if (line.starts_with("RssAnon:")) return std::stol(line.substr(8));
        }
        return 0;
    }

private:
    std::atomic<long> peak_{0};
    std::jthread sampler_;
};

}  // namespace bench
