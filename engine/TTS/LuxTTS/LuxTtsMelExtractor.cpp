/*
 * Computes log-mel frames of audio. The signal is reflect-padded by half a window on each side, a
 * Hann-windowed frame is taken every hop, and each frame's magnitude spectrum comes from a
 * half-length complex FFT. The spectrum is weighted by HTK-scale triangular filters and the log of
 * the floored energy is taken. The window, filterbank, filter spans and FFT tables are built once
 * in a function-local static shared by all instances. Each extractor owns scratch buffers that row
 * overwrites, so one instance must not compute two rows at once.
 */
#include "engine/TTS/LuxTTS/LuxTtsMelExtractor.hpp"

#include "engine/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "platform/dsp/VectorOps.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaro {
namespace {

namespace C = LuxTtsConstants;

// Bins of a real spectrum of nFFT points, DC through Nyquist.
constexpr std::int64_t bins = C::nFFT / 2 + 1;
constexpr std::int64_t halfWindow = C::nFFT / 2;

// Same value as halfWindow: halfWindow is the padding width, halfLength the length of the complex
// transform.
constexpr std::int64_t halfLength = C::nFFT / 2;

// The filterbank with each filter's non-zero span, so a row skips its zeros,
// and the tables of the DFT: the half-length transform's twiddles stage after
// stage (the stage of half-size h at offset h − 1), its bit-reversed order,
// and the twiddles that split its result into the real input's spectrum.
struct SharedTables {
    std::vector<float> window;
    std::vector<float> filterbank;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    std::vector<double> stageCos, stageSin;
    std::vector<std::int64_t> bitReversed;
    std::vector<double> splitCos, splitSin;
};

void addDftTables(SharedTables& tables) {
    // Each stage of half-size h appends h twiddles at offset h − 1. For halfLength 8, stages 1, 2
    // and 4 sit at offsets 0, 1 and 3, giving 7 entries in all.
    for (std::int64_t half = 1; half < halfLength; half *= 2) {
        for (std::int64_t k = 0; k < half; ++k) {
            const double angle = std::numbers::pi * static_cast<double>(k) / static_cast<double>(half);
            tables.stageCos.push_back(std::cos(angle));
            tables.stageSin.push_back(std::sin(angle));
        }
    }
    std::int64_t bits = 0;
    while ((std::int64_t{1} << bits) < halfLength) ++bits;
    for (std::int64_t i = 0; i < halfLength; ++i) {
        std::int64_t reversed = 0;
        // With 3 bits, index 1 (001) maps to 4 (100).
        for (std::int64_t b = 0; b < bits; ++b) reversed |= ((i >> b) & 1) << (bits - 1 - b);
        tables.bitReversed.push_back(reversed);
    }
    for (std::int64_t k = 0; k < bins; ++k) {
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(C::nFFT);
        tables.splitCos.push_back(std::cos(angle));
        tables.splitSin.push_back(std::sin(angle));
    }
}

const SharedTables& sharedTables() {
    // Initialised once on first call; C++ guarantees the initialisation is thread-safe.
    static const SharedTables tables = [] {
        SharedTables made;
        made.window = LuxTtsMelExtractor::periodicHannWindow(C::nFFT);
        made.filterbank = LuxTtsMelExtractor::htkMelFilterbank(C::nFFT, C::nMels, C::melSampleRate);
        for (std::int64_t m = 0; m < C::nMels; ++m) {
            const float* weights = made.filterbank.data() + m * bins;
            std::int64_t first = 0;
            while (first < bins && weights[first] == 0.0f) ++first;
            std::int64_t last = bins;
            while (last > first && weights[last - 1] == 0.0f) --last;
            made.spans.emplace_back(first, last);
        }
        addDftTables(made);
        return made;
    }();
    return tables;
}

double hzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double melToHz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

}  // namespace

LuxTtsMelExtractor::LuxTtsMelExtractor()
    : real_(halfLength), imag_(halfLength), magnitudes_(bins) {
    // Forces the shared tables to be built at construction, not inside the first row.
    sharedTables();
}

// Integer (sampleCount + 128) / hopLength; extract produces exactly this many rows.
std::int64_t LuxTtsMelExtractor::frameCount(std::int64_t sampleCount) { return (sampleCount + 128) / C::hopLength; }

std::vector<float> LuxTtsMelExtractor::paddedSignal(const std::vector<float>& audio) const {
    const auto n = static_cast<std::int64_t>(audio.size());
    std::vector<float> padded(audio.size() + static_cast<std::size_t>(C::nFFT));
    // Mirrors around the first sample without repeating it: padded[halfWindow − 1] is audio[1].
    // The min clamps the index for very short audio.
    for (std::int64_t k = 0; k < halfWindow; ++k) padded[k] = audio[std::min(halfWindow - k, n - 1)];
    std::copy(audio.begin(), audio.end(), padded.begin() + halfWindow);
    for (std::int64_t i = 0; i < halfWindow; ++i) {
        // Mirrors around the last sample, so the first pad value is audio[n − 2], clamped at index
        // 0.
        padded[n + halfWindow + i] = audio[std::max<std::int64_t>(n - 2 - i, 0)];
    }
    return padded;
}

// In double: a float transform's rounding noise would swamp the quiet bands,
// whose logarithms then drift far from the true spectrum. The 1024 real values
// go through a 512-point complex transform (even samples real, odd imaginary)
// whose result is then split into the real input's 513 bins.
void LuxTtsMelExtractor::transform(const float* frame) {
    const SharedTables& tables = sharedTables();
    for (std::int64_t i = 0; i < halfLength; ++i) {
        const std::int64_t m = tables.bitReversed[i];
        // Loading in bit-reversed order lets the butterflies run in place. Even samples fill the
        // real part and odd samples the imaginary part, so one complex transform covers the whole
        // real frame.
        real_[i] = static_cast<double>(frame[2 * m]) * static_cast<double>(tables.window[2 * m]);
        imag_[i] = static_cast<double>(frame[2 * m + 1]) * static_cast<double>(tables.window[2 * m + 1]);
    }
    for (std::int64_t half = 1; half < halfLength; half *= 2) {
        const double* wr = tables.stageCos.data() + half - 1;
        const double* ws = tables.stageSin.data() + half - 1;
        for (std::int64_t start = 0; start < halfLength; start += 2 * half) {
            double* ar = real_.data() + start;
            double* ai = imag_.data() + start;
            double* br = ar + half;
            double* bi = ai + half;
            for (std::int64_t k = 0; k < half; ++k) {
                // Multiplies b by cos − i·sin, a forward transform with a negative exponent.
                const double tr = br[k] * wr[k] + bi[k] * ws[k];
                const double ti = bi[k] * wr[k] - br[k] * ws[k];
                br[k] = ar[k] - tr;
                bi[k] = ai[k] - ti;
                ar[k] += tr;
                ai[k] += ti;
            }
        }
    }
}

void LuxTtsMelExtractor::row(const float* frame, float* out) {
    const SharedTables& tables = sharedTables();
    transform(frame);
    // Bin k from Z[k] and the conjugate of Z[512 − k]: their even half plus the
    // twiddled odd half.
    for (std::int64_t k = 0; k < bins; ++k) {
        // At k = halfLength both indices wrap to 0, so the Nyquist bin also reads Z[0].
        const std::int64_t i = k % halfLength;
        const std::int64_t j = (halfLength - k) % halfLength;
        // For k = 0, i = j = 0, c = 1 and s = 0, so re = real_[0] + imag_[0]. That is the sum of
        // the even plus the odd windowed samples, the DC term.
        const double evenRe = 0.5 * (real_[i] + real_[j]);
        const double evenIm = 0.5 * (imag_[i] - imag_[j]);
        const double oddRe = 0.5 * (imag_[i] + imag_[j]);
        const double oddIm = -0.5 * (real_[i] - real_[j]);
        const double c = tables.splitCos[k], s = tables.splitSin[k];
        const double re = evenRe + c * oddRe + s * oddIm;
        const double im = evenIm + c * oddIm - s * oddRe;
        magnitudes_[k] = static_cast<float>(std::sqrt(re * re + im * im));
    }
    for (std::int64_t m = 0; m < C::nMels; ++m) {
        const auto [first, last] = tables.spans[m];
        const float energy = platform::dsp::dot(tables.filterbank.data() + m * bins + first, magnitudes_.data() + first,
                                                static_cast<std::size_t>(last - first));
        // The floor keeps a silent band from giving log(0).
        out[m] = std::log(std::max(energy, C::logMelFloor));
    }
}

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(const std::vector<float>& audio) {
    // Audio under 128 samples yields no rows at all, not one short row.
    if (audio.size() < 128) return {};
    const std::vector<float> padded = paddedSignal(audio);
    const std::int64_t rows = frameCount(static_cast<std::int64_t>(audio.size()));
    std::vector<std::vector<float>> mel(static_cast<std::size_t>(rows), std::vector<float>(C::nMels));
    // Row f reads padded samples f × hopLength through f × hopLength + nFFT − 1.
    for (std::int64_t f = 0; f < rows; ++f) row(padded.data() + f * C::hopLength, mel[f].data());
    return mel;
}

std::vector<float> LuxTtsMelExtractor::periodicHannWindow(std::int64_t length) {
    // Periodic form: dividing by length, not length − 1, makes window[0] 0 while the last value is
    // not 0. A length of 0 or less gives an empty window.
    std::vector<float> window(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
    for (std::int64_t i = 0; i < length; ++i) {
        window[i] = static_cast<float>(
            0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(length))));
    }
    return window;
}

std::vector<float> LuxTtsMelExtractor::htkMelFilterbank(std::int64_t nFFT, std::int64_t nMels,
                                                        std::int64_t sampleRate) {
    const double nyquist = static_cast<double>(sampleRate) / 2.0;
    const double melMax = hzToMel(nyquist);
    std::vector<double> edges(static_cast<std::size_t>(nMels + 2));
    for (std::int64_t i = 0; i < nMels + 2; ++i) {
        // Places nMels + 2 edges evenly in mel from 0 Hz to Nyquist; filter m rises from edge m to
        // edge m + 1 and falls to edge m + 2.
        edges[i] = melToHz(melMax * static_cast<double>(i) / static_cast<double>(nMels + 1));
    }
    const std::int64_t binCount = nFFT / 2 + 1;
    std::vector<float> weights(static_cast<std::size_t>(nMels * binCount));
    for (std::int64_t m = 0; m < nMels; ++m) {
        const double lower = edges[m], centre = edges[m + 1], upper = edges[m + 2];
        for (std::int64_t k = 0; k < binCount; ++k) {
            const double frequency = nyquist * static_cast<double>(k) / static_cast<double>(nFFT / 2);
            const double rising = (frequency - lower) / (centre - lower);
            const double falling = (upper - frequency) / (upper - centre);
            // Triangle weight is max(0, min(rising, falling)), which peaks at 1 on the centre
            // frequency. There is no area normalisation.
            weights[m * binCount + k] = static_cast<float>(std::max(0.0, std::min(rising, falling)));
        }
    }
    return weights;
}

}  // namespace tessaro
