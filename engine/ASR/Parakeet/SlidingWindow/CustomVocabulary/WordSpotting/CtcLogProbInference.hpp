#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"
#include "engine/Shared/StoredDefaults.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace platform::ml {
class MLFeatureProvider;
class MLMultiArray;
}  // namespace platform::ml

namespace tessaro {

class AppLogger;
struct CtcModels;

struct CtcLogProbResult {
    CtcFrames logProbs;
    double frameDuration = 0;  // seconds per row
    int totalFrames = 0;
    std::int64_t audioSamplesUsed = 0;
};

// CTC log-probabilities of 16 kHz mono audio of any length through the CTC
// model pair: one fixed 15 s window at a time, windows overlapping by 2 s and
// their overlapping rows averaged in the probability domain. Model failures
// and ASRError::processingFailed end a call; nothing partial is returned.
class CtcLogProbInference {
public:
    static constexpr std::int64_t sampleRate = StoredDefaults::CtcKeywordSpotter::sampleRate;
    static constexpr std::int64_t maxModelSamples = StoredDefaults::CtcKeywordSpotter::maxModelSamples;
    static constexpr std::int64_t chunkOverlapSamples = StoredDefaults::CtcKeywordSpotter::chunkOverlapSamples;

    // Refers to `models` and `debugLogger`, which outlive it; the logger, when
    // given, receives the diagnostics.
    CtcLogProbInference(const CtcModels& models, int blankId, float temperature, float blankBias,
                        const AppLogger* debugLogger);

    // One window for up to `maxModelSamples` samples, overlapping windows beyond.
    CtcLogProbResult compute(std::span<const float> audioSamples) const;
    CtcLogProbResult computeLogProbsChunked(std::span<const float> audioSamples) const;
    CtcLogProbResult computeWithStagedModels(std::span<const float> audioSamples) const;

    // Rank 3 [1, T, V] or rank 4 [1, V, 1, T], read through its strides and
    // element type; any other rank fails.
    static CtcFrames makeLogProbs(const platform::ml::MLMultiArray& output, float temperature, float blankBias,
                                  int blankId);
    // Drops the rows that cover only the zeros behind `audioSampleCount` real samples.
    static CtcFrames trimLogProbs(CtcFrames logProbs, std::int64_t audioSampleCount);
    static void logSoftmax(std::span<float> row, float temperature);
    // ln((e^a + e^b) / 2) element by element over the shorter length, into `merged`.
    static void averageInProbability(std::vector<float>& merged, const std::vector<float>& other);

private:
    std::pair<std::shared_ptr<platform::ml::MLMultiArray>, std::int64_t> prepareAudioArray(
        std::span<const float> audioSamples) const;
    std::shared_ptr<platform::ml::MLFeatureProvider> makeEncoderInput(
        const std::shared_ptr<platform::ml::MLMultiArray>& melFeatures, std::optional<std::int64_t> melLength) const;
    std::optional<std::int64_t> melLengthOf(const platform::ml::MLFeatureProvider& melOutput,
                                            const platform::ml::MLMultiArray& features) const;
    const platform::ml::MLMultiArray& chooseHeadOutput(const platform::ml::MLFeatureProvider& encoderOutput) const;
    CtcLogProbResult stitch(std::vector<CtcLogProbResult> windows, std::int64_t sampleCount) const;
    void debug(const std::string& message) const;

    const CtcModels& models_;
    int blankId_;
    float temperature_;
    float blankBias_;
    const AppLogger* debugLogger_;
};

}  // namespace tessaro
