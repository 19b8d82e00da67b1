#pragma once

#include "platform/dsp/BandSums.hpp"
#include "platform/dsp/RealFft.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaro {

// Log-mel features of mono float audio: optional pre-emphasis, a Hann window
// centred in the transform, an unscaled forward DFT, the power spectrum, a
// Slaney mel filterbank and a floored natural logarithm. The flat variants
// work in scratch buffers of one window each (and every variant in the
// transform's), so a call allocates only its output, however long the audio,
// and one extractor serves one thread at a time.
class AudioMelSpectrogram {
public:
    enum class PaddingMode { center, prePadded };
    enum class LogFloorMode { additive, clamped };

    // `mel` holds `numFrames` frames, a multiple of padTo; frames from
    // `melLength` on are zero padding.
    struct FlatResult {
        std::vector<float> mel;
        std::int64_t melLength = 0;
        std::int64_t numFrames = 0;
    };
    // `mel` has the shape 1 x nMels x frames.
    struct NestedResult {
        std::vector<std::vector<std::vector<float>>> mel;
        std::int64_t melLength = 0;
    };

    static constexpr float defaultPreemph = 0.97f;

    // Throws std::invalid_argument unless every size is positive, winLength
    // is at most nFFT and preemph and logFloor are finite. padTo below 1 counts as 1.
    explicit AudioMelSpectrogram(int sampleRate = 16000, int nMels = 128, int nFFT = 512, int hopLength = 160,
                                 int winLength = 400, float preemph = defaultPreemph, int padTo = 1,
                                 float logFloor = 0x1p-24f, LogFloorMode logFloorMode = LogFloorMode::additive,
                                 bool windowPeriodic = false);

    // No padding and no pre-emphasis; the window starts at each frame's start.
    NestedResult compute(std::span<const float> audio);
    // Mel-major (each band's frames contiguous), centre padding, pre-emphasis
    // continued from `lastAudioSample`, the last sample of the previous chunk.
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0.0f);
    // Frame-major. Throws std::invalid_argument for an expected frame count
    // beyond 32 bits.
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                                     std::optional<std::int64_t> expectedFrameCount);
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0.0f) {
        return computeFlatTransposed(audio, lastAudioSample, PaddingMode::center, std::nullopt);
    }
    // The same into `result`, reusing its buffer, for a caller that runs every block.
    void computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                               std::optional<std::int64_t> expectedFrameCount, FlatResult& result);

    static std::vector<float> createHannWindow(int length, bool periodic);
    // nMels Slaney bands of nFFT / 2 + 1 weights. A band whose slopes or width
    // collapse to 1e-10 Hz or less is bounded by that width, never divided by zero.
    static std::vector<std::vector<float>> createMelFilterbank(int nFFT, int nMels, int sampleRate, float fMin,
                                                               float fMax);

    const std::vector<std::vector<float>>& getFilterbank() const { return melFilterbank_; }
    const std::vector<float>& getHannWindow() const { return hannWindow_; }
    int nFFT() const { return nFFT_; }
    int hopLength() const { return hopLength_; }
    int winLength() const { return winLength_; }

private:
    enum class Layout { melMajor, frameMajor };

    void computeFrames(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                       std::int64_t frames, bool copyWhenNoPreemph, Layout layout, FlatResult& result);
    // One call's audio as the frames see it: `offset` zeros, the audio
    // (pre-emphasised unless copied), `offset` zeros; `paddedLength` in all.
    struct Signal {
        std::span<const float> audio;
        float lastAudioSample;
        bool emphasise;
        std::int64_t offset;
        std::int64_t paddedLength;
    };
    static constexpr std::size_t tileFrames = platform::dsp::bandSumLanes;

    // segment_ = the padded signal from audio position `start` (negative
    // inside the leading padding) for `count` samples.
    void paddedSegment(const Signal& signal, std::int64_t start, std::size_t count);
    // The power spectrum of one frame into lane `lane` of spectra_.
    void framePower(const Signal& signal, std::int64_t frame, std::size_t lane);
    // tile_ = the log-mel values of the frames in spectra_.
    void tileFeatures();
    void emptyResult(FlatResult& result) const;
    void computePowerSpectrumInPlace();
    std::vector<float> computePowerSpectrum(std::span<const float> frame);
    std::vector<float> applyMelFilterbank(const std::vector<float>& powerSpec) const;
    // The logarithm's argument: mel with the floor applied.
    float floored(float mel) const;

    int nFFT_;
    int hopLength_;
    int winLength_;
    float fMin_ = 0.0f;
    float fMax_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    float padValue_ = 0.0f;
    int nMels_;
    int padTo_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    // The nonzero span [first, last) of each band, so the projection skips the zeros.
    std::vector<std::size_t> bandFirst_;
    std::vector<std::size_t> bandLast_;
    platform::dsp::RealFft fft_;
    std::vector<float> realOut_;
    std::vector<float> imagOut_;
    std::vector<float> powerSpec_;
    std::vector<float> frame_;
    std::vector<float> segment_;  // the signal under one window, before windowing
    std::vector<float> spectra_;  // tileFrames power spectra, [bin][frame]
    std::vector<float> tile_;     // their features, [band][frame]
};

}  // namespace tessaro
