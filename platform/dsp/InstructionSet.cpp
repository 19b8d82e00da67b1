/*
 * Chooses the vector instruction set for the dsp loops: by default the best this CPU supports, or
 * one picked with setInstructionSet. The choice is held in an atomic that every dispatcher reads.
 */
#include "platform/dsp/InstructionSet.hpp"

#include <atomic>
#include <stdexcept>

namespace platform::dsp {

namespace {

bool supports(InstructionSet set) {
    switch (set) {
    case InstructionSet::avx512: return __builtin_cpu_supports("avx512f");
    case InstructionSet::avx2: return __builtin_cpu_supports("avx2");
    case InstructionSet::baseline: return true;
    }
    return false;
}

std::atomic<InstructionSet>& chosen() {
    // Initialised on first use. front() always exists because baseline is always supported.
    static std::atomic<InstructionSet> set{availableInstructionSets().front()};
    return set;
}

}  // namespace

std::vector<InstructionSet> availableInstructionSets() {
    std::vector<InstructionSet> sets;
    // Listed best first, so the default choice is the best set.
    for (InstructionSet set : {InstructionSet::avx512, InstructionSet::avx2, InstructionSet::baseline}) {
        if (supports(set)) sets.push_back(set);
    }
    return sets;
}

void setInstructionSet(InstructionSet set) {
    if (!supports(set)) throw std::invalid_argument("this CPU cannot run the chosen instruction set");
    chosen() = set;
}

InstructionSet instructionSet() { return chosen(); }

}  // namespace platform::dsp
