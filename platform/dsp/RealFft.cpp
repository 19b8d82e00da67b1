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
    twiddles_.resize(m / 2 > 0 ? m / 2 : 1);
    for (std::size_t i = 0; i < twiddles_.size(); ++i) {
        const double a = -tau * static_cast<double>(i) / static_cast<double>(m);
        twiddles_[i] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    postTwiddles_.resize(m + 1);
    for (std::size_t k = 0; k <= m; ++k) {
        const double a = -tau * static_cast<double>(k) / static_cast<double>(n);
        postTwiddles_[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    work_.resize(m);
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
    std::complex<float>* z = work_.data();
    for (std::size_t i = 0; i < m; ++i) z[bitReverse_[i]] = {input[2 * i], input[2 * i + 1]};
    for (std::size_t len = 2; len <= m; len <<= 1) {
        const std::size_t half = len / 2;
        const std::size_t stride = m / len;
        for (std::size_t start = 0; start < m; start += len) {
            for (std::size_t j = 0; j < half; ++j) {
                const std::complex<float> w = twiddles_[j * stride];
                const std::complex<float> a = z[start + j];
                const std::complex<float> b = z[start + j + half];
                // Written out: std::complex's operator* adds NaN checks that cost a lot here.
                const float br = b.real() * w.real() - b.imag() * w.imag();
                const float bi = b.real() * w.imag() + b.imag() * w.real();
                z[start + j] = {a.real() + br, a.imag() + bi};
                z[start + j + half] = {a.real() - br, a.imag() - bi};
            }
        }
    }
    // Split: X[k] = E[k] + W^k O[k], with E and O recovered from Z[k] and conj(Z[m-k]).
    for (std::size_t k = 0; k <= m; ++k) {
        const std::complex<float> zk = z[k % m];
        const std::complex<float> zc = std::conj(z[(m - k) % m]);
        const float er = 0.5f * (zk.real() + zc.real());
        const float ei = 0.5f * (zk.imag() + zc.imag());
        // O = (zk - zc) / (2i)
        const float orr = 0.5f * (zk.imag() - zc.imag());
        const float oi = -0.5f * (zk.real() - zc.real());
        const std::complex<float> w = postTwiddles_[k];
        real[k] = er + (orr * w.real() - oi * w.imag());
        imag[k] = ei + (orr * w.imag() + oi * w.real());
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
