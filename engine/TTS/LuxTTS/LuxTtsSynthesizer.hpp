#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/LuxTTS/LuxTtsModelStore.hpp"
#include "engine/TTS/LuxTTS/LuxTtsSynthesisResult.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace tessaro {

// One LuxTTS synthesis pass: the prompt's log-mel rows, the text encoder over
// prompt and text tokens, the embeddings spread over the frames, seeded noise
// integrated through four flow-matching decoder steps, and the generated
// frames through the smallest vocoder that fits, giving 48 kHz audio in the
// prompt's voice. Holds no state of its own; models come from the store.
class LuxTtsSynthesizer {
public:
    LuxTtsSynthesizer(AppLogger logger, std::shared_ptr<LuxTtsModelStore> store);

    // `promptAudio24k` is mono at 24 kHz; speed 1 is the prompt's speaking
    // rate. Throws LuxTtsError; a failed pass leaves nothing behind.
    LuxTtsSynthesisResult synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                     const std::vector<std::int64_t>& textTokenIds,
                                     const std::vector<float>& promptAudio24k, float speed, std::uint64_t seed) const;

private:
    AppLogger logger_;
    std::shared_ptr<LuxTtsModelStore> store_;
};

}  // namespace tessaro
