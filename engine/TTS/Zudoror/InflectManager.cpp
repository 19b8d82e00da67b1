/*
 * Turns English text or IPA into 24 kHz samples. Text is phonemized first, and the IPA is then cut
 * into chunks at punctuation. planOf maps each chunk to interspersed symbol ids and the silence
 * that goes before it. Each spoken chunk is synthesized with its own seed and appended after its
 * pause. Initialisation publishes the model store and synthesizer first and the phonemizer
 * afterwards. cleanup requests a stop on the initialisation's token, so a load in progress stops
 * at its next step.
 */
#include "engine/TTS/Zudoror/InflectManager.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/G2P/G2PModel.hpp"
#include "engine/TTS/Shared/LexiconAssetCache.hpp"
#include "engine/TTS/Shared/PhonemeChunker.hpp"
#include "engine/TTS/Shared/SampleReservation.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "engine/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "engine/TTS/Zudoror/Assets/InflectModelStore.hpp"
#include "engine/TTS/Zudoror/InflectError.hpp"
#include "engine/TTS/Zudoror/InflectSymbols.hpp"
#include "engine/TTS/Zudoror/Pipeline/InflectSynthesizer.hpp"
#include "platform/text/UnicodeText.hpp"

#include <array>
#include <unordered_set>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::text::UnicodeText;
using Tokens = std::vector<std::int32_t>;

// Matched against the last character of a chunk; see pauseSamples.
struct Pause {
    std::string_view lastCharacter;
    std::size_t samples;
};

// Samples at 24 kHz after a chunk ending in the character; any other ending gets the default.
constexpr std::array<Pause, 6> pauses{{{"?", 6720}, {"!", 5760}, {".", 5280}, {";", 3840}, {":", 3120}, {",", 2160}}};
// 1920 samples is 80 ms at 24 kHz; for comparison "?" gives 280 ms and "." gives 220 ms.
constexpr std::size_t defaultPause = 1920;

// The lexicon keeps only the tokens the model has a symbol for.
std::unordered_set<std::string> allowedTokens() {
    std::unordered_set<std::string> tokens;
    for (const char32_t symbol : InflectSymbols::symbols()) {
        std::string token;
        // Each symbol is turned into its UTF-8 string, so the set can be compared with lexicon
        // tokens stored as UTF-8.
        UnicodeText::appendUtf8(token, symbol);
        tokens.insert(std::move(token));
    }
    return tokens;
}

// Each chunk's symbol ids and the silence before it, worked out before any audio is made.
struct Plan {
    std::vector<Tokens> tokens;
    // One entry per chunk; 0 for the first chunk and for chunks that are not spoken.
    std::vector<std::size_t> pauseBefore;
    // Counts interspersed ids of spoken chunks only; synthesizeIpa compares it with what is done
    // so far to estimate how many samples are still to come.
    std::size_t spokenTokens = 0;
    std::size_t silence = 0;

    // intersperse turns n symbols into 2n+1 ids, so a size of at least 2 means at least one known
    // symbol; a chunk with none gives the single pad id.
    static bool isSpoken(const Tokens& ids) { return ids.size() >= 2; }
};

Plan planOf(const std::vector<std::string>& chunks) {
    Plan plan;
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        auto& ids = plan.tokens.emplace_back(InflectSymbols::intersperse(InflectSymbols::sequence(chunks[index])));
        // The previous chunk's ending decides, even when that chunk is skipped.
        const std::size_t pause =
            Plan::isSpoken(ids) && index > 0 ? InflectManager::pauseSamples(chunks[index - 1]) : 0;
        plan.pauseBefore.push_back(pause);
        if (Plan::isSpoken(ids)) plan.spokenTokens += ids.size();
        plan.silence += pause;
    }
    return plan;
}

}  // namespace

InflectManager::InflectManager(InflectVariant variant, std::optional<fs::path> directory, MLComputeUnits computeUnits,
                               float noiseScale, float speed)
    : logger_(LoggerCategories::textToSpeechLogger(LoggerCategories::inflectManager)),
      variant_(variant),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      noiseScale_(noiseScale),
      speed_(speed) {}

InflectManager::~InflectManager() = default;

// Initialisation errors propagate, and the unique_ptr is then destroyed before it is returned.
std::unique_ptr<InflectManager> InflectManager::downloadAndCreate(InflectVariant variant,
                                                                  std::optional<fs::path> directory,
                                                                  MLComputeUnits computeUnits) {
    auto manager = std::make_unique<InflectManager>(variant, std::move(directory), computeUnits,
                                                    InflectConstants::defaultNoiseScale,
                                                    InflectConstants::defaultSpeed);
    manager->initialize();
    return manager;
}

bool InflectManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    // Checks only the synthesizer, which load publishes before the phonemizer, so this can be true
    // while synthesizeText still throws notInitialized.
    return parts_.synthesizer != nullptr;
}

InflectManager::Components InflectManager::components() const {
    std::lock_guard lock(mutex_);
    // Returns copies of the shared pointers, so a running synthesis keeps its models alive even if
    // cleanup resets the fields.
    return parts_;
}

std::optional<std::stop_token> InflectManager::initializationToken() {
    std::lock_guard lock(mutex_);
    if (parts_.synthesizer) return std::nullopt;
    // After cleanup has requested a stop, a fresh source is made; otherwise a new initialisation
    // would start out already cancelled.
    if (initializing_.stop_requested()) initializing_ = std::stop_source();
    return initializing_.get_token();
}

void InflectManager::initialize() {
    if (const auto stop = initializationToken()) load(*stop);
}

void InflectManager::load(std::stop_token stop) {
    auto store = std::make_shared<InflectModelStore>(variant_, directory_, computeUnits_);
    // Downloads and loads outside the lock, so cleanup can take the lock and request a stop in the
    // meantime.
    store->loadIfNeeded(stop);
    auto synthesizer = std::make_shared<const InflectSynthesizer>(store, variant_);
    {
        std::lock_guard lock(mutex_);
        // Checks for cancellation under the lock before publishing, so that a cleanup that ran
        // during the load is not undone by putting parts back.
        throwIfCancelled(stop);
        parts_.store = std::move(store);
        parts_.synthesizer = std::move(synthesizer);
    }
    // The store and synthesizer are already published at this point, so IPA synthesis works while
    // the front end is still loading.
    auto phonemizer = loadFrontEnd(stop);
    std::lock_guard lock(mutex_);
    throwIfCancelled(stop);
    parts_.phonemizer = std::move(phonemizer);
}

std::shared_ptr<const StyleTTS2Phonemizer> InflectManager::loadFrontEnd(std::stop_token stop) const {
    try {
        // The shared G2P model reads its assets from the default root, whatever the models root.
        StyleTTS2ResourceDownloader::ensureG2PAssets(std::nullopt, {}, HubTask{stop});
        const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(stop);
        G2PModel::shared().ensureModelsAvailable();
        LexiconAssetCache cache;
        // The lexicon is filtered to tokens that have a model symbol.
        cache.ensureLoaded(lexiconFolder, allowedTokens());
        auto tables = cache.lexicons();
        logger_.info("Zudoror " + std::string(rawValue(variant_)) + " ready \u2014 lexicon " +
                     std::to_string(tables.word.size()) + " entries, compute " +
                     std::string(platform::ml::computeUnitsName(computeUnits_)));
        return std::make_shared<const StyleTTS2Phonemizer>(std::move(tables.word), std::move(tables.caseSensitive));
    } catch (const std::exception& error) {
        // A failure after a stop request is rethrown, so a cancellation is not mistaken for a
        // front-end fault that leaves empty tables behind.
        if (stop.stop_requested()) throw;
        const std::string text = error.what();
        logger_.warning("English frontend load failed (" + text +
                        "); text synthesis unavailable, use synthesize(ipa:). Detail: " + text);
    }
    // Reached only after a logged failure: empty word tables still allow a phonemizer to be built,
    // but text lookups find no lexicon entries.
    return std::make_shared<const StyleTTS2Phonemizer>(PhonemeTable{}, PhonemeTable{});
}

std::vector<float> InflectManager::synthesizeText(std::string_view text, std::uint64_t noiseSeed) {
    const auto phonemizer = components().phonemizer;
    if (!phonemizer) throw InflectError::notInitialized();
    std::string ipa;
    try {
        // Any phonemizer exception becomes phonemizationFailed carrying its message.
        ipa = phonemizer->phonemize(text);
    } catch (const std::exception& error) {
        throw InflectError::phonemizationFailed(error.what());
    }
    return synthesizeIpa(ipa, noiseSeed);
}

std::vector<float> InflectManager::synthesizeIpa(std::string_view ipa, std::uint64_t noiseSeed) {
    const auto synthesizer = components().synthesizer;
    if (!synthesizer) throw InflectError::notInitialized();
    // Chunks are at most maxPhonemeChunkChars characters long and are cut at the default boundary
    // punctuation.
    const auto chunks = PhonemeChunker::chunk(ipa, InflectConstants::maxPhonemeChunkChars,
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    if (chunks.empty()) throw InflectError::inputProcessingFailed("no speakable phonemes in input");
    const Plan plan = planOf(chunks);
    std::vector<float> output;
    std::size_t spokenSamples = 0;
    std::size_t tokensDone = 0;
    std::size_t silenceLeft = plan.silence;
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        const Tokens& tokens = plan.tokens[index];
        if (!Plan::isSpoken(tokens)) continue;
        // The seed wraps past the largest value.
        const auto audio = synthesizer->synthesize(tokens, noiseScale_, speed_, noiseSeed + index);
        spokenSamples += audio.size();
        tokensDone += tokens.size();
        silenceLeft -= plan.pauseBefore[index];
        // Reserves room for this pause and audio plus an estimate of the rest, based on the
        // samples per token so far and the silence still to come, to avoid repeated reallocation.
        SampleReservation::reserveAhead(
            output, plan.pauseBefore[index] + audio.size(),
            SampleReservation::expectedRemainder(spokenSamples, tokensDone, plan.spokenTokens - tokensDone,
                                                 static_cast<double>(silenceLeft)));
        // The silence is inserted before its chunk, so nothing follows the last chunk and a
        // skipped first chunk adds no leading silence.
        output.insert(output.end(), plan.pauseBefore[index], 0.0F);
        output.insert(output.end(), audio.begin(), audio.end());
    }
    // Reached when chunks exist but none contains a known symbol.
    if (output.empty()) throw InflectError::inputProcessingFailed("synthesis produced no audio");
    return output;
}

// The stop is requested and the fields cleared under the lock, but unload runs after the lock is
// released; a running synthesis holds its own copies and fails only when its next bucket load
// finds no folder.
void InflectManager::cleanup() {
    std::shared_ptr<InflectModelStore> store;
    {
        std::lock_guard lock(mutex_);
        initializing_.request_stop();
        store = std::move(parts_.store);
        parts_ = {};
    }
    if (store) store->unload();
}

std::size_t InflectManager::pauseSamples(std::string_view chunk) {
    // Trims first, so "Hello. " is judged by ".", and whitespace alone gives defaultPause.
    const auto characters = TextCharacters::characters(UnicodeText::trimWhitespaceAndNewlines(chunk));
    if (characters.empty()) return defaultPause;
    for (const auto& pause : pauses) {
        if (pause.lastCharacter == characters.back()) return pause.samples;
    }
    return defaultPause;
}

}  // namespace tessaro
