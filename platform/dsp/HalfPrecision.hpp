#pragma once

#include <cstddef>
#include <cstdint>

// Planar conversion between single and half precision (IEEE-754 binary16 bits).
// Rounds to nearest even; NaNs stay NaNs (quieted), infinities and signed zeros
// are kept. The F16C path, when the processor has it, gives the same bits as
// the portable one.
namespace platform::dsp::HalfPrecision {

void floatToHalf(const float* in, std::uint16_t* out, std::size_t count);
void halfToFloat(const std::uint16_t* in, float* out, std::size_t count);

// The portable paths, for comparison.
void floatToHalfPortable(const float* in, std::uint16_t* out, std::size_t count);
void halfToFloatPortable(const std::uint16_t* in, float* out, std::size_t count);

bool hasF16c();

}  // namespace platform::dsp::HalfPrecision
