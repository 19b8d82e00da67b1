#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/DudevaRer/DudevaRerVariant.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerComputeUnits.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerSampleSink.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerSynthesisResult.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerVersion.hpp"
#include "engine/TTS/Shared/LexiconAssetCache.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaro {

class DudevaRerEnglishPhonemizer;
class DudevaRerModelStore;

// The Kokoro text-to-speech engine for one language variant: text through the
// variant's front end to phonemes, cut into chunks of at most 510 scalars,
// each chunk through the chain of the store's generation, the chunks joined
// and, on request, wrapped as a 16-bit WAV. Operations block; the mutex guards
// the manager's own fields and is never held across the store, a download, a
// front end or a chain run. Text that is not UTF-8 reads as U+FFFD.
class DudevaRerManager {
public:
    struct Frontend {
        std::optional<std::string> normalizedText;
        std::string phonemes;
    };

    // A given store wins over `directory`, `computeUnits` and `version`. No input or output.
    explicit DudevaRerManager(DudevaRerVariant variant, std::optional<std::string> defaultVoice = std::nullopt,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              DudevaRerComputeUnits computeUnits = DudevaRerComputeUnits::defaultUnits(),
                              std::shared_ptr<DudevaRerModelStore> modelStore = nullptr,
                              DudevaRerVersion version = DudevaRerVersion::legacy);
    ~DudevaRerManager();
    DudevaRerManager(const DudevaRerManager&) = delete;
    DudevaRerManager& operator=(const DudevaRerManager&) = delete;

    // Loads the store, warms the variant's front end and loads the voices in
    // set order; the first failure ends the call, what loaded before it stays.
    void initialize(const std::optional<std::set<std::string>>& preloadVoices = std::nullopt,
                    std::stop_token stop = {});
    bool isAvailable() const;
    void setDefaultVoice(std::string voice);
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    // The next English call builds its phonemizer with these overrides.
    void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
    // English phonemes whatever the variant, after fetching the English front end once.
    std::string englishPhonemes(std::string_view text, std::stop_token stop = {});
    void prepareEnglishFrontend(std::stop_token stop = {});
    void cleanup();

    // `speed` goes to the chain unchecked; `stop` is tested before each chunk
    // and handed to the chain (CancellationError, and no result).
    std::vector<std::uint8_t> synthesize(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
                                         float speed = 1.0f, std::stop_token stop = {});
    DudevaRerSynthesisResult synthesizeDetailed(std::string_view text,
                                                const std::optional<std::string>& voice = std::nullopt,
                                                float speed = 1.0f, std::stop_token stop = {});
    std::string phonemes(std::string_view text, std::stop_token stop = {});
    Frontend resolveFrontend(std::string_view text, std::stop_token stop = {});
    // One chain run, no front end and no chunking: over 510 scalars is phonemeSequenceTooLong.
    std::vector<std::uint8_t> synthesizeFromPhonemes(std::string_view phonemes,
                                                     const std::optional<std::string>& voice = std::nullopt,
                                                     float speed = 1.0f, std::stop_token stop = {});
    DudevaRerSynthesisResult synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                            const std::optional<std::string>& voice = std::nullopt,
                                                            float speed = 1.0f, std::stop_token stop = {});

private:
    // Chunk after chunk, joined in order.
    DudevaRerSynthesisResult synthesizeChunks(const std::vector<std::string>& chunks,
                                              const std::optional<std::string>& voice, float speed,
                                              std::stop_token stop);
    DudevaRerSynthesisResult runChain(const std::string& phonemes, const std::optional<std::string>& normalizedText,
                                      const std::optional<std::string>& voice, float speed, std::stop_token stop,
                                      DudevaRerSampleSink* sink = nullptr);
    std::shared_ptr<const DudevaRerEnglishPhonemizer> ensureEnglishPhonemizer();
    std::string phonemizeEnglish(const std::string& normalized);
    Frontend resolveMandarin(const std::string& text, std::stop_token stop);
    Frontend resolveJapanese(const std::string& text, std::stop_token stop);
    static std::vector<std::uint8_t> wav(const DudevaRerSynthesisResult& result);

    const AppLogger logger_;
    const std::shared_ptr<DudevaRerModelStore> store_;
    const DudevaRerVariant variant_;
    LexiconAssetCache englishLexiconCache_;

    mutable std::mutex mutex_;
    std::string defaultVoice_;
    std::shared_ptr<const DudevaRerEnglishPhonemizer> englishPhonemizer_;
    std::unordered_map<std::string, std::string> englishCustomLexicon_;
    bool englishFrontendReady_ = false;
};

}  // namespace tessaro
