#pragma once

#include <cstddef>

namespace platform::dsp {

// Band energies of `bandSumLanes` spectra at once, for a filterbank whose
// band b is non-zero only over bins [first[b], last[b]):
// out[b * lanes + f] = sum over k in that range, in k order from 0, of
// weights[b * bins + k] * spectra[k * lanes + f]. Each lane sums exactly as
// a plain loop over its own spectrum would; vectorised across the lanes for
// the instruction set chosen at run time.
inline constexpr std::size_t bandSumLanes = 16;

void bandSums(const float* weights, std::size_t bins, const std::size_t* first, const std::size_t* last, std::size_t bands,
              const float* spectra, float* out);

}  // namespace platform::dsp
