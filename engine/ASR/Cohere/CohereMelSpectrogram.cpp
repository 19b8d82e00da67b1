/*
 * Turns audio samples into log-mel features normalised per band. The constructor validates the
 * config, picks a power-of-two transform size, centres the Hann window in it, builds the
 * filterbank with each band's nonzero bin span, and allocates scratch buffers that compute and
 * frameSpectrum reuse on every call. compute pads the audio, pre-emphasises it, windows one frame
 * per hop, raises the spectrum to magPower, projects it onto the bands, takes the guarded log,
 * normalises the valid frames and zeroes the rest. padOrTruncate then fits the result to a fixed
 * frame count.
 */
#include "engine/ASR/Cohere/CohereMelSpectrogram.hpp"

#include "engine/Shared/AudioMelSpectrogram.hpp"
#include "platform/dsp/VectorOps.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tessaro {

namespace {

void requireFinite(float value, const char* field) {
    if (!std::isfinite(value)) throw std::invalid_argument(std::string("CohereMelSpectrogram ") + field + " must be finite");
}

// Returns the config unchanged so it can sit in the member initialiser; any failing check throws
// std::invalid_argument.
const CohereMelSpectrogram::Config& checked(const CohereMelSpectrogram::Config& config) {
    if (config.hopLength < 1) throw std::invalid_argument("CohereMelSpectrogram hopLength must be at least 1");
    if (config.nMels < 0) throw std::invalid_argument("CohereMelSpectrogram nMels must not be negative");
    if (config.winLength > CohereMelSpectrogram::maxWinLength) {
        throw std::invalid_argument("CohereMelSpectrogram winLength must not exceed 2^24 samples");
    }
    requireFinite(config.fMin, "fMin");
    requireFinite(config.fMax, "fMax");
    requireFinite(config.preemph, "preemph");
    requireFinite(config.magPower, "magPower");
    requireFinite(config.logZeroGuard, "logZeroGuard");
    requireFinite(config.cmvnEpsilon, "cmvnEpsilon");
    return config;
}

// Smallest power of two not below winLength, e.g. 400 gives 512 and 512 stays 512.
int fftSize(int winLength) {
    int size = 1;
    while (size < winLength) size *= 2;
    return size;
}

// The symmetric Hann window centred in nFFT zeros; a one-point window is [0].
std::vector<float> centredWindow(int winLength, int nFFT) {
    const std::vector<float> window =
        winLength == 1 ? std::vector<float>{0.0f} : AudioMelSpectrogram::createHannWindow(winLength, false);
    if (winLength >= nFFT) return window;
    std::vector<float> padded(static_cast<std::size_t>(nFFT), 0.0f);
    // The window starts (nFFT - winLength) / 2 zeros in, e.g. 56 for 400 points in 512.
    std::copy(window.begin(), window.end(), padded.begin() + (nFFT - std::max(winLength, 0)) / 2);
    return padded;
}

}  // namespace

CohereMelSpectrogram::CohereMelSpectrogram(const Config& config)
    : config_(checked(config)),
      nFFT_(config.winLength < 2 ? 1 : fftSize(config.winLength)),
      paddedWindow_(centredWindow(config.winLength, nFFT_)),
      melFilter_(AudioMelSpectrogram::createMelFilterbank(nFFT_, config.nMels, config.sampleRate, config.fMin,
                                                          config.fMax)),
      fft_(static_cast<std::size_t>(nFFT_)) {
    const std::size_t bins = fft_.binCount();
    for (const auto& band : melFilter_) {
        std::size_t first = 0;
        while (first < bins && band[first] == 0.0f) ++first;
        std::size_t last = bins;
        while (last > first && band[last - 1] == 0.0f) --last;
        bandSpans_.emplace_back(first, last);
    }
    frame_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
    real_.assign(bins, 0.0f);
    imag_.assign(bins, 0.0f);
    power_.assign(bins, 0.0f);
}

int CohereMelSpectrogram::validFrameCount(std::int64_t samples) const {
    // Counts whole hops only and treats a negative count as none: 16000 samples at hop 160 give
    // 100.
    return static_cast<int>(std::max<std::int64_t>(samples, 0) / config_.hopLength);
}

void CohereMelSpectrogram::frameSpectrum() {
    fft_.forward(frame_.data(), real_.data(), imag_.data());
    const float power = config_.magPower;
    platform::dsp::squaredMagnitude(real_.data(), imag_.data(), power_.data(), power_.size());
    // Squared magnitude already is power 2; power 1 takes its root, and other powers raise the
    // magnitude to magPower.
    if (power == 2.0f) return;
    for (float& value : power_) value = power == 1.0f ? std::sqrt(value) : std::pow(std::sqrt(value), power);
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) {
    const std::int64_t n = static_cast<std::int64_t>(audio.size());
    const std::int64_t half = nFFT_ / 2;
    // Zero padding of nFFT/2 on each side centres frame t on sample t*hop.
    std::vector<float> padded(static_cast<std::size_t>(n + 2 * half), 0.0f);
    float* signal = padded.data() + half;
    std::copy(audio.begin(), audio.end(), signal);
    if (config_.preemph != 0.0f && n >= 2) {
        // Differences are read from the untouched input, so each sample subtracts its raw
        // predecessor; the first sample is kept as is.
        for (std::int64_t i = 1; i < n; ++i) signal[i] = audio[i] - config_.preemph * audio[i - 1];
    }
    const std::int64_t hop = config_.hopLength;
    // Only a one-point transform of no audio has no whole frame.
    const auto length = static_cast<std::int64_t>(padded.size());
    const std::int64_t frames = length >= nFFT_ ? (length - nFFT_) / hop + 1 : 0;
    Output output;
    output.mel.assign(melFilter_.size(), std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
    for (std::int64_t t = 0; t < frames; ++t) {
        platform::dsp::multiply(padded.data() + t * hop, paddedWindow_.data(), frame_.data(), frame_.size());
        frameSpectrum();
        for (std::size_t m = 0; m < melFilter_.size(); ++m) {
            const auto [first, last] = bandSpans_[m];
            const float energy = platform::dsp::dot(melFilter_[m].data() + first, power_.data() + first, last - first);
            output.mel[m][static_cast<std::size_t>(t)] = std::log(config_.logZeroGuard + energy);
        }
    }
    // With 16000 samples, nFFT 512 and hop 160 there are (16512 - 512) / 160 + 1 = 101 frames but
    // only 100 valid ones, so the last frame is zeroed below.
    output.validFrames = validFrameCount(n);
    const auto valid = static_cast<std::size_t>(std::min<std::int64_t>(output.validFrames, frames));
    // Normalising needs two frames for its n - 1 variance; with one valid frame its raw log stays,
    // and with none every value ends as 0.
    if (valid >= 2) normalise(output.mel, valid, config_.cmvnEpsilon);
    for (auto& band : output.mel) std::fill(band.begin() + static_cast<std::ptrdiff_t>(valid), band.end(), 0.0f);
    return output;
}

void CohereMelSpectrogram::normalise(std::vector<std::vector<float>>& mel, std::size_t validFrames, float epsilon) {
    const auto count = static_cast<float>(validFrames);
    for (auto& band : mel) {
        // Summed about the first value, so a constant band's mean is exact and it normalises to 0.
        float shifted = 0.0f;
        for (std::size_t t = 0; t < validFrames; ++t) shifted += band[t] - band[0];
        const float mean = band[0] + shifted / count;
        float squares = 0.0f;
        for (std::size_t t = 0; t < validFrames; ++t) {
            const float deviation = band[t] - mean;
            squares += deviation * deviation;
        }
        // Sample standard deviation; a non-finite result falls back to 0, leaving epsilon as the
        // whole divisor.
        float deviation = std::sqrt(squares / (count - 1.0f));
        if (!std::isfinite(deviation)) deviation = 0.0f;
        const float divisor = epsilon + deviation;
        for (std::size_t t = 0; t < validFrames; ++t) band[t] = (band[t] - mean) / divisor;
    }
}

CohereMelSpectrogram::Padded CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel, int validFrames,
                                                                 int fixedFrames) {
    if (mel.empty()) return {std::move(mel), 0};
    // The reported length never exceeds fixedFrames, so 100 valid frames fitted to 80 report 80.
    const int featureLength = std::min(fixedFrames, validFrames);
    const auto fixed = static_cast<std::size_t>(std::max(fixedFrames, 0));
    const std::size_t firstLength = mel.front().size();
    // Every band is resized by the first band's length difference, so all bands are expected to
    // share one length; truncation keeps the first fixedFrames, and padding appends zeros.
    if (firstLength > fixed) {
        for (auto& band : mel) band.resize(std::min(band.size(), fixed));
    } else if (firstLength < fixed) {
        for (auto& band : mel) band.resize(band.size() + (fixed - firstLength), 0.0f);
    }
    return {std::move(mel), featureLength};
}

}  // namespace tessaro
