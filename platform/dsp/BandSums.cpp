/*
 * Computes band energies for bandSumLanes spectra, stored interleaved bin by bin. One loop is
 * inlined into a wrapper per instruction set, and bandSums picks the wrapper from the run-time
 * choice in InstructionSet.
 */
#include "platform/dsp/BandSums.hpp"

#include "platform/dsp/InstructionSet.hpp"

namespace platform::dsp {

namespace {

// always_inline puts a copy of this loop inside each target-attributed wrapper, so each copy is
// compiled for that wrapper's instruction set.
[[gnu::always_inline]] inline void sums(const float* __restrict weights, std::size_t bins, const std::size_t* first, const std::size_t* last,
                                        std::size_t bands, const float* __restrict spectra, float* __restrict out) {
    constexpr std::size_t lanes = bandSumLanes;
    for (std::size_t b = 0; b < bands; ++b) {
        float sum[lanes] = {};
        const float* row = weights + b * bins;
        // Only the band's non-zero bins are visited. Example: first 3 and last 5 give row[3] *
        // spectra[48 + f] + row[4] * spectra[64 + f].
        for (std::size_t k = first[b]; k < last[b]; ++k) {
            // The lane loop is the one vectorised; each lane keeps its own running sum in k order.
            for (std::size_t f = 0; f < lanes; ++f) sum[f] += row[k] * spectra[k * lanes + f];
        }
        for (std::size_t f = 0; f < lanes; ++f) out[b * lanes + f] = sum[f];
    }
}

PLATFORM_DSP_AVX512 void sumsAvx512(const float* weights, std::size_t bins, const std::size_t* first, const std::size_t* last,
                                    std::size_t bands, const float* spectra, float* out) {
    sums(weights, bins, first, last, bands, spectra, out);
}

__attribute__((target("avx2"))) void sumsAvx2(const float* weights, std::size_t bins, const std::size_t* first, const std::size_t* last,
                                              std::size_t bands, const float* spectra, float* out) {
    sums(weights, bins, first, last, bands, spectra, out);
}

void sumsBaseline(const float* weights, std::size_t bins, const std::size_t* first, const std::size_t* last, std::size_t bands,
                  const float* spectra, float* out) {
    sums(weights, bins, first, last, bands, spectra, out);
}

}  // namespace

void bandSums(const float* weights, std::size_t bins, const std::size_t* first, const std::size_t* last, std::size_t bands,
              const float* spectra, float* out) {
    // Every enumerator has a case, so exactly one wrapper runs.
    switch (instructionSet()) {
    case InstructionSet::avx512: return sumsAvx512(weights, bins, first, last, bands, spectra, out);
    case InstructionSet::avx2: return sumsAvx2(weights, bins, first, last, bands, spectra, out);
    case InstructionSet::baseline: return sumsBaseline(weights, bins, first, last, bands, spectra, out);
    }
}

}  // namespace platform::dsp
