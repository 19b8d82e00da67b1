#pragma once

#include "engine/TTS/G2P/G2PModelError.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::ml {
class MLModel;
class MLMultiArray;
}  // namespace platform::ml

namespace tessaro {

// The English neural grapheme-to-phoneme model: an encoder-decoder pair decoded
// greedily, for words no lexicon knows. Its files live in the synthesis cache's
// "Models/kokoro" folder. Operations run one at a time.
class G2PModel {
public:
    // The process-wide instance the synthesisers share.
    static G2PModel& shared();

    // One phoneme symbol per decoded token; nullopt when the model gives nothing
    // usable, or when loading fails while "CI" is set. Throws G2PModelError, or a
    // file, JSON or model error unchanged.
    std::optional<std::vector<std::string>> phonemize(std::string_view word);

    // Loads the vocabulary and both models unless already loaded; throws as phonemize.
    void ensureModelsAvailable();

private:
    void loadIfNeeded();
    void loadVocabulary(const std::string& json);
    std::vector<std::int32_t> inputIds(std::string_view word) const;
    std::vector<std::int32_t> decode(const std::shared_ptr<platform::ml::MLMultiArray>& hiddenStates) const;
    std::int32_t nextToken(const std::vector<std::int32_t>& sequence,
                           const std::shared_ptr<platform::ml::MLMultiArray>& hiddenStates) const;

    std::mutex mutex_;
    std::optional<std::unordered_map<std::string, std::int32_t>> graphemeToId_;
    std::optional<std::unordered_map<std::int32_t, std::string>> idToPhoneme_;
    std::int32_t bosTokenId_ = 1;
    std::int32_t eosTokenId_ = 2;
    std::int32_t unkTokenId_ = 3;
    std::shared_ptr<const platform::ml::MLModel> encoder_;
    std::shared_ptr<const platform::ml::MLModel> decoder_;
};

}  // namespace tessaro
