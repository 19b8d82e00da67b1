#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::system {

// What uname(2) says about the running system.
struct OperatingSystem {
    std::string name;     // "Linux"
    std::string release;  // kernel release
    std::string machine;  // "x86_64", "aarch64", ...
};

// Host and process facts read from /proc and /sys under a root folder that
// tests may replace. A file that cannot be read or parsed gives no value.
class HostInfo {
public:
    explicit HostInfo(std::filesystem::path root = "/");

    static OperatingSystem operatingSystem();
    static unsigned activeProcessorCount();
    static unsigned processorCount();
    static std::uint64_t physicalMemoryBytes();
    // Tests pose as a machine of another size; nullopt reads the real one again.
    static void overridePhysicalMemoryBytes(std::optional<std::uint64_t> bytes);

    // The processor's marketing name ("model name" in proc/cpuinfo).
    std::optional<std::string> processorBrand() const;
    // The machine's product name from the firmware tables.
    std::optional<std::string> machineModel() const;
    // VmRSS and VmHWM of proc/self/status.
    std::optional<std::uint64_t> residentMemoryBytes() const;
    std::optional<std::uint64_t> peakResidentMemoryBytes() const;

private:
    std::optional<std::uint64_t> statusKilobytes(std::string_view key) const;

    std::filesystem::path root_;
};

}  // namespace platform::system
