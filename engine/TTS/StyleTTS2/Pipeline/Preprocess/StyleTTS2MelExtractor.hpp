#pragma once

#include "platform/dsp/RealFft.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace tessaro {

// The normalised log-mel spectrogram of a reference recording: centred frames
// with reflect padding, a periodic Hann window centred in the transform, the
// power spectrum, HTK mel bands built for `filterSampleRate` without area
// normalisation, ln(logEpsilon + energy), then (value - mean) / std.
// Immutable after construction; calls may run on several threads at once.
class StyleTTS2MelExtractor {
public:
    struct Result {
        std::vector<float> mel;  // nMels x frames, band-major
        int frames = 0;
    };

    // Throws std::invalid_argument for a size below 1 or a window longer than the transform.
    StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean,
                          float std, float logEpsilon);

    Result compute(std::span<const float> audio) const;

    const std::vector<float>& window() const { return window_; }
    // nMels x nFreqBins weights, band-major.
    const std::vector<float>& melFilterbankFlat() const { return melFilterbankFlat_; }

    // Reflection that does not repeat the edge sample; an input shorter than the
    // padding repeats its end samples instead of reading outside it.
    static std::vector<float> reflectPad(std::span<const float> samples, std::size_t pad);

private:
    static std::vector<float> hannWindowPadded(int winLength, int nFFT);
    static std::vector<float> htkMelFilterbank(int nMels, int nFFT, float sampleRate, float fMin, float fMax);

    int nFFT_;
    int hopLength_;
    int nMels_;
    float mean_;
    float std_;
    float logEps_;
    platform::dsp::RealFft fft_;
    std::size_t nFreqBins_ = 0;
    std::vector<float> window_;
    std::vector<float> melFilterbankFlat_;
    // The non-zero span [first, last) of each band, so the projection skips the zeros.
    std::vector<std::size_t> bandFirst_;
    std::vector<std::size_t> bandLast_;
};

}  // namespace tessaro
