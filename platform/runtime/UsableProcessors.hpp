#pragma once

#include <string_view>

namespace platform::runtime {

// The processors this process may run on: the calling thread's affinity mask,
// capped by its container's CPU quota; at least one. Worker counts default to
// this rather than the machine's core count, which overcommits under taskset,
// a container's quota or a CI runner's slice of the machine.
unsigned usableProcessorCount();

// `processors` capped by the text of cgroup v2's cpu.max ("<quota> <period>",
// or "max <period>" for none); a fraction of a processor counts as a whole
// one. Text that is not a positive quota and period leaves `processors` as is.
unsigned cappedByCpuQuota(std::string_view cpuMax, unsigned processors);

}  // namespace platform::runtime
