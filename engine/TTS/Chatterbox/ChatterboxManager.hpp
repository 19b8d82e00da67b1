#pragma once

#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

struct ChatterboxModels;

// The public entry to multilingual Chatterbox synthesis. The model set is
// loaded once (on the first synthesis when initialize was not called) and
// kept. Syntheses run one at a time; the state lock is never held across a
// load, so cleanup reaches a load in progress, and a call that overlaps a
// first load waits for it.
class ChatterboxManager {
public:
    struct Audio {
        std::vector<float> samples;  // mono
        std::int64_t sampleRate = 24000;
    };

    ChatterboxManager() = default;
    ChatterboxManager(const ChatterboxManager&) = delete;
    ChatterboxManager& operator=(const ChatterboxManager&) = delete;

    // Returns at once when ready. Load failures pass unchanged and leave the
    // manager uninitialised. `progressHandler` may be called from any thread.
    void initialize(const ProgressHandler& progressHandler = {});
    Audio synthesize(std::string_view text, std::string_view language, float cfgWeight, float temperature,
                     float repetitionPenalty, float minP, float topP, std::uint64_t seed);
    // Cancels a model load in progress (CancellationError to its caller); loaded models stay.
    void cleanup();

    // "Synthesized 2.40s (60 tokens): prefill 85ms, decode 21.4ms/token, flow 310ms, vocoder 120ms"
    static std::string synthesisLine(const ChatterboxSynthesizer::Result& result);

private:
    std::shared_ptr<const ChatterboxModels> loadedModels(const ProgressHandler& progressHandler);

    std::mutex mutex_;  // guards the four fields below, never held across a load
    std::condition_variable loadEnded_;
    std::shared_ptr<const ChatterboxModels> models_;
    bool loading_ = false;
    std::stop_source loadStop_;
    std::mutex synthesisMutex_;
};

}  // namespace tessaro
