/*
 * Computes the unscaled forward DFT of real samples. For power-of-two lengths it packs even and
 * odd samples into m = n/2 complex points and transforms them in two passes. The first pass
 * transforms down the columns of a rows x lanes matrix, then twists the result and transposes it
 * in bit-reversed row order. The second pass transforms down the other axis, then reorders the
 * blocks and splits the result into the real transform's bins. One inlined body is compiled for
 * three instruction sets and chosen per call, and each call overwrites the Plan's scratch buffers.
 * Other lengths use a direct sum over cosine and sine tables built in the constructor.
 */
#include "platform/dsp/RealFft.hpp"

#include "platform/dsp/InstructionSet.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace platform::dsp {

namespace {

// Sixteen lanes fill one AVX-512 vector; every loop below runs along lanes or
// along contiguous samples, so it vectorises for whichever set is chosen.
constexpr std::size_t kLanes = 16;

// Reverses the low log2(size) bits of value, so size must be a power of two; for size 8, value 1
// (001) becomes 4 (100), and for size 1 the loop does not run and the result is 0.
std::size_t bitReversed(std::size_t value, std::size_t size) {
    std::size_t result = 0;
    for (std::size_t bit = 1; bit < size; bit <<= 1) {
        result = (result << 1) | (value & 1);
        value >>= 1;
    }
    return result;
}

// The vector helpers are always inlined, so no vector crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

// Sixteen floats; GCC splits it into the chosen set's vectors.
using Vector = float __attribute__((vector_size(kLanes * sizeof(float))));

[[gnu::always_inline]] inline Vector load(const float* in) {
    Vector v;
    // Copying through memcpy lets the vector be read from any float address, with no alignment
    // requirement on the caller's pointer.
    __builtin_memcpy(&v, in, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store(float* out, Vector v) { __builtin_memcpy(out, &v, sizeof v); }

// (__builtin_shufflevector rather than GCC's __builtin_shuffle: clang knows only the former.)
[[gnu::always_inline]] inline Vector reversed(Vector v) {
    // Lane i takes lane 15 - i, so sixteen consecutive bins read in descending order line up with
    // ascending ones.
    return __builtin_shufflevector(v, v, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

// Swaps the off-diagonal d x d blocks of each pair of rows d apart; lane j of the
// pair's first row keeps its own lane when (j & d) == 0, else takes the second's.
template <std::size_t d, std::size_t... j>
[[gnu::always_inline]] inline void swapBlocks(Vector (&v)[kLanes], std::index_sequence<j...>) {
    for (std::size_t i = 0; i < kLanes; ++i) {
        if ((i & d) != 0) continue;
        const Vector a = v[i], b = v[i + d];
        // For d = 8 and i = 0, v[0] keeps a's lanes 0-7 and takes b's lanes 0-7 into lanes 8-15,
        // while v[8] gets a's lanes 8-15 followed by b's own lanes 8-15; repeating this with d =
        // 8, 4, 2, 1 transposes the whole matrix.
        v[i] = __builtin_shufflevector(a, b, ((j & d) == 0 ? j : j - d + kLanes)...);
        v[i + d] = __builtin_shufflevector(a, b, ((j & d) == 0 ? j + d : j + kLanes)...);
    }
}

// out[l][order[r]] = in[r][l] for a 16 x 16 matrix.
[[gnu::always_inline]] inline void transposeSquare(const float* in, float* out, const std::size_t* order) {
    Vector v[kLanes];
    // Loading row r into slot order[r] applies the row permutation before the transpose, so order
    // must be a permutation of 0..15.
    for (std::size_t r = 0; r < kLanes; ++r) v[order[r]] = load(in + r * kLanes);
    constexpr auto lanes = std::make_index_sequence<kLanes>{};
    // Four halvings of the block size, since 16 = 2^4.
    swapBlocks<8>(v, lanes);
    swapBlocks<4>(v, lanes);
    swapBlocks<2>(v, lanes);
    swapBlocks<1>(v, lanes);
    for (std::size_t l = 0; l < kLanes; ++l) store(out + l * kLanes, v[l]);
}

// Rows a and b become a + b and (a - b) * w, lane by lane.
[[gnu::always_inline]] inline void butterfly(float* __restrict ar, float* __restrict ai, float* __restrict br, float* __restrict bi, float wr,
                                             float wi, std::size_t lanes) {
    for (std::size_t l = 0; l < lanes; ++l) {
        const float tr = ar[l] - br[l];
        const float ti = ai[l] - bi[l];
        ar[l] = ar[l] + br[l];
        ai[l] = ai[l] + bi[l];
        // (ar - br) times the twiddle (wr + i wi), written out as a complex product.
        br[l] = tr * wr - ti * wi;
        bi[l] = tr * wi + ti * wr;
    }
}

// Two radix-2 stages at once on rows r0..r3 (spans 2s and s apart): the
// same operations as one stage after the other, with one load and store.
[[gnu::always_inline]] inline void butterflyPair(float* __restrict r0, float* __restrict i0, float* __restrict r1, float* __restrict i1,
                                                 float* __restrict r2, float* __restrict i2, float* __restrict r3, float* __restrict i3,
                                                 const float (&wr)[3], const float (&wi)[3], std::size_t lanes) {
    for (std::size_t l = 0; l < lanes; ++l) {
        const float a0 = r0[l], b0 = i0[l], a1 = r1[l], b1 = i1[l], a2 = r2[l], b2 = i2[l], a3 = r3[l], b3 = i3[l];
        // First stage: rows 0 and 2, rows 1 and 3.
        const float t0r = a0 - a2, t0i = b0 - b2, t1r = a1 - a3, t1i = b1 - b3;
        const float c0 = a0 + a2, d0 = b0 + b2, c1 = a1 + a3, d1 = b1 + b3;
        // wr[0] and wr[1] are the twiddles of the wider stage for rows j and j + half; wr[2] is
        // the narrower stage's twiddle, which both of its pairs share.
        const float c2 = t0r * wr[0] - t0i * wi[0], d2 = t0r * wi[0] + t0i * wr[0];
        const float c3 = t1r * wr[1] - t1i * wi[1], d3 = t1r * wi[1] + t1i * wr[1];
        // Second stage: rows 0 and 1, rows 2 and 3.
        const float u0r = c0 - c1, u0i = d0 - d1, u1r = c2 - c3, u1i = d2 - d3;
        r0[l] = c0 + c1;
        i0[l] = d0 + d1;
        r1[l] = u0r * wr[2] - u0i * wi[2];
        i1[l] = u0r * wi[2] + u0i * wr[2];
        r2[l] = c2 + c3;
        i2[l] = d2 + d3;
        r3[l] = u1r * wr[2] - u1i * wi[2];
        i3[l] = u1r * wi[2] + u1i * wr[2];
    }
}

// Each column of a rows x lanes matrix becomes its DFT down the rows (radix-2
// decimation in frequency, two stages per pass), row r holding frequency
// bitReversed(r).
[[gnu::always_inline]] inline void transformColumns(float* re, float* im, std::size_t rows, std::size_t lanes, const RealFft::Plan& p) {
    std::size_t span = rows / 2;
    // Each pass does spans s and s/2. For 16 rows the spans are 8 and 4, then 2 and 1, after which
    // span becomes 0. For 8 rows the spans are 4 and 2, leaving span 1 for the single stage below.
    // For 1 row nothing runs.
    for (; span >= 2; span /= 4) {
        const std::size_t half = span / 2;
        for (std::size_t start = 0; start < rows; start += 2 * span) {
            for (std::size_t j = 0; j < half; ++j) {
                const std::size_t a = (start + j) * lanes;
                const std::size_t b = a + half * lanes;
                const std::size_t c = a + span * lanes;
                const std::size_t d = c + half * lanes;
                // spanRe[s - 1 + j] holds e^(-2 pi i j / 2s), the twiddle for offset j in a block
                // of 2s rows whose pairs lie s apart.
                const float wr[3] = {p.spanRe[span - 1 + j], p.spanRe[span - 1 + j + half], p.spanRe[half - 1 + j]};
                const float wi[3] = {p.spanIm[span - 1 + j], p.spanIm[span - 1 + j + half], p.spanIm[half - 1 + j]};
                butterflyPair(re + a, im + a, re + b, im + b, re + c, im + c, re + d, im + d, wr, wi, lanes);
            }
        }
    }
    // An odd number of stages leaves one last radix-2 stage. Its twiddle spanRe[0] is cos 0 = 1
    // and sin 0 = 0.
    if (span == 1) {
        for (std::size_t start = 0; start < rows; start += 2) {
            butterfly(re + start * lanes, im + start * lanes, re + (start + 1) * lanes, im + (start + 1) * lanes, p.spanRe[0], p.spanIm[0],
                      lanes);
        }
    }
}

[[gnu::always_inline]] inline void transform(RealFft::Plan& p, const float* __restrict input, float* __restrict real,
                                             float* __restrict imag) {
    const std::size_t m = p.m;
    float* __restrict aRe = p.aRe.data();
    float* __restrict aIm = p.aIm.data();
    float* __restrict bRe = p.bRe.data();
    float* __restrict bIm = p.bIm.data();
    // Even samples as the real parts, odd ones as the imaginary parts.
    for (std::size_t t = 0; t < m; ++t) {
        // Point t is x[2t] + i x[2t+1], laid out as matrix row t / lanes and lane t % lanes.
        aRe[t] = input[2 * t];
        aIm[t] = input[2 * t + 1];
    }
    transformColumns(aRe, aIm, p.rows, p.lanes, p);
    for (std::size_t t = 0; t < m; ++t) {
        // Twists row r (frequency k1 = laneOfRow[r]) in lane l by e^(-2 pi i l k1 / m), as the
        // constructor tabulated it.
        const float re = aRe[t] * p.twistRe[t] - aIm[t] * p.twistIm[t];
        const float im = aRe[t] * p.twistIm[t] + aIm[t] * p.twistRe[t];
        aRe[t] = re;
        aIm[t] = im;
    }
    // Only m = 256 (n = 512) fills exactly one 16 x 16 tile, which the shuffle transpose handles.
    if (p.rows == kLanes && p.lanes == kLanes) {
        transposeSquare(aRe, bRe, p.laneOfRow.data());
        transposeSquare(aIm, bIm, p.laneOfRow.data());
    } else {
        for (std::size_t r = 0; r < p.rows; ++r) {
            const std::size_t column = p.laneOfRow[r];
            for (std::size_t l = 0; l < p.lanes; ++l) {
                // Writes point (row r, lane l) to row l, column k1 of a lanes x rows matrix,
                // undoing the first pass's bit-reversed row order.
                bRe[l * p.rows + column] = aRe[r * p.lanes + l];
                bIm[l * p.rows + column] = aIm[r * p.lanes + l];
            }
        }
    }
    // Here the matrix has p.lanes rows of p.rows samples, so the roles of the two sizes swap; row
    // r then holds frequency block k2 = bitReversed(r, lanes).
    transformColumns(bRe, bIm, p.lanes, p.rows, p);
    for (std::size_t block = 0; block < p.lanes; ++block) {
        // Block k2 lands at offset k2 * rows, so aRe[k2 * rows + k1] holds Z[k1 + rows * k2] in
        // natural order.
        std::copy_n(bRe + p.rowOfBlock[block] * p.rows, p.rows, aRe + block * p.rows);
        std::copy_n(bIm + p.rowOfBlock[block] * p.rows, p.rows, aIm + block * p.rows);
    }
    // Split: X[k] = E[k] + W^k O[k], with E = (Z[k] + conj Z[m-k]) / 2 and
    // O = (Z[k] - conj Z[m-k]) / 2i, indices taken modulo m.
    const float* __restrict wr = p.splitRe.data();
    const float* __restrict wi = p.splitIm.data();
    const auto split = [=](std::size_t k, std::size_t a, std::size_t b) {
        const float zr = aRe[a], zi = aIm[a], cr = aRe[b], ci = -aIm[b];
        const float er = 0.5f * (zr + cr);
        const float ei = 0.5f * (zi + ci);
        const float orr = 0.5f * (zi - ci);
        const float oi = -0.5f * (zr - cr);
        real[k] = er + (orr * wr[k] - oi * wi[k]);
        imag[k] = ei + (orr * wi[k] + oi * wr[k]);
    };
    // Bin 0 mirrors onto itself, since m - 0 is taken modulo m.
    split(0, 0, 0);
    // Sixteen bins at a time, the mirrored ones read as a vector reversed.
    std::size_t k = 1;
    for (; k + kLanes <= m; k += kLanes) {
        const Vector zr = load(aRe + k), zi = load(aIm + k);
        // Loading from m - k - 15 and reversing gives lane i the element at m - (k + i); k + 16 <=
        // m keeps that index at 1 or more.
        const Vector cr = reversed(load(aRe + m - k - (kLanes - 1)));
        const Vector ci = -reversed(load(aIm + m - k - (kLanes - 1)));
        const Vector er = 0.5f * (zr + cr);
        const Vector ei = 0.5f * (zi + ci);
        const Vector orr = 0.5f * (zi - ci);
        const Vector oi = -0.5f * (zr - cr);
        const Vector sr = load(wr + k), si = load(wi + k);
        store(real + k, er + (orr * sr - oi * si));
        store(imag + k, ei + (orr * si + oi * sr));
    }
    // Leftover bins one at a time. For m = 32 the vector loop covers k = 1..16 and this loop
    // covers 17..31; for m <= 16 it covers every bin from 1.
    for (; k < m; ++k) split(k, k, m - k);
    // Z[m] is Z[0] modulo m, and W^m = -1. For n = 2 with samples x0 and x1, bin 1 comes out as x0
    // - x1 and bin 0 as x0 + x1.
    split(m, 0, 0);
}

// Three copies of the same inlined body under different target settings, so each is vectorised for
// its own instruction set.
PLATFORM_DSP_AVX512 void transformAvx512(RealFft::Plan& p, const float* input, float* real, float* imag) {
    transform(p, input, real, imag);
}

__attribute__((target("avx2"))) void transformAvx2(RealFft::Plan& p, const float* input, float* real, float* imag) {
    transform(p, input, real, imag);
}

void transformBaseline(RealFft::Plan& p, const float* input, float* real, float* imag) { transform(p, input, real, imag); }

}  // namespace

// n = 1 is not counted as a power of two and takes the direct path, which needs no plan.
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
    Plan& p = plan_;
    p.m = n / 2;
    // For n = 1024, m = 512, lanes = 16 and rows = 32. For n = 8, m = 4, lanes = 4 and rows = 1.
    p.lanes = std::min(kLanes, p.m);
    p.rows = p.m / p.lanes;
    const std::size_t longest = std::max(p.rows, p.lanes);
    // Twiddles for spans up to longest / 2 use indices up to longest - 2; at least one entry, the
    // identity, is always kept.
    p.spanRe.assign(std::max<std::size_t>(longest - 1, 1), 1.0f);
    p.spanIm.assign(p.spanRe.size(), 0.0f);
    for (std::size_t span = 1; span < longest; span <<= 1) {
        for (std::size_t j = 0; j < span; ++j) {
            const double a = -tau * static_cast<double>(j) / static_cast<double>(2 * span);
            p.spanRe[span - 1 + j] = static_cast<float>(std::cos(a));
            p.spanIm[span - 1 + j] = static_cast<float>(std::sin(a));
        }
    }
    p.laneOfRow.resize(p.rows);
    for (std::size_t r = 0; r < p.rows; ++r) p.laneOfRow[r] = bitReversed(r, p.rows);
    p.rowOfBlock.resize(p.lanes);
    for (std::size_t block = 0; block < p.lanes; ++block) p.rowOfBlock[block] = bitReversed(block, p.lanes);
    p.twistRe.resize(p.m);
    p.twistIm.resize(p.m);
    for (std::size_t r = 0; r < p.rows; ++r) {
        for (std::size_t l = 0; l < p.lanes; ++l) {
            // Reducing l * k1 modulo m keeps the angle within one turn before it is converted.
            const double a = -tau * static_cast<double>((l * p.laneOfRow[r]) % p.m) / static_cast<double>(p.m);
            p.twistRe[r * p.lanes + l] = static_cast<float>(std::cos(a));
            p.twistIm[r * p.lanes + l] = static_cast<float>(std::sin(a));
        }
    }
    p.splitRe.resize(p.m + 1);
    p.splitIm.resize(p.m + 1);
    for (std::size_t k = 0; k <= p.m; ++k) {
        const double a = -tau * static_cast<double>(k) / static_cast<double>(n);
        p.splitRe[k] = static_cast<float>(std::cos(a));
        p.splitIm[k] = static_cast<float>(std::sin(a));
    }
    // Both passes use lanes * rows = m entries per buffer.
    for (auto* buffer : {&p.aRe, &p.aIm, &p.bRe, &p.bIm}) buffer->resize(p.m);
}

void RealFft::forward(const float* input, float* real, float* imag) {
    // The instruction set is looked up on every call; the power-of-two path writes into plan_,
    // which is why forward is not const.
    if (!powerOfTwo_) return forwardDirect(input, real, imag);
    switch (instructionSet()) {
    case InstructionSet::avx512: return transformAvx512(plan_, input, real, imag);
    case InstructionSet::avx2: return transformAvx2(plan_, input, real, imag);
    case InstructionSet::baseline: return transformBaseline(plan_, input, real, imag);
    }
}

void RealFft::forwardDirect(const float* input, float* real, float* imag) const {
    const std::size_t n = n_;
    for (std::size_t k = 0; k < binCount(); ++k) {
        double re = 0;
        double im = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // Reducing j * k modulo n lets the n-entry tables give e^(-2 pi i j k / n) directly;
            // sums are kept in double and rounded to float once.
            const std::size_t t = (j * k) % n;
            re += input[j] * cosTable_[t];
            im -= input[j] * sinTable_[t];
        }
        real[k] = static_cast<float>(re);
        imag[k] = static_cast<float>(im);
    }
}

}  // namespace platform::dsp
