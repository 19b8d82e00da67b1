#pragma once

#include <vector>

// The AVX-512 variant of a loop: GCC keeps to 256-bit vectors unless told otherwise per
// function, and clang spells that request differently (and rejects GCC's spelling).
#if defined(__clang__)
#define PLATFORM_DSP_AVX512 __attribute__((target("avx512f"), min_vector_width(512)))
#else
#define PLATFORM_DSP_AVX512 __attribute__((target("avx512f,prefer-vector-width=512")))
#endif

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
