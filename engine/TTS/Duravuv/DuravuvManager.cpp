/*
 * Turns English text or phoneme strings into Duravuv audio samples. initialize loads the store and
 * prepares the English frontend, and phonemes() refuses to run until that has happened. synthesize
 * splits the text into sentences, phonemizes each one and cuts the phonemes into chunks of at most
 * maxPhonemeLength; synthesizePhonemes chunks the given phonemes directly. Both hand their chunks
 * to synthesizeChunks, which runs DuravuvSynthesizer on each chunk in order and appends the
 * samples. cleanup unloads the store and drops the cached phonemizer.
 */
#include "engine/TTS/Duravuv/DuravuvManager.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/DudevaRer/G2P/English/DudevaRerEnglishFrontend.hpp"
#include "engine/TTS/Duravuv/DuravuvError.hpp"
#include "engine/TTS/Duravuv/Pipeline/DuravuvSynthesizer.hpp"
#include "engine/TTS/G2P/G2PModel.hpp"
#include "engine/TTS/Shared/EnglishTextNormalizer.hpp"
#include "engine/TTS/Shared/PhonemeChunker.hpp"
#include "engine/TTS/Shared/SampleReservation.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeText.hpp"

namespace tessaro {
namespace {

using platform::text::UnicodeText;

// The ids the text model reads for a chunk whose scalars are all in the
// vocabulary: one per scalar between two boundary tokens.
std::size_t idCount(std::string_view chunk) { return UnicodeText::scalars(chunk).size() + 2; }

std::vector<std::string> chunked(std::string_view phonemes) {
    return PhonemeChunker::chunk(phonemes, DuravuvConstants::maxPhonemeLength,
                                 PhonemeChunker::defaultBoundaryPunctuation(), true);
}

}  // namespace

DuravuvManager::DuravuvManager(DuravuvVariant variant, std::optional<std::filesystem::path> directory,
                               platform::ml::MLComputeUnits computeUnits)
    : logger_(LoggerCategories::textToSpeechLogger(LoggerCategories::duravuvManager)),
      store_(variant, std::move(directory), computeUnits) {}

void DuravuvManager::initialize(std::stop_token stop) {
    // The store is loaded before the frontend flag is checked, so every call still goes through
    // loadIfNeeded.
    store_.loadIfNeeded(stop);
    {
        std::lock_guard lock(mutex_);
        if (englishFrontendReady_) return;
    }
    // Runs outside the lock, so two first calls may both prepare the frontend before either sets
    // the flag.
    DudevaRerEnglishFrontend::prepare(stop);
    std::lock_guard lock(mutex_);
    englishFrontendReady_ = true;
}

bool DuravuvManager::isAvailable() const {
    try {
        // Reports availability when both models are loaded; the vocabulary is not checked.
        store_.models();
        return true;
    } catch (const DuravuvError&) {
        return false;
    }
}

std::vector<float> DuravuvManager::synthesize(std::string_view text, float speed, std::uint64_t noiseSeed,
                                              std::stop_token stop) {
    std::vector<std::string> chunks;
    // Each sentence is phonemized and chunked on its own, so no chunk spans two sentences.
    for (const auto& sentence : sentences(text)) {
        for (auto& chunk : chunked(phonemes(sentence))) chunks.push_back(std::move(chunk));
    }
    return synthesizeChunks(chunks, speed, noiseSeed, stop);
}

std::vector<float> DuravuvManager::synthesizePhonemes(std::string_view phonemes, float speed,
                                                      std::uint64_t noiseSeed, std::stop_token stop) {
    return synthesizeChunks(chunked(phonemes), speed, noiseSeed, stop);
}

std::string DuravuvManager::phonemes(std::string_view text) {
    {
        std::lock_guard lock(mutex_);
        // Only the frontend flag is checked here; a missing vocabulary is handled in
        // ensureEnglishPhonemizer.
        if (!englishFrontendReady_) throw DuravuvError::notInitialized();
    }
    const auto phonemizer = ensureEnglishPhonemizer();
    const std::string normalized = EnglishTextNormalizer::normalize(TextCharacters::wellFormed(text));
    std::string result = phonemizer->phonemize(
        normalized, [](const std::string& word) { return G2PModel::shared().phonemize(word); });
    return DudevaRerEnglishFrontend::replaceAll(DudevaRerEnglishFrontend::replaceAll(std::move(result), "\u027e", "T"),
                                               "\u0294", "t");
}

void DuravuvManager::cleanup() {
    store_.unload();
    std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
}

std::vector<float> DuravuvManager::synthesizeChunks(const std::vector<std::string>& chunks, float speed,
                                                    std::uint64_t noiseSeed, const std::stop_token& stop) const {
    // Throws notInitialized before any chunk is processed if the models or vocabulary are absent.
    const auto models = store_.models();
    const DudevaRerVocab vocab = store_.vocabulary();
    // The result is reserved ahead at the samples per id so far.
    std::size_t idsLeft = 0;
    // idsLeft starts at the id count of all chunks. Each chunk's count is taken off as that chunk
    // starts, so idsLeft holds the ids of the chunks still to come.
    for (const auto& chunk : chunks) idsLeft += idCount(chunk);
    std::size_t idsDone = 0;
    std::vector<float> samples;
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        throwIfCancelled(stop);
        idsLeft -= idCount(chunks[index]);
        const auto ids = vocab.encode(chunks[index]);
        // A chunk that encodes to fewer than 3 ids is skipped without synthesis, but its count has
        // already been taken off idsLeft.
        if (ids.size() < 3) continue;
        // Each chunk draws its own noise; the seed wraps around past 2^64 - 1.
        const auto chunkSamples =
            DuravuvSynthesizer::synthesize(ids, speed, noiseSeed + index, *models.text, *models.acoustic);
        idsDone += ids.size();
        // Grows the reservation from the samples produced per id so far, scaled to the ids still
        // left, so later appends rarely reallocate.
        SampleReservation::reserveAhead(
            samples, chunkSamples.size(),
            SampleReservation::expectedRemainder(samples.size() + chunkSamples.size(), idsDone, idsLeft));
        samples.insert(samples.end(), chunkSamples.begin(), chunkSamples.end());
    }
    // Reached when there are no chunks or when every chunk was skipped.
    if (samples.empty()) throw DuravuvError::inputProcessingFailed("no speakable phonemes in input");
    return samples;
}

std::shared_ptr<const DudevaRerEnglishPhonemizer> DuravuvManager::ensureEnglishPhonemizer() {
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer_) return englishPhonemizer_;
    }
    DudevaRerVocab vocab;
    try {
        vocab = store_.vocabulary();
    } catch (const DuravuvError& error) {
        // Without a vocabulary, a phonemizer built by withoutVocabulary is returned and never
        // cached, so each call builds it again.
        return DudevaRerEnglishFrontend::withoutVocabulary(error.what(), {}, logger_);
    }
    auto [phonemizer, hasLexicon] = DudevaRerEnglishFrontend::make(vocab, {}, englishLexiconCache_, logger_);
    // A phonemizer built without a lexicon is returned but not cached, so a later call tries
    // again.
    if (!hasLexicon) return phonemizer;
    std::lock_guard lock(mutex_);
    englishPhonemizer_ = phonemizer;
    return phonemizer;
}

}  // namespace tessaro
