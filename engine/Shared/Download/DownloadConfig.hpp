#pragma once

#include <cstdint>

namespace tessaro {

// Settings of file downloads.
struct DownloadConfig {
    double timeout;              // seconds without progress before a request fails
    std::int64_t minStallBytes;  // least bytes per stall window; below 1 no watchdog
    double stallWindow;          // seconds; 0 or less turns the watchdog off
    int maxConcurrentFiles;      // parallel files of a folder download

    // 1800 s, 1 MiB per 120 s, 4 files.
    static DownloadConfig defaultConfig() { return {1800, 1'048'576, 120, 4}; }
};

}  // namespace tessaro
