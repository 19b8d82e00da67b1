#pragma once

#include "engine/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace tessaro {

// The frame loop of one whole text on the cache placements. Every chunk starts
// from the voice's cache, made once, and is conditioned on its own text; the
// Mimi state and the noise generator run on from chunk to chunk. The models, keys and constants
// are taken from the store once, when the generator is made.
class PocketTtsStreamingGenerator {
public:
    using Model = std::shared_ptr<platform::ml::MLModel>;

    struct Models {
        Model condModel;
        Model condPrefillModel;  // the cond_step model when there is no prefill model
        bool useCondPrefill = false;
        Model stepModel;
        Model flowModel;
        Model mimiModel;
        PocketTtsLayerKeys condLayerKeys;
        std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
        PocketTtsLayerKeys flowlmLayerKeys;
        PocketTtsMimiKeys mimiKeys;
    };

    PocketTtsStreamingGenerator(std::shared_ptr<const PocketTtsConstantsBundle> constants, PocketTtsVoiceData voiceData,
                                std::vector<PocketTtsSynthesizer::TextChunk> chunks, Models models,
                                PocketTtsSynthesizer::MimiState mimiState, std::uint64_t seed, float temperature,
                                PocketTtsLanguage language);
    ~PocketTtsStreamingGenerator();
    PocketTtsStreamingGenerator(const PocketTtsStreamingGenerator&) = delete;
    PocketTtsStreamingGenerator& operator=(const PocketTtsStreamingGenerator&) = delete;

    // Starts generating on a thread of its own; the stream owns the generator.
    static PocketTtsFrameStream makeStream(std::unique_ptr<PocketTtsStreamingGenerator> generator);

private:
    using Channel = platform::runtime::Channel<PocketTtsSynthesizer::AudioFrame>;

    void generate();
    void prefillVoice();
    void generateChunk(int index);
    bool cancelled() const { return stop_.stop_requested(); }

    const std::shared_ptr<const PocketTtsConstantsBundle> constants_;
    const PocketTtsVoiceData voiceData_;
    const std::vector<PocketTtsSynthesizer::TextChunk> chunks_;
    const Models models_;
    PocketTtsSynthesizer::MimiState mimiState_;
    const PocketTtsSynthesizer::Array bosEmb_;
    PocketTtsSynthesizer::KVCacheState voiceCache_;  // the voice alone, where every chunk starts
    SeededRNG rng_;
    const int chunkCount_;
    const float temperature_;
    const PocketTtsLanguage language_;

    const std::shared_ptr<Channel> frames_;
    std::stop_source stop_;
    std::thread thread_;
};

}  // namespace tessaro
