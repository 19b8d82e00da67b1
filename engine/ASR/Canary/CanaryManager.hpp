#pragma once

#include "engine/ASR/Canary/CanaryModels.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform::ml {
class MLMultiArray;
}

namespace tessaro {

// Canary 1B v2 transcription: audio up to 15 s is one window; longer audio is
// cut into 15 s windows every 12 s whose token streams are joined at their
// overlap. Each window is decoded greedily, the decoder re-run over the whole
// prompt-plus-output sequence for every token. Plain text only. Transcriptions
// run one at a time.
class CanaryManager {
public:
    CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);
    // The cached set of the precision (fetched when incomplete) with the English
    // transcription prompt.
    static std::unique_ptr<CanaryManager> load(CanaryPrecision precision,
                                               const ProgressHandler& progressHandler = nullptr,
                                               const HubTask& task = {});

    std::string transcribe(const std::filesystem::path& audioURL);
    // 16 kHz mono samples.
    std::string transcribe(std::span<const float> audio);

    // The suffix joined to the prefix at the longest run of tokens shared by the
    // prefix's last and the suffix's first `windowTokens` tokens; a run shorter
    // than `minMatch` joins them whole.
    static std::vector<std::int32_t> mergeTokenStreams(const std::vector<std::int32_t>& prefix,
                                                       const std::vector<std::int32_t>& suffix, int windowTokens,
                                                       int minMatch);

private:
    struct EncoderOutput {
        std::shared_ptr<platform::ml::MLMultiArray> encoder;
        std::int64_t length;
    };
    struct DecoderContext {
        std::shared_ptr<platform::ml::MLMultiArray> embeddings;
        std::shared_ptr<platform::ml::MLMultiArray> mask;
    };

    std::string transcribeSamples(std::span<const float> audio) const;
    std::vector<std::int32_t> transcribeWindow(std::span<const float> audio) const;
    std::pair<std::shared_ptr<platform::ml::MLMultiArray>, std::int64_t> runPreprocessor(
        std::span<const float> audio) const;
    EncoderOutput runEncoder(const std::shared_ptr<platform::ml::MLMultiArray>& mel, std::int64_t melLength) const;
    static DecoderContext makeDecoderContext(const platform::ml::MLMultiArray& encoder, std::int64_t encoderLength);
    std::vector<std::int32_t> greedyDecode(const DecoderContext& context) const;
    std::int64_t decoderLength() const;
    std::string detokenize(const std::vector<std::int32_t>& tokens) const;

    CanaryModels models_;
    std::vector<std::int32_t> prompt_;
    std::mutex mutex_;
};

}  // namespace tessaro
