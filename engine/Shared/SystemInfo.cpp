/*
 * Builds the host summary line from platform HostInfo queries, formats byte counts in steps of
 * 1024, and passes through the resident-memory readings. Only the chip name reads the passed
 * HostInfo; the other fields come from static queries. The argument-less `summary()` uses a
 * freshly constructed HostInfo. SystemInfoReporter is a process-wide singleton whose mutex-guarded
 * flag makes `logOnce` write at most once.
 */
#include "engine/Shared/SystemInfo.hpp"

#include "platform/system/HostInfo.hpp"

#include <array>
#include <cstdio>

namespace tessaro {
namespace {

std::string chipName(const platform::system::HostInfo& host) {
    // Fallback order: processor brand, then machine model, then a fixed placeholder.
    if (auto brand = host.processorBrand()) return *brand;
    if (auto model = host.machineModel()) return *model;
    return "UnknownChip";
}

// Drops trailing zeros (and a bare decimal point) of a fixed-point number.
std::string withoutTrailingZeros(std::string number) {
    // Whole numbers such as "16" return here. Without this check, "100" would lose its zeros.
    if (number.find('.') == std::string::npos) return number;
    while (number.back() == '0') number.pop_back();
    // For example, "2.00" becomes "2" and "1.50" becomes "1.5".
    if (number.back() == '.') number.pop_back();
    return number;
}

}  // namespace

std::string SystemInfo::summary() { return summary(platform::system::HostInfo()); }

std::string SystemInfo::summary(const platform::system::HostInfo& host) {
    using platform::system::HostInfo;
    const auto os = HostInfo::operatingSystem();
    std::string line = os.name + " " + os.release;
    line += ", arch=" + os.machine;
    line += ", chip=" + chipName(host);
    line += ", cores=" + std::to_string(HostInfo::activeProcessorCount()) + "/" +
            std::to_string(HostInfo::processorCount());
    line += ", mem=" + formatMemoryByteCount(HostInfo::physicalMemoryBytes());
    // No binary translation layer is detected on Linux.
    line += ", rosetta=false";
    return line;
}

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() {
    return platform::system::HostInfo().residentMemoryBytes();
}

std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() {
    return platform::system::HostInfo().peakResidentMemoryBytes();
}

void SystemInfo::logOnce(const AppLogger& logger) { SystemInfoReporter::shared().logIfNeeded(logger); }

std::string SystemInfo::formatMemoryByteCount(std::uint64_t bytes) {
    // Zero gets its own label rather than "0 bytes".
    if (bytes == 0) return "Zero KB";
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    struct Unit {
        const char* name;
        int fractionDigits;
    };
    static constexpr std::array<Unit, 6> units{
        {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    // Starts in KB and divides while the value is at least 1024 and a larger unit exists, so EB is
    // the cap. For example, 1572864 bytes gives 1536 KB, then 1.5 MB.
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t index = 0;
    while (index + 1 < units.size() && value >= 1024.0) {
        value /= 1024.0;
        ++index;
    }
    const Unit& unit = units[index];
    char text[32];
    // KB is printed whole, MB with one decimal, and larger units with two; printf does the
    // rounding before the zeros are trimmed.
    std::snprintf(text, sizeof text, "%.*f", unit.fractionDigits, value);
    return withoutTrailingZeros(text) + " " + unit.name;
}

SystemInfoReporter& SystemInfoReporter::shared() {
    // A function-local static is initialised once, even with concurrent first callers.
    static SystemInfoReporter instance;
    return instance;
}

void SystemInfoReporter::logIfNeeded(const AppLogger& logger) {
    std::lock_guard lock(mutex_);
    if (didLog_) return;
    // The flag is set under the lock before logging, so two concurrent callers can't both log.
    didLog_ = true;
    logger.info("Host environment: " + SystemInfo::summary());
}

}  // namespace tessaro
