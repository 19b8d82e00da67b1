#pragma once

#include <vector>

namespace platform::dsp {

// The vector instruction sets the transform and logarithm loops are built
// for, chosen at run time by CPU check. Every set computes the same
// element-wise operations in the same order, so results are identical on
// all of them; only the speed differs.
enum class InstructionSet { avx512, avx2, baseline };

// Those this CPU runs, best first (`baseline` last).
std::vector<InstructionSet> availableInstructionSets();
// Tests and benchmarks: use `set` (one of the available) instead of the best.
void setInstructionSet(InstructionSet set);
InstructionSet instructionSet();

}  // namespace platform::dsp
