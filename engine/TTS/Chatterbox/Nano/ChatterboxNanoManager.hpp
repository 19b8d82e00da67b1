#pragma once

#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <vector>

namespace tessaro {

struct ChatterboxNanoModels;

// The public entry to Chatterbox Nano synthesis for one output capacity. The
// model set is loaded once (on the first synthesis when initialize was not
// called) and kept. Syntheses run one at a time; the state lock is never held
// across a load, so cleanup reaches a load in progress, and a call that
// overlaps a first load waits for it.
class ChatterboxNanoManager {
public:
    struct Audio {
        std::vector<float> samples;  // mono
        std::int64_t sampleRate = 24000;
    };

    explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity) : outputCapacity_(outputCapacity) {}
    ChatterboxNanoManager(const ChatterboxNanoManager&) = delete;
    ChatterboxNanoManager& operator=(const ChatterboxNanoManager&) = delete;

    // Returns at once when ready. Load failures pass unchanged and leave the
    // manager uninitialised. `progressHandler` may be called from any thread.
    void initialize(const ProgressHandler& progressHandler = {});
    Audio synthesize(std::string_view text, float temperature, std::int64_t topK, float topP, float repetitionPenalty,
                     std::uint64_t seed);
    // Cancels a model load in progress (CancellationError to its caller); loaded models stay.
    void cleanup();

private:
    std::shared_ptr<const ChatterboxNanoModels> loadedModels(const ProgressHandler& progressHandler);

    const ChatterboxNanoOutputCapacity outputCapacity_;
    std::mutex mutex_;  // guards the four fields below, never held across a load
    std::condition_variable loadEnded_;
    std::shared_ptr<const ChatterboxNanoModels> models_;
    bool loading_ = false;
    std::stop_source loadStop_;
    std::mutex synthesisMutex_;
};

}  // namespace tessaro
