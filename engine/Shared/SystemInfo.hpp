#pragma once

#include "engine/Shared/AppLogger.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace platform::system {
class HostInfo;
}

namespace tessaro {

// The one-line host description of model loaders' log messages, and the
// resident-memory figures of the engine's memory reports.
class SystemInfo {
public:
    // "<os> <release>, arch=<machine>, chip=<name>, cores=<active>/<all>, mem=<size>, rosetta=<bool>"
    static std::string summary();
    static std::string summary(const platform::system::HostInfo& host);

    // This build runs on Linux, never on a Mac.
    static constexpr bool isAppleSilicon = false;
    static constexpr bool isIntelMac = false;

    static std::optional<std::uint64_t> currentResidentMemoryBytes();
    static std::optional<std::uint64_t> peakResidentMemoryBytes();

    // Logs "Host environment: " + summary() at info level once per process.
    static void logOnce(const AppLogger& logger);

    // Memory size in the 1024-based style: "512 bytes", "16 KB", "1.5 MB", "15.52 GB".
    static std::string formatMemoryByteCount(std::uint64_t bytes);
};

class SystemInfoReporter {
public:
    static SystemInfoReporter& shared();

    void logIfNeeded(const AppLogger& logger);

private:
    std::mutex mutex_;
    bool didLog_ = false;
};

}  // namespace tessaro
