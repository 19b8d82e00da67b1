#pragma once

#include <cstddef>

namespace platform::dsp {

// out[i] = ln(in[i]) within two units in the last place, vectorised for the
// instruction set chosen at run time (same results on every set): ln(0) is
// -infinity, ln(+infinity) is +infinity, negative inputs and NaN give NaN.
// `out` may be `in`.
void naturalLog(const float* in, float* out, std::size_t n);

}  // namespace platform::dsp
