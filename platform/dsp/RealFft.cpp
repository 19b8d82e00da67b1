#include "platform/dsp/RealFft.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace platform::dsp {

RealFft::RealFft(std::size_t n) : n_(n), powerOfTwo_(n >= 2 && (n & (n - 1)) == 0) {
    if (n == 0) throw std::invalid_argument("FFT length must be at least 1");
    const double tau = 2.0 * std::numbers::pi;
    if (!powerOfTwo_) {
        cosTable_.resize(n);
        sinTable_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            cosTable_[i] = std::cos(tau * static_cast<double>(i) / static_cast<double>(n));
            sinTable_[i] = std::sin(tau * static_cast<double>(i) / static_cast<double>(n));
        }
        return;
    }
    // A real sequence of length n is transformed as a complex one of length
    // m = n/2 (even samples real, odd imaginary) and then split.
    const std::size_t m = n / 2;
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < m) ++bits;
    bitReverse_.resize(m);
    for (std::size_t i = 0; i < m; ++i) {
        std::size_t r = 0;
        for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
        bitReverse_[i] = r;
    }
    twiddleRe_.assign(m > 1 ? m - 1 : 1, 1.0f);
    twiddleIm_.assign(twiddleRe_.size(), 0.0f);
    for (std::size_t half = 1; half < m; half <<= 1) {
        for (std::size_t j = 0; j < half; ++j) {
            const double a = -tau * static_cast<double>(j) / static_cast<double>(2 * half);
            twiddleRe_[half - 1 + j] = static_cast<float>(std::cos(a));
            twiddleIm_[half - 1 + j] = static_cast<float>(std::sin(a));
        }
    }
    splitRe_.resize(m + 1);
    splitIm_.resize(m + 1);
    for (std::size_t k = 0; k <= m; ++k) {
        const double a = -tau * static_cast<double>(k) / static_cast<double>(n);
        splitRe_[k] = static_cast<float>(std::cos(a));
        splitIm_[k] = static_cast<float>(std::sin(a));
    }
    workRe_.resize(m);
    workIm_.resize(m);
}

void RealFft::forward(const float* input, float* real, float* imag) {
    if (powerOfTwo_) {
        forwardPowerOfTwo(input, real, imag);
    } else {
        forwardDirect(input, real, imag);
    }
}

void RealFft::forwardPowerOfTwo(const float* input, float* real, float* imag) {
    const std::size_t m = n_ / 2;
    float* re = workRe_.data();
    float* im = workIm_.data();
    for (std::size_t i = 0; i < m; ++i) {
        re[bitReverse_[i]] = input[2 * i];
        im[bitReverse_[i]] = input[2 * i + 1];
    }
    for (std::size_t half = 1; half < m; half <<= 1) {
        const float* wr = twiddleRe_.data() + half - 1;
        const float* wi = twiddleIm_.data() + half - 1;
        for (std::size_t start = 0; start < m; start += 2 * half) {
            float* ar = re + start;
            float* ai = im + start;
            float* br = ar + half;
            float* bi = ai + half;
            for (std::size_t j = 0; j < half; ++j) {
                const float tr = br[j] * wr[j] - bi[j] * wi[j];
                const float ti = br[j] * wi[j] + bi[j] * wr[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] = ar[j] + tr;
                ai[j] = ai[j] + ti;
            }
        }
    }
    // Split: X[k] = E[k] + W^k O[k], with E = (Z[k] + conj Z[m-k]) / 2 and
    // O = (Z[k] - conj Z[m-k]) / 2i, indices taken modulo m.
    for (std::size_t k = 0; k <= m; ++k) {
        const std::size_t a = k == m ? 0 : k;
        const std::size_t b = k == 0 ? 0 : m - k;
        const float zr = re[a], zi = im[a], cr = re[b], ci = -im[b];
        const float er = 0.5f * (zr + cr);
        const float ei = 0.5f * (zi + ci);
        const float orr = 0.5f * (zi - ci);
        const float oi = -0.5f * (zr - cr);
        real[k] = er + (orr * splitRe_[k] - oi * splitIm_[k]);
        imag[k] = ei + (orr * splitIm_[k] + oi * splitRe_[k]);
    }
}

void RealFft::forwardDirect(const float* input, float* real, float* imag) const {
    const std::size_t n = n_;
    for (std::size_t k = 0; k < binCount(); ++k) {
        double re = 0;
        double im = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t t = (j * k) % n;
            re += input[j] * cosTable_[t];
            im -= input[j] * sinTable_[t];
        }
        real[k] = static_cast<float>(re);
        imag[k] = static_cast<float>(im);
    }
}

}  // namespace platform::dsp
