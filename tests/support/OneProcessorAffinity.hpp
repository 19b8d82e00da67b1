#pragma once

#include <sched.h>

#include <stdexcept>

namespace testsupport {

// Restricts the calling thread (not the process: sched_setaffinity(0) acts on
// the caller alone) to the first processor it may use, and gives it back its
// mask when it goes. Threads started meanwhile inherit the one processor.
class OneProcessorAffinity {
public:
    OneProcessorAffinity() {
        CPU_ZERO(&saved_);
        if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) throw std::runtime_error("cannot read the affinity mask");
        cpu_set_t one;
        CPU_ZERO(&one);
        int first = 0;
        while (!CPU_ISSET(first, &saved_)) ++first;
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("cannot restrict the affinity mask");
    }
    ~OneProcessorAffinity() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
    OneProcessorAffinity(const OneProcessorAffinity&) = delete;
    OneProcessorAffinity& operator=(const OneProcessorAffinity&) = delete;

private:
    cpu_set_t saved_;
};

}  // namespace testsupport
