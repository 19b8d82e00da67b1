#pragma once

#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/TTS/NeuTts/NeuTtsSynthesizer.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// The public NeuTTS-2E synthesiser: text in one of four reference voices with
// one of seven emotions, 24 kHz mono. The models load once (on the first
// synthesis when not initialised) and stay loaded. The lock is never held
// across a load or a synthesis; syntheses share only the read-only models.
class NeuTtsManager {
public:
    struct Audio {
        std::vector<float> samples;  // as the codec produced them
        std::int64_t sampleRate = 24000;
    };

    NeuTtsManager() = default;
    NeuTtsManager(const NeuTtsManager&) = delete;
    NeuTtsManager& operator=(const NeuTtsManager&) = delete;

    // Loads the models unless they are loaded; a failure leaves the manager
    // uninitialised. A `cleanup` meanwhile ends it with a cancellation
    // (CancellationError, or the transfer's own).
    void initialize(const ProgressHandler& progressHandler = nullptr);
    Audio synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, float temperature,
                     std::int64_t topK, std::uint64_t seed);
    // Cancels a load in flight; loaded models stay.
    void cleanup();

    // The info line of a synthesis: "Synthesized 2.00s (100 codes): prefill 84ms, …".
    static std::string summary(const NeuTtsSynthesizer::Result& result);

private:
    std::shared_ptr<const NeuTtsModels> loadedModels() const;

    mutable std::mutex mutex_;
    std::shared_ptr<const NeuTtsModels> models_;
    std::stop_source loadStop_;
};

}  // namespace tessaro
