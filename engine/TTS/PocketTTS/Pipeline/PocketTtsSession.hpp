#pragma once

#include "engine/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "platform/runtime/Channel.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace tessaro {

// Incremental synthesis for one voice: text goes in utterance by utterance,
// frames come out as they are decoded. The loop runs on a thread of its own
// (it may wait for text indefinitely); the Mimi state and the noise generator
// run on across chunks and utterances. Held by shared_ptr and made by the
// synthesiser's factories. `enqueue`, `finish` and `cancel` may be called from
// any thread and never throw. Releasing the last handle finishes the text as
// `finish` does and waits for what was queued to be spoken.
class PocketTtsSession : public std::enable_shared_from_this<PocketTtsSession> {
public:
    using Model = std::shared_ptr<platform::ml::MLModel>;
    using Frames = platform::runtime::Channel<PocketTtsSynthesizer::AudioFrame>::Receiver;

    // What both placements share.
    struct Common {
        PocketTtsSynthesizer::MimiState mimiState;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        Model mimiModel;
        PocketTtsMimiKeys mimiKeys;
        PocketTtsSynthesizer::Array bosEmb;
        float temperature = 0.7F;
        std::uint64_t seed = 0;
        PocketTtsLanguage language = PocketTtsLanguage::english;
        int maxTokensPerChunk = 512;  // before the voice's cache use is taken off
    };

    // The placements that keep the cache in model inputs and outputs.
    struct CacheModels {
        PocketTtsSynthesizer::KVCacheState voiceKVSnapshot;
        Model condModel;
        Model condPrefillModel;
        bool useCondPrefill = false;
        Model stepModel;
        Model flowModel;
        PocketTtsLayerKeys condLayerKeys;
        std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
        PocketTtsLayerKeys flowlmLayerKeys;
    };

    PocketTtsSession(CacheModels models, Common common);
    PocketTtsSession(PocketTtsStateModels stateModels, PocketTtsVoiceData voiceData, Common common);
    ~PocketTtsSession();
    PocketTtsSession(const PocketTtsSession&) = delete;
    PocketTtsSession& operator=(const PocketTtsSession&) = delete;

    // Starts the loop; a second call throws std::logic_error.
    void start();
    void enqueue(std::string text);
    void finish();
    // Stops generation and returns once the loop has ended (at once on the loop's own thread).
    void cancel();
    // The consumer end, taken once; releasing it cancels generation.
    Frames frames();

    int maxTokensPerChunk() const { return maxTokensPerChunk_; }
    int voiceCachePosition() const { return voiceCachePosition_; }
    bool useCondPrefill() const { return cache_ && cache_->useCondPrefill; }
    const CacheModels* cacheModels() const { return cache_ ? &*cache_ : nullptr; }

private:
    struct Chunk {
        const PocketTtsSynthesizer::TextChunk& text;
        int index;
        int count;
        int utterance;
    };
    struct Budget {
        int position;
        int room;
        int frames;
    };

    void generateLoop();
    void generateChunk(const Chunk& chunk);
    void generateChunkStateful(const Chunk& chunk);
    PocketTtsStateEngine& stateEngine();
    const PocketTtsStateEngine::Fp16Snapshot& stateVoiceFp16Snapshot(PocketTtsStateEngine& engine);
    Budget budgetFor(const Chunk& chunk, int position) const;
    std::vector<float> chunkRows(const std::string& normalized) const;
    void emit(std::vector<float> samples, int step, const Chunk& chunk);
    // Whether the loop stops at `step`; logs the end of speech once.
    bool endOfSpeech(float eosLogit, int step, int tail, std::optional<int>& eosStep, const std::string& what) const;
    void checkExhaustion(const Budget& budget, std::optional<int> eosStep, int tail) const;
    bool cancelled() const { return stop_.stop_requested(); }

    std::optional<CacheModels> cache_;
    std::optional<PocketTtsStateModels> stateModels_;
    std::optional<PocketTtsVoiceData> stateVoiceData_;
    Common common_;
    int voiceCachePosition_ = 0;
    int maxTokensPerChunk_ = 0;
    SeededRNG rng_;
    std::unique_ptr<PocketTtsStateEngine> stateEngine_;
    std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshot_;

    const std::shared_ptr<platform::runtime::Channel<std::string>> text_;
    const std::shared_ptr<platform::runtime::Channel<PocketTtsSynthesizer::AudioFrame>> frames_;
    std::optional<Frames> consumer_;
    std::stop_source stop_;
    std::mutex threadMutex_;
    std::thread thread_;
    std::atomic<std::thread::id> loopThread_{};
    bool started_ = false;
};

}  // namespace tessaro
