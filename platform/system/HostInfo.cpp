/*
 * Reads host and process facts: static members ask the kernel through uname and sysconf, while
 * instance members read text files under root_ and pick values out of them. readText loads a whole
 * file, fieldValue scans its lines for the first "key: value" match, and trimmed strips blanks and
 * line ends. A file that cannot be opened, a missing key or an empty value all give nullopt.
 * Physical memory can be replaced process-wide by an atomic override in which zero means none.
 */
#include "platform/system/HostInfo.hpp"

#include <atomic>
#include <charconv>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform::system {
namespace {

// Binary mode keeps the bytes as they are; nullopt when the file cannot be opened or the read
// fails.
std::optional<std::string> readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
}

// Strips spaces, tabs and line ends at both ends, so "  x86_64 \n" gives "x86_64"; a blank-only
// text gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The value of the first "key<sep>value" line whose key matches.
std::optional<std::string> fieldValue(std::string_view content, std::string_view key) {
    std::size_t start = 0;
    while (start < content.size()) {
        auto end = content.find('\n', start);
        // The last line may have no newline, so it runs to the end of the content.
        if (end == std::string_view::npos) end = content.size();
        const auto line = content.substr(start, end - start);
        start = end + 1;
        const auto colon = line.find(':');
        // Keys are compared after trimming, so "model name\t: X" matches the key "model name".
        if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != key) continue;
        const auto value = trimmed(line.substr(colon + 1));
        // Only the first matching line counts: an empty value there gives nullopt and later lines
        // are not tried.
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

unsigned sysconfCount(int name) {
    const long value = ::sysconf(name);
    // sysconf gives -1 when it fails, so any result below 1 becomes 1 and a count is never zero.
    return value > 0 ? static_cast<unsigned>(value) : 1;
}

}  // namespace

HostInfo::HostInfo(std::filesystem::path root) : root_(std::move(root)) {}

OperatingSystem HostInfo::operatingSystem() {
    struct utsname names {};
    // A failing uname gives three empty strings.
    if (::uname(&names) != 0) return {};
    return {names.sysname, names.release, names.machine};
}

unsigned HostInfo::activeProcessorCount() { return sysconfCount(_SC_NPROCESSORS_ONLN); }

unsigned HostInfo::processorCount() { return sysconfCount(_SC_NPROCESSORS_CONF); }

namespace {
// Zero: no override.
std::atomic<std::uint64_t> memoryOverride{0};
}  // namespace

// Clearing stores zero, so passing 0 also clears the override.
void HostInfo::overridePhysicalMemoryBytes(std::optional<std::uint64_t> bytes) { memoryOverride = bytes.value_or(0); }

std::uint64_t HostInfo::physicalMemoryBytes() {
    if (const std::uint64_t overridden = memoryOverride.load(); overridden != 0) return overridden;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // For example, 4,194,304 pages of 4096 bytes give 17,179,869,184 bytes.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::string> HostInfo::processorBrand() const {
    const auto content = readText(root_ / "proc/cpuinfo");
    return content ? fieldValue(*content, "model name") : std::nullopt;
}

std::optional<std::string> HostInfo::machineModel() const {
    const auto content = readText(root_ / "sys/devices/virtual/dmi/id/product_name");
    if (!content) return std::nullopt;
    // The firmware file ends with a newline, and an all-blank name counts as none.
    const auto value = trimmed(*content);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

std::optional<std::uint64_t> HostInfo::residentMemoryBytes() const { return statusKilobytes("VmRSS"); }

std::optional<std::uint64_t> HostInfo::peakResidentMemoryBytes() const { return statusKilobytes("VmHWM"); }

std::optional<std::uint64_t> HostInfo::statusKilobytes(std::string_view key) const {
    const auto content = readText(root_ / "proc/self/status");
    if (!content) return std::nullopt;
    const auto value = fieldValue(*content, key);
    // A status line such as "VmRSS:    123456 kB" gives the value "123456 kB"; without the " kB"
    // unit there is no value.
    if (!value || !value->ends_with(" kB")) return std::nullopt;
    std::uint64_t kilobytes = 0;
    const auto digits = std::string_view(*value).substr(0, value->size() - 3);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), kilobytes);
    // Every digit must be consumed, so "12x" fails; "123456" gives 123456 × 1024 = 126,418,944
    // bytes.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    // Refuses a count whose byte value would overflow 64 bits.
    if (kilobytes > UINT64_MAX / 1024) return std::nullopt;
    return kilobytes * 1024;
}

}  // namespace platform::system
