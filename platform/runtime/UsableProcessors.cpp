/*
 * Counts the processors this process may use. affinityCount reads the mask with sched_getaffinity,
 * and cpuMaxText reads cgroup v2's cpu.max. cappedByCpuQuota parses the quota and takes the
 * smaller of the two counts. usableProcessorCount joins these steps and raises a zero to one.
 */
#include "platform/runtime/UsableProcessors.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace platform::runtime {

namespace {

// A positive integer filling `text` exactly.
std::optional<long long> positive(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects text such as max, 12abc, 0 or a number too large for long long.
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

unsigned affinityCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails only on machines with more processors than a cpu_set_t holds (1024).
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::thread::hardware_concurrency();
    return static_cast<unsigned>(CPU_COUNT(&set));
}

std::string cpuMaxText() {
    // A missing file gives empty text, which cappedByCpuQuota treats as no cap.
    std::ifstream file("/sys/fs/cgroup/cpu.max");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

unsigned cappedByCpuQuota(std::string_view cpuMax, unsigned processors) {
    while (!cpuMax.empty() && cpuMax.back() == '\n') cpuMax.remove_suffix(1);
    const auto space = cpuMax.find(' ');
    // No space means the text is not a quota line, so the count stays as is.
    if (space == std::string_view::npos) return processors;
    const auto quota = positive(cpuMax.substr(0, space));
    const auto period = positive(cpuMax.substr(space + 1));
    if (!quota || !period) return processors;
    // Rounds up: quota 150000 over period 100000 gives 1 plus 1, so 2 processors.
    const long long quotaProcessors = *quota / *period + (*quota % *period != 0);
    return static_cast<unsigned>(std::min<long long>(processors, quotaProcessors));
}

// The floor of one covers hardware_concurrency reporting 0 when the affinity call fails.
unsigned usableProcessorCount() { return std::max(1u, cappedByCpuQuota(cpuMaxText(), affinityCount())); }

}  // namespace platform::runtime
