#pragma once

#include "platform/dsp/RealFft.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tessaro {

// The normalised log-mel features the Cohere Transcribe encoder reads:
// pre-emphasis, centred zero padding, a Hann-windowed DFT per frame, the
// magnitude raised to a power, a Slaney filterbank, a guarded natural log and
// a per-band mean and variance normalisation over the frames that hold audio.
// Single precision throughout. One call at a time per instance.
class CohereMelSpectrogram {
public:
    struct Config {
        int sampleRate;
        int winLength;
        int hopLength;
        int nMels;
        float fMin;
        float fMax;
        float preemph;
        float magPower;
        float logZeroGuard;
        float cmvnEpsilon;
    };

    // `mel` has nMels rows of one value per frame; the first `validFrames`
    // frames come from the audio.
    struct Output {
        std::vector<std::vector<float>> mel;
        int validFrames = 0;
    };

    struct Padded {
        std::vector<std::vector<float>> mel;
        int featureLength = 0;
    };

    static constexpr int maxWinLength = 1 << 24;

    // Throws std::invalid_argument naming the field for a hopLength below 1,
    // nMels below 0, winLength above 2^24 or a non-finite frequency,
    // coefficient or guard.
    explicit CohereMelSpectrogram(const Config& config);

    Output compute(std::span<const float> audio);
    int validFrameCount(std::int64_t samples) const;
    // Every band cut or zero-extended to `fixedFrames`; featureLength =
    // min(fixedFrames, validFrames). No bands stay none, with length 0.
    static Padded padOrTruncate(std::vector<std::vector<float>> mel, int validFrames, int fixedFrames);

    const Config& config() const { return config_; }
    int nFFT() const { return nFFT_; }
    const std::vector<float>& paddedWindow() const { return paddedWindow_; }
    const std::vector<std::vector<float>>& melFilter() const { return melFilter_; }

private:
    // Fills power_ with |X[k]|^magPower for the windowed frame in frame_.
    void frameSpectrum();
    static void normalise(std::vector<std::vector<float>>& mel, std::size_t validFrames, float epsilon);

    Config config_;
    int nFFT_;
    std::vector<float> paddedWindow_;
    std::vector<std::vector<float>> melFilter_;
    // The nonzero weights of each band lie in [first, second).
    std::vector<std::pair<std::size_t, std::size_t>> bandSpans_;
    platform::dsp::RealFft fft_;
    std::vector<float> frame_, real_, imag_, power_;
};

}  // namespace tessaro
