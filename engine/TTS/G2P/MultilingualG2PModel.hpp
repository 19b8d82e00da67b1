#pragma once

#include "engine/TTS/G2P/MultilingualG2PError.hpp"
#include "engine/TTS/G2P/MultilingualG2PLanguage.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ml {
class MLModel;
class MLMultiArray;
}  // namespace platform::ml

namespace tessaro {

// The byte-level multilingual grapheme-to-phoneme model: an encoder-decoder pair
// decoded greedily, the French voices' fallback for words their lexicon lacks.
// Its files live in the synthesis cache's "Models/kokoro" folder. Operations run
// one at a time.
class MultilingualG2PModel {
public:
    // The process-wide instance the synthesisers share.
    static MultilingualG2PModel& shared();

    // One string per phoneme character; nullopt when nothing decodable comes out,
    // or when loading fails while "CI" is set. Throws MultilingualG2PError, or a
    // cache-folder or model-load error unchanged.
    std::optional<std::vector<std::string>> phonemize(std::string_view word, MultilingualG2PLanguage language);

    // Loads whichever model is not loaded yet; throws as phonemize.
    void ensureModelsAvailable();

    // The generated ids as text: byte ids only, valid UTF-8 and not empty, split
    // into characters with the blank ones left out.
    static std::optional<std::vector<std::string>> decodeOutput(const std::vector<std::int32_t>& generated);

private:
    void loadIfNeeded();
    std::vector<std::int32_t> generate(const std::shared_ptr<platform::ml::MLMultiArray>& hiddenStates,
                                       const std::shared_ptr<platform::ml::MLMultiArray>& attentionMask) const;

    std::mutex mutex_;
    std::shared_ptr<const platform::ml::MLModel> encoder_;
    std::shared_ptr<const platform::ml::MLModel> decoder_;
};

}  // namespace tessaro
