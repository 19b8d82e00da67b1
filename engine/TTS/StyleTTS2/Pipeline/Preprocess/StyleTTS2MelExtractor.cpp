/*
 * Turns a reference recording into a normalised log-mel spectrogram. The constructor validates the
 * sizes, builds the padded Hann window and the HTK triangle filterbank once, and records each
 * band's non-zero bin span. compute then reflect-pads the audio and windows each hop-spaced frame.
 * It takes the frame's power spectrum through a private copy of the FFT and projects it onto the
 * bands over only those spans. Finally it writes ln(eps + energy), shifted by mean and divided by
 * std. Nothing changes after construction, which is why compute can be const.
 */
#include "engine/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"

#include "platform/dsp/VectorOps.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tessaro {
namespace {

// Every size must be at least 1: zero would give an empty transform, window or band set, and a
// zero hop would divide by zero when compute counts frames.
void requirePositive(const char* name, int value) {
    if (value < 1) {
        throw std::invalid_argument(std::string("StyleTTS2MelExtractor: ") + name + " must be positive, got " +
                                    std::to_string(value));
    }
}

// The transform length, once every size is known to be usable.
std::size_t validatedTransformLength(int nFFT, int winLength, int hopLength, int nMels) {
    requirePositive("nFFT", nFFT);
    requirePositive("winLength", winLength);
    requirePositive("hopLength", hopLength);
    requirePositive("nMels", nMels);
    if (winLength > nFFT) {
        throw std::invalid_argument("StyleTTS2MelExtractor: window of " + std::to_string(winLength) +
                                    " samples is longer than the transform of " + std::to_string(nFFT));
    }
    // Runs inside fft_'s initialiser, so a bad size throws before the transform is built.
    return static_cast<std::size_t>(nFFT);
}

// The conversions are rounded once to float: single-precision steps would put
// the top edge a few ulps above fMax and give the last bin a sliver of weight.
float hzToMel(float hz) { return static_cast<float>(2595.0 * std::log10(1.0 + double(hz) / 700.0)); }
float melToHz(float mel) { return static_cast<float>(700.0 * (std::pow(10.0, double(mel) / 2595.0) - 1.0)); }

// Rises from left to centre, falls from centre to right and is 0 outside, and a side of zero width
// gives 0 rather than dividing by zero. With edges 100, 200 and 400 Hz, 150 Hz weighs 0.5 and 350
// Hz weighs 0.25.
float triangleWeight(float frequency, float left, float centre, float right) {
    if (frequency < left || frequency > right) return 0.0F;
    float weight = 0.0F;
    if (frequency <= centre) {
        if (centre - left > 0.0F) weight = (frequency - left) / (centre - left);
    } else if (right - centre > 0.0F) {
        weight = (right - frequency) / (right - centre);
    }
    return std::max(weight, 0.0F);
}

}  // namespace

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : nFFT_(nFFT),
      hopLength_(hopLength),
      nMels_(nMels),
      mean_(mean),
      std_(std),
      logEps_(logEpsilon),
      fft_(validatedTransformLength(nFFT, winLength, hopLength, nMels)) {
    // Rows of the filterbank are nFFT / 2 + 1 wide, and nFreqBins_ is used as that row width below
    // and in compute.
    nFreqBins_ = fft_.binCount();
    window_ = hannWindowPadded(winLength, nFFT);
    // Bands span 0 Hz up to half of filterSampleRate.
    melFilterbankFlat_ = htkMelFilterbank(nMels, nFFT, static_cast<float>(filterSampleRate), 0.0F,
                                          static_cast<float>(filterSampleRate) * 0.5F);
    // For each band this finds the first and the one-past-last non-zero weight. An all-zero band
    // gets first == last == nFreqBins_, so compute's dot product over it has length 0.
    for (std::size_t band = 0; band < static_cast<std::size_t>(nMels); ++band) {
        const auto row = melFilterbankFlat_.begin() + static_cast<std::ptrdiff_t>(band * nFreqBins_);
        const auto first = std::find_if(row, row + static_cast<std::ptrdiff_t>(nFreqBins_), [](float w) { return w != 0.0F; });
        auto last = row + static_cast<std::ptrdiff_t>(nFreqBins_);
        while (last > first && *(last - 1) == 0.0F) --last;
        bandFirst_.push_back(static_cast<std::size_t>(first - row));
        bandLast_.push_back(static_cast<std::size_t>(last - row));
    }
}

std::vector<float> StyleTTS2MelExtractor::hannWindowPadded(int winLength, int nFFT) {
    std::vector<float> window(static_cast<std::size_t>(nFFT), 0.0F);
    // Centres the window: with nFFT 2048 and winLength 1200 the offset is 424, so the taps fill
    // 424..1623 and the rest stays zero.
    const int offset = (nFFT - winLength) / 2;
    const auto length = static_cast<float>(winLength);
    for (int index = 0; index < winLength; ++index) {
        // Dividing by winLength rather than winLength - 1 gives the periodic Hann; 6.283185F is
        // 2π.
        window[static_cast<std::size_t>(offset + index)] =
            0.5F * (1.0F - std::cos(6.283185F * static_cast<float>(index) / length));
    }
    return window;
}

std::vector<float> StyleTTS2MelExtractor::htkMelFilterbank(int nMels, int nFFT, float sampleRate, float fMin,
                                                           float fMax) {
    const auto bins = static_cast<std::size_t>(nFFT) / 2 + 1;
    const float binSpacing = sampleRate / static_cast<float>(nFFT);
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(fMax);
    // Holds nMels + 2 edges evenly spaced in mel from fMin to fMax, and band b uses edges b, b+1
    // and b+2 as its left, peak and right.
    std::vector<float> edges(static_cast<std::size_t>(nMels) + 2);
    for (std::size_t point = 0; point < edges.size(); ++point) {
        const float mel = melMin + (melMax - melMin) * static_cast<float>(point) / static_cast<float>(nMels + 1);
        edges[point] = melToHz(mel);
    }
    std::vector<float> weights(static_cast<std::size_t>(nMels) * bins, 0.0F);
    for (std::size_t band = 0; band < static_cast<std::size_t>(nMels); ++band) {
        for (std::size_t bin = 0; bin < bins; ++bin) {
            // Bin b sits at b * sampleRate / nFFT Hz, which is 11.71875 Hz apart for 24000 Hz and
            // 2048. Weights are not area-normalised, so each peak is at most 1.
            const float frequency = static_cast<float>(bin) * binSpacing;
            weights[band * bins + bin] = triangleWeight(frequency, edges[band], edges[band + 1], edges[band + 2]);
        }
    }
    return weights;
}

std::vector<float> StyleTTS2MelExtractor::reflectPad(std::span<const float> samples, std::size_t pad) {
    if (pad == 0) return {samples.begin(), samples.end()};
    // Empty input with a non-zero pad yields 2 * pad zeros.
    if (samples.empty()) return std::vector<float>(2 * pad, 0.0F);
    const std::size_t count = samples.size();
    std::vector<float> padded(count + 2 * pad);
    // The left side mirrors indices pad..1 and skips sample 0, so a b c d e with pad 2 becomes c b
    // a b c d e d c. The min clamps short input to its last sample.
    for (std::size_t k = 0; k < pad; ++k) padded[k] = samples[std::min(count - 1, pad - k)];
    std::copy(samples.begin(), samples.end(), padded.begin() + static_cast<std::ptrdiff_t>(pad));
    for (std::size_t t = 0; t < pad; ++t) {
        // The right side mirrors from count - 2 downward and falls back to samples[0] once that
        // would pass the start: a b with pad 3 gives b b b on the left and a a a on the right.
        padded[pad + count + t] = count >= 2 + t ? samples[count - 2 - t] : samples[0];
    }
    return padded;
}

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::compute(std::span<const float> audio) const {
    const auto transform = static_cast<std::size_t>(nFFT_);
    // Centring pads nFFT / 2 on each side, so frame f is centred on sample f * hop of the original
    // audio.
    const auto padded = reflectPad(audio, transform / 2);
    // With an even nFFT the padding alone fills one frame, so empty audio still gives one frame of
    // normalised log(eps). With an odd nFFT, empty audio falls one sample short here and returns
    // no frames.
    if (padded.size() < transform) return {};
    // For example, nFFT 2048, hop 300 and 24000 samples pad to 26048, giving (26048 - 2048) / 300
    // + 1 = 81 frames.
    const std::size_t frames = (padded.size() - transform) / static_cast<std::size_t>(hopLength_) + 1;
    Result result{std::vector<float>(static_cast<std::size_t>(nMels_) * frames), static_cast<int>(frames)};
    // The transform keeps work buffers of its own: each call uses its own copy.
    platform::dsp::RealFft fft = fft_;
    std::vector<float> windowed(transform);
    std::vector<float> real(nFreqBins_);
    std::vector<float> imaginary(nFreqBins_);
    std::vector<float> power(nFreqBins_);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // Each frame starts hop samples after the previous one in the padded signal and is
        // multiplied by the full nFFT-long window.
        platform::dsp::multiply(padded.data() + frame * static_cast<std::size_t>(hopLength_), window_.data(),
                                windowed.data(), transform);
        fft.forward(windowed.data(), real.data(), imaginary.data());
        platform::dsp::squaredMagnitude(real.data(), imaginary.data(), power.data(), nFreqBins_);
        for (std::size_t band = 0; band < static_cast<std::size_t>(nMels_); ++band) {
            const std::size_t first = bandFirst_[band];
            // Only the band's non-zero span enters the dot product; the skipped bins have zero
            // weight, so the sum is unchanged.
            const float energy = platform::dsp::dot(melFilterbankFlat_.data() + band * nFreqBins_ + first,
                                                    power.data() + first, bandLast_[band] - first);
            // Stored band-major, so each band's frames are contiguous.
            result.mel[band * frames + frame] = (std::log(logEps_ + energy) - mean_) / std_;
        }
    }
    return result;
}

}  // namespace tessaro
