#pragma once

#include <cstddef>
#include <vector>

namespace platform::dsp {

// The unscaled forward DFT of a real sequence of any length n >= 1:
// X[k] = sum_j x[j] e^(-2 pi i j k / n), for k = 0 ... n/2 (the rest is the
// conjugate mirror). Power-of-two lengths take a radix-2 path; other lengths
// a direct O(n^2) sum.
class RealFft {
public:
    // Throws std::invalid_argument when n is 0.
    explicit RealFft(std::size_t n);

    std::size_t size() const { return n_; }
    std::size_t binCount() const { return n_ / 2 + 1; }

    // input: n values; real and imag: binCount() values each.
    void forward(const float* input, float* real, float* imag);

private:
    void forwardPowerOfTwo(const float* input, float* real, float* imag);
    void forwardDirect(const float* input, float* real, float* imag) const;

    std::size_t n_;
    bool powerOfTwo_;
    // Half-length transform: the twiddles of each stage stored one after the
    // other (stage with half-size h at offset h - 1), so inner loops run over
    // contiguous memory and vectorise.
    std::vector<float> twiddleRe_, twiddleIm_;
    std::vector<float> splitRe_, splitIm_;  // real-split step
    std::vector<std::size_t> bitReverse_;
    std::vector<float> workRe_, workIm_;
    std::vector<double> cosTable_;                  // direct path
    std::vector<double> sinTable_;
};

}  // namespace platform::dsp
