/*
 * Adapts AsrManager to the interface that the sliding-window recogniser calls. Each override
 * forwards to one owned AsrManager, which holds its own copy of the models. The factory returns
 * the adapter through a pointer to the interface, so callers see only the abstract type.
 */
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowBatchRecognizer.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

namespace tessaro {

namespace {

class AsrManagerBatchRecognizer final : public SlidingWindowBatchRecognizer {
public:
    explicit AsrManagerBatchRecognizer(const ASRConfig& config) : manager_(config) {}

    // Replaces whatever set the manager held before.
    void loadModels(const AsrModels& models) override { manager_.loadModels(models); }

    ChunkTranscription transcribeChunk(std::vector<float> samples, TdtDecoderState& decoderState,
                                       const std::vector<std::int64_t>& previousTokens,
                                       const std::vector<std::int64_t>& previousTokenTimestamps,
                                       std::int64_t globalFrameOffset, bool isLastChunk,
                                       std::optional<Language> language, std::stop_token stop) override {
        // The window's samples are moved on rather than copied, and the manager updates
        // decoderState in place.
        return manager_.transcribeChunk(std::move(samples), decoderState, previousTokens, previousTokenTimestamps,
                                        globalFrameOffset, isLastChunk, language, stop);
    }

    std::string convertTokensToText(const std::vector<std::int64_t>& tokenIds) override {
        return manager_.convertTokensToText(tokenIds);
    }

    std::vector<TokenTiming> createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                               const std::vector<std::int64_t>& timestamps,
                                               const std::vector<float>& confidences) override {
        // The fourth argument is always passed empty; only ids, timestamps and confidences come
        // from the caller.
        return manager_.createTokenTimings(tokenIds, timestamps, confidences, {});
    }

    float calculateConfidence(std::int64_t tokenCount, bool isEmpty, const std::vector<float>& confidences) override {
        return manager_.calculateConfidence(tokenCount, isEmpty, confidences);
    }

    std::int64_t decoderLayers() override {
        const auto version = manager_.modelVersion();
        // When no model set is loaded, 2 layers is assumed.
        return version ? tessaro::decoderLayers(*version) : 2;
    }

    void cleanup() override { manager_.cleanup(); }

private:
    AsrManager manager_;
};

}  // namespace

std::shared_ptr<SlidingWindowBatchRecognizer> makeAsrManagerBatchRecognizer(const ASRConfig& config) {
    return std::make_shared<AsrManagerBatchRecognizer>(config);
}

}  // namespace tessaro
