#pragma once

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "engine/Shared/TokenLanguageFilter.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaro {

struct AsrModels;

// What the sliding-window recogniser asks of the batch recogniser. Calls may
// come from the recogniser's worker and from its callers at once.
class SlidingWindowBatchRecognizer {
public:
    using ChunkTranscription = AsrManager::ChunkTranscription;

    virtual ~SlidingWindowBatchRecognizer() = default;

    virtual void loadModels(const AsrModels& models) = 0;
    // One window; `decoderState` is updated in place.
    virtual ChunkTranscription transcribeChunk(std::vector<float> samples, TdtDecoderState& decoderState,
                                               const std::vector<std::int64_t>& previousTokens,
                                               const std::vector<std::int64_t>& previousTokenTimestamps,
                                               std::int64_t globalFrameOffset, bool isLastChunk,
                                               std::optional<Language> language, std::stop_token stop) = 0;
    virtual std::string convertTokensToText(const std::vector<std::int64_t>& tokenIds) = 0;
    virtual std::vector<TokenTiming> createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                       const std::vector<std::int64_t>& timestamps,
                                                       const std::vector<float>& confidences) = 0;
    virtual float calculateConfidence(std::int64_t tokenCount, bool isEmpty, const std::vector<float>& confidences) = 0;
    // 1 for a tdtCtc110m set, else 2 (also without a set).
    virtual std::int64_t decoderLayers() = 0;
    virtual void cleanup() = 0;
};

using SlidingWindowBatchRecognizerFactory =
    std::function<std::shared_ptr<SlidingWindowBatchRecognizer>(const ASRConfig& config)>;

// An AsrManager with `config` and no models.
std::shared_ptr<SlidingWindowBatchRecognizer> makeAsrManagerBatchRecognizer(const ASRConfig& config);

}  // namespace tessaro
