#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/DudevaRer/G2P/English/DudevaRerEnglishPhonemizer.hpp"
#include "engine/TTS/Duravuv/Assets/DuravuvModelStore.hpp"
#include "engine/TTS/Duravuv/DuravuvConstants.hpp"
#include "engine/TTS/Shared/LexiconAssetCache.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// The Duravuv text-to-speech engine: English text through the Kokoro English
// front end to phonemes, cut into chunks of at most 510 scalars, each chunk
// through the two Duravuv models; 24 kHz mono samples. Operations block; the
// mutex guards the manager's own fields, never a download, load or prediction.
class DuravuvManager {
public:
    static constexpr int sampleRate = DuravuvConstants::sampleRate;

    // `directory` holds the model repository folders; front-end assets always
    // go to the default synthesis cache. Loads nothing.
    DuravuvManager(DuravuvVariant variant, std::optional<std::filesystem::path> directory,
                   platform::ml::MLComputeUnits computeUnits);

    // Models and vocabulary, then (once) the English front end's assets.
    void initialize(std::stop_token stop = {});
    bool isAvailable() const;
    // `stop` is checked before each chunk (CancellationError).
    std::vector<float> synthesize(std::string_view text, float speed, std::uint64_t noiseSeed,
                                  std::stop_token stop = {});
    std::vector<float> synthesizePhonemes(std::string_view phonemes, float speed, std::uint64_t noiseSeed,
                                          std::stop_token stop = {});
    std::string phonemes(std::string_view text);
    void cleanup();

    // Sentences split at line breaks and after ".", "!", "?" or "…" followed by
    // white space; trimmed of spaces and tabs, empty ones dropped.
    static std::vector<std::string> sentences(std::string_view text);

private:
    std::vector<float> synthesizeChunks(const std::vector<std::string>& chunks, float speed, std::uint64_t noiseSeed,
                                        const std::stop_token& stop) const;
    std::shared_ptr<const DudevaRerEnglishPhonemizer> ensureEnglishPhonemizer();

    AppLogger logger_;
    DuravuvModelStore store_;
    LexiconAssetCache englishLexiconCache_;
    mutable std::mutex mutex_;
    std::shared_ptr<const DudevaRerEnglishPhonemizer> englishPhonemizer_;
    bool englishFrontendReady_ = false;
};

}  // namespace tessaro
