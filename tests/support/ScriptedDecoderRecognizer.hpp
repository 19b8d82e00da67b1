#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/TDT/BatchRecognizer.hpp"
#include "tests/support/TdtScriptedModels.hpp"

#include <atomic>
#include <functional>
#include <memory>

namespace testsupport {

// A batch recogniser whose "encoder" writes scripted frames (one per global
// encoder frame, from `script`) into a [1, 1024, 188] output and whose
// decoding is the real TDT greedy decoder over the scripted prediction and
// joint networks. Clones share the models.
class ScriptedDecoderRecognizer : public tessaro::BatchRecognizer {
public:
    using FrameScript = std::function<TdtScriptStep(std::int64_t globalFrame)>;

    struct Setup {
        std::shared_ptr<const platform::ml::MLModel> predictionNetwork;
        std::shared_ptr<const platform::ml::MLModel> joint;
        FrameScript script;
        tessaro::ASRConfig config = tessaro::ASRConfig::defaultConfig();
        std::optional<tessaro::AsrModelVersion> version = tessaro::AsrModelVersion::v3;
        Vocabulary vocabulary;  // empty: "▁w<id>" for ids 0 to 8191
        // After this many window runs (over all clones) every frame is blank.
        std::optional<std::int64_t> blankAfterRuns;
    };

    explicit ScriptedDecoderRecognizer(Setup setup);

    tessaro::ASRConfig config() const override { return setup_->config; }
    std::optional<tessaro::AsrModelVersion> modelVersion() const override { return setup_->version; }
    Vocabulary vocabulary() const override { return setup_->vocabulary; }
    const tessaro::AppLogger& logger() const override { return logger_; }
    bool melChunkContext() const override { return !setup_->version || !tessaro::isV3Family(*setup_->version); }
    InferenceResult runInference(const WindowInference& window, tessaro::InferenceLengthPolicy lengthPolicy,
                                 tessaro::TdtDecoderState& decoderState, std::stop_token stop) override;
    std::shared_ptr<tessaro::BatchRecognizer> makeWorkerClone() override;
    std::string convertTokensToText(const std::vector<std::int64_t>& tokenIds) override;
    std::vector<tessaro::TokenTiming> createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                         const std::vector<std::int64_t>& timestamps,
                                                         const std::vector<float>& confidences,
                                                         const std::vector<std::int64_t>& tokenDurations) override;
    float calculateConfidence(std::int64_t tokenCount, bool isEmpty,
                              const std::vector<float>& tokenConfidences) override;

    std::int64_t runs() const { return runs_->load(); }

private:
    ScriptedDecoderRecognizer(std::shared_ptr<const Setup> setup, std::shared_ptr<std::atomic<std::int64_t>> runs);

    std::shared_ptr<const Setup> setup_;
    std::shared_ptr<std::atomic<std::int64_t>> runs_;
    tessaro::AppLogger logger_{"ASR"};
};

}  // namespace testsupport
