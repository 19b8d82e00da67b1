#pragma once

#include <cstddef>
#include <vector>

namespace platform::dsp {

// The unscaled forward DFT of a real sequence of any length n >= 1:
// X[k] = sum_j x[j] e^(-2 pi i j k / n), for k = 0 ... n/2 (the rest is the
// conjugate mirror). Power-of-two lengths take a fast path vectorised for the
// instruction set chosen at run time (same results on every set); other
// lengths a direct O(n^2) sum. One transform serves one thread at a time.
class RealFft {
public:
    // Throws std::invalid_argument when n is 0.
    explicit RealFft(std::size_t n);

    std::size_t size() const { return n_; }
    std::size_t binCount() const { return n_ / 2 + 1; }

    // input: n values; real and imag: binCount() values each.
    void forward(const float* input, float* real, float* imag);

    // The power-of-two path: the n/2-point complex transform of the even and
    // odd samples, as a rows x lanes matrix transformed down its columns,
    // twisted, transposed and transformed again, then split into the real
    // transform's bins.
    struct Plan {
        std::size_t m = 0;      // complex points
        std::size_t lanes = 0;  // columns of the first pass
        std::size_t rows = 0;   // m / lanes
        std::vector<float> spanRe, spanIm;    // radix-2 twiddles: span s at s - 1
        std::vector<float> twistRe, twistIm;  // between the passes, [row][lane]
        std::vector<std::size_t> laneOfRow;   // first pass: row -> frequency
        std::vector<std::size_t> rowOfBlock;  // second pass: frequency block -> row
        std::vector<float> splitRe, splitIm;  // real-split step, m + 1 each
        std::vector<float> aRe, aIm, bRe, bIm;
    };

private:
    void forwardDirect(const float* input, float* real, float* imag) const;

    std::size_t n_;
    bool powerOfTwo_;
    Plan plan_;
    std::vector<double> cosTable_;  // direct path
    std::vector<double> sinTable_;
};

}  // namespace platform::dsp
