/*
 * Drives one language variant from text to audio. resolveFrontend turns text into normalized text
 * and phonemes by variant, and synthesizeDetailed cuts the phonemes into chunks. runChain encodes
 * each chunk with the store's vocabulary, slices the voice pack by phoneme length and runs either
 * the v3 path or the legacy synthesizer. When there are several chunks, they share a
 * DudevaRerChunkJoiner as the sample sink, so their audio lands in one buffer. The store owns
 * models, lexicons and voices, and the English phonemizer is built lazily and cached only once it
 * has a lexicon.
 */
#include "engine/TTS/DudevaRer/DudevaRerManager.hpp"

#include "engine/Shared/AudioWAV.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/DudevaRer/Assets/DudevaRerResourceDownloader.hpp"
#include "engine/TTS/DudevaRer/DudevaRerChunkJoiner.hpp"
#include "engine/TTS/DudevaRer/DudevaRerConstants.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/G2P/English/DudevaRerEnglishFrontend.hpp"
#include "engine/TTS/DudevaRer/G2P/French/FrenchG2P.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseCutletNormalization.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseG2P.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "engine/TTS/DudevaRer/G2P/RomanceNumberNormalizer.hpp"
#include "engine/TTS/DudevaRer/G2P/Spanish/SpanishG2P.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerModelStore.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerSynthesizer.hpp"
#include "engine/TTS/G2P/G2PModel.hpp"
#include "engine/TTS/Shared/EnglishTextNormalizer.hpp"
#include "engine/TTS/Shared/PhonemeChunker.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>

namespace tessaro {
namespace {

using platform::text::UnicodeScalar;
using platform::text::UnicodeText;

// Every scalar in the ranges of ASCII letters, punctuation, Latin and IPA
// letters, combining marks, Greek, phonetic extensions and general
// punctuation: text that already is phonemes. Digits are not among them.
bool looksLikePrecomputedJapaneseIPA(std::string_view text) {
    // Digits 0x30–0x39 fall outside every range, so "ko1" is not treated as phonemes. Kana such as
    // U+3053 also fails.
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x20, 0x2F},     {0x3A, 0x40},     {0x41, 0x5A},     {0x61, 0x7A},     {0x5B, 0x60},     {0x7B, 0x7E},
        {0xAB, 0xAB},     {0xBB, 0xBB},     {0xC0, 0x2FF},    {0x300, 0x3FF},   {0x1D00, 0x1DBF}, {0x2010, 0x2027},
        {0x2039, 0x203A}};
    const auto inRanges = [](char32_t scalar) {
        return std::any_of(std::begin(ranges), std::end(ranges),
                           [scalar](const auto& range) { return scalar >= range.first && scalar <= range.second; });
    };
    const auto scalars = UnicodeText::scalars(text);
    // all_of is true for empty input, which is why resolveJapanese checks for empty text first.
    return std::all_of(scalars.begin(), scalars.end(), inRanges);
}

// The phonemes when one of their characters is a letter.
std::string nonEmpty(std::string phonemes, std::string_view text) {
    const auto scalars = UnicodeText::scalars(phonemes);
    // Output made only of punctuation or spaces counts as empty. For example, "..." from a G2P
    // throws inputProcessingFailed.
    if (std::none_of(scalars.begin(), scalars.end(), UnicodeScalar::isLetter)) {
        throw DudevaRerError(DudevaRerError::Case::inputProcessingFailed,
                             "G2P produced no phonemes for '" + std::string(text) + "'.");
    }
    return phonemes;
}

std::vector<std::string> chunked(std::string_view phonemes) {
    // Splits at no more than 510 scalars per chunk, preferring the default boundary punctuation.
    return PhonemeChunker::chunk(phonemes, DudevaRerConstants::maxPhonemeLength,
                                 PhonemeChunker::defaultBoundaryPunctuation(), true);
}

}  // namespace

DudevaRerManager::DudevaRerManager(DudevaRerVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<std::filesystem::path> directory, DudevaRerComputeUnits computeUnits,
                                   std::shared_ptr<DudevaRerModelStore> modelStore, DudevaRerVersion version)
    : logger_(std::string(LoggerCategories::dudevaRerManager)),
      store_(modelStore ? std::move(modelStore)
                        : std::make_shared<DudevaRerModelStore>(std::move(directory), computeUnits, variant, version)),
      variant_(variant),
      defaultVoice_(defaultVoice ? std::move(*defaultVoice) : std::string(tessaro::defaultVoice(variant))) {}

DudevaRerManager::~DudevaRerManager() = default;

void DudevaRerManager::initialize(const std::optional<std::set<std::string>>& preloadVoices, std::stop_token stop) {
    // The known fault of one release of the other platform does not occur here.
    store_->loadIfNeeded();
    // Warms only what the variant needs up front, so the first synthesis does not pay for it.
    switch (variant_) {
        case DudevaRerVariant::english: prepareEnglishFrontend(stop); break;
        case DudevaRerVariant::spanish: store_->spanishLexicon(stop); break;
        case DudevaRerVariant::french:
            store_->frenchG2PPipeline(stop);
            DudevaRerResourceDownloader::ensureMultilingualG2PAssets(std::nullopt, {}, stop);
            break;
        case DudevaRerVariant::mandarin:
        case DudevaRerVariant::japanese: break;  // their pipelines load on first use
    }
    if (!preloadVoices) return;
    // A std::set iterates in sorted order. An exception from any voice propagates, and voices
    // loaded before it stay in the store.
    for (const auto& voice : *preloadVoices) store_->voicePack(voice, stop);
}

bool DudevaRerManager::isAvailable() const { return store_->isLoaded(); }

void DudevaRerManager::setDefaultVoice(std::string voice) {
    const std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

void DudevaRerManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    store_->setMandarinCustomLexicon(std::move(lexicon));
}

void DudevaRerManager::setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon) {
    const std::lock_guard lock(mutex_);
    englishCustomLexicon_ = std::move(lexicon);
    // Dropping the cached phonemizer makes the next ensureEnglishPhonemizer rebuild it with the
    // new overrides.
    englishPhonemizer_.reset();
}

std::string DudevaRerManager::englishPhonemes(std::string_view text, std::stop_token stop) {
    prepareEnglishFrontend(stop);
    // Ignores variant_, so a non-English manager can still produce English phonemes.
    return phonemizeEnglish(EnglishTextNormalizer::normalize(TextCharacters::wellFormed(text)));
}

void DudevaRerManager::prepareEnglishFrontend(std::stop_token stop) {
    {
        const std::lock_guard lock(mutex_);
        // The flag is read under the lock, but prepare runs unlocked, so two threads can both run
        // it. The flag is set only after prepare returns, so a throw leaves it false and a later
        // call retries.
        if (englishFrontendReady_) return;
    }
    // The front end's assets always go to the default synthesis cache.
    DudevaRerEnglishFrontend::prepare(stop);
    const std::lock_guard lock(mutex_);
    englishFrontendReady_ = true;
}

void DudevaRerManager::cleanup() {
    // Releases the store first and then the cached phonemizer. englishFrontendReady_ stays set.
    store_->cleanup();
    const std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
}

std::vector<std::uint8_t> DudevaRerManager::synthesize(std::string_view text, const std::optional<std::string>& voice,
                                                       float speed, std::stop_token stop) {
    return wav(synthesizeDetailed(text, voice, speed, stop));
}

DudevaRerSynthesisResult DudevaRerManager::synthesizeDetailed(std::string_view text,
                                                              const std::optional<std::string>& voice, float speed,
                                                              std::stop_token stop) {
    auto frontend = resolveFrontend(text, stop);
    const auto chunks = chunked(frontend.phonemes);
    // Covers zero or one chunk; both take a single chain run without the joiner.
    if (chunks.size() < 2) {
        throwIfCancelled(stop);
        // The whole string, blanks and all, unless only the chunk the chunker trimmed fits a chain run.
        const bool onlyChunkFits = chunks.size() == 1 && DudevaRerVocab::phonemeLength(frontend.phonemes) >
                                                             static_cast<std::size_t>(DudevaRerConstants::maxPhonemeLength);
        // With 600 scalars that the chunker trimmed into one 505-scalar chunk, the chunk runs.
        // With 300 scalars, or with no chunks at all, the full string runs.
        return runChain(onlyChunkFits ? chunks.front() : frontend.phonemes, frontend.normalizedText, voice, speed, stop);
    }
    auto joined = synthesizeChunks(chunks, voice, speed, stop);
    // The joined result carries the whole text's normalized text and phonemes, not those of any
    // single chunk.
    joined.normalizedText = std::move(frontend.normalizedText);
    joined.phonemes = std::move(frontend.phonemes);
    return joined;
}

DudevaRerSynthesisResult DudevaRerManager::synthesizeChunks(const std::vector<std::string>& chunks,
                                                            const std::optional<std::string>& voice, float speed,
                                                            std::stop_token stop) {
    std::size_t scalars = 0;
    // The total is summed first so the joiner knows from the start how many scalars remain.
    for (const auto& chunk : chunks) scalars += DudevaRerVocab::phonemeLength(chunk);
    DudevaRerChunkJoiner joiner(scalars);
    std::vector<DudevaRerSynthesisResult> results;
    results.reserve(chunks.size());
    for (const auto& chunk : chunks) {
        throwIfCancelled(stop);
        joiner.beginChunk(DudevaRerVocab::phonemeLength(chunk));
        // Each chunk writes its samples through the joiner and gets no normalized text of its own.
        results.push_back(runChain(chunk, std::nullopt, voice, speed, stop, &joiner));
    }
    auto joined = DudevaRerSynthesisResult::concatenating(results);
    // The samples are replaced by the joiner's buffer, which holds the audio the chain wrote
    // through the sink.
    joined.samples = joiner.take();
    return joined;
}

std::string DudevaRerManager::phonemes(std::string_view text, std::stop_token stop) {
    return resolveFrontend(text, stop).phonemes;
}

DudevaRerManager::Frontend DudevaRerManager::resolveFrontend(std::string_view input, std::stop_token stop) {
    // Input that is not well-formed UTF-8 is repaired before any front end sees it.
    const std::string text = TextCharacters::wellFormed(input);
    switch (variant_) {
        case DudevaRerVariant::english: {
            auto normalized = EnglishTextNormalizer::normalize(text);
            auto phonemes = phonemizeEnglish(normalized);
            return {std::move(normalized), std::move(phonemes)};
        }
        case DudevaRerVariant::mandarin: return resolveMandarin(text, stop);
        case DudevaRerVariant::japanese: return resolveJapanese(text, stop);
        case DudevaRerVariant::spanish: {
            auto normalized = RomanceNumberNormalizer::normalize(text, RomanceNumberNormalizer::Language::spanish);
            // The Spanish lexicon is fetched from the store on each call, which may load it the
            // first time.
            auto phonemes = nonEmpty(SpanishG2P::phonemize(normalized, store_->spanishLexicon(stop)), text);
            return {std::move(normalized), std::move(phonemes)};
        }
        case DudevaRerVariant::french: {
            auto normalized = RomanceNumberNormalizer::normalize(text, RomanceNumberNormalizer::Language::french);
            auto phonemes = nonEmpty(store_->frenchG2PPipeline(stop)->phonemize(normalized), text);
            return {std::move(normalized), std::move(phonemes)};
        }
    }
    // Reached only for a variant value outside the switch. The text passes through unchanged as
    // phonemes, with no normalized text.
    return {std::nullopt, text};
}

DudevaRerManager::Frontend DudevaRerManager::resolveMandarin(const std::string& text, std::stop_token stop) {
    // The store is loaded before the Mandarin pipeline is requested from it.
    store_->loadIfNeeded();
    // Number normalization runs only on text that does not already look like Hanzi. The check then
    // repeats on the result, so only text that contains ideographs after normalization goes to
    // G2P.
    auto kept = MandarinG2P::looksLikeHanzi(text) ? text : MandarinNumberNormalizer::normalize(text);
    // Pinyin, bopomofo and other text without ideographs already is phonemes.
    if (!MandarinG2P::looksLikeHanzi(kept)) return {std::nullopt, std::move(kept)};
    auto phonemes = store_->mandarinG2PPipeline(stop).phonemize(kept);
    return {std::move(kept), std::move(phonemes)};
}

DudevaRerManager::Frontend DudevaRerManager::resolveJapanese(const std::string& text, std::stop_token stop) {
    // Empty text skips the IPA check, because all_of would accept it, and goes to the Japanese
    // G2P.
    if (!text.empty() && looksLikePrecomputedJapaneseIPA(text)) return {std::nullopt, text};
    // The folded text, not the raw input, is reported as the normalized text.
    auto folded = JapaneseCutlet::foldingHalfWidthForms(text);
    auto phonemes = store_->japaneseG2PPipeline(stop)->phonemize(folded);
    return {std::move(folded), std::move(phonemes)};
}

std::vector<std::uint8_t> DudevaRerManager::synthesizeFromPhonemes(std::string_view phonemes,
                                                                   const std::optional<std::string>& voice,
                                                                   float speed, std::stop_token stop) {
    return wav(synthesizeFromPhonemesDetailed(phonemes, voice, speed, stop));
}

DudevaRerSynthesisResult DudevaRerManager::synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                                          const std::optional<std::string>& voice,
                                                                          float speed, std::stop_token stop) {
    throwIfCancelled(stop);
    // Phonemes are only repaired as UTF-8, with no chunking, so more than 510 scalars makes encode
    // throw.
    return runChain(TextCharacters::wellFormed(phonemes), std::nullopt, voice, speed, stop);
}

DudevaRerSynthesisResult DudevaRerManager::runChain(const std::string& phonemes,
                                                    const std::optional<std::string>& normalizedText,
                                                    const std::optional<std::string>& voice, float speed,
                                                    std::stop_token stop, DudevaRerSampleSink* sink) {
    store_->loadIfNeeded();
    const DudevaRerVocab vocab = store_->vocabulary();
    std::string voiceName;
    // An explicit voice wins. The default is copied under the lock because setDefaultVoice can
    // change it from another thread.
    if (voice) {
        voiceName = *voice;
    } else {
        const std::lock_guard lock(mutex_);
        voiceName = defaultVoice_;
    }
    const DudevaRerVoicePack pack = store_->voicePack(voiceName, stop);
    const auto inputIds = vocab.encode(phonemes);
    // The style is sliced by the scalar count before encode drops unknown scalars, so a phoneme
    // missing from the vocabulary still counts toward the length.
    const auto style = pack.slice(static_cast<long long>(DudevaRerVocab::phonemeLength(phonemes)));
    // The store's version chooses between its own v3 path and the legacy synthesizer; both get the
    // same ids, style and sink.
    auto result = store_->version() == DudevaRerVersion::v3
                      ? store_->synthesizeV3(inputIds, style.styleS, style.styleTimbre, speed, stop, sink)
                      : DudevaRerSynthesizer::synthesize(inputIds, style.styleS, style.styleTimbre, speed, *store_,
                                                         stop, sink);
    result.normalizedText = normalizedText;
    result.phonemes = phonemes;
    return result;
}

std::shared_ptr<const DudevaRerEnglishPhonemizer> DudevaRerManager::ensureEnglishPhonemizer() {
    std::unordered_map<std::string, std::string> customLexicon;
    {
        const std::lock_guard lock(mutex_);
        if (englishPhonemizer_) return englishPhonemizer_;
        // The overrides are copied under the lock so the phonemizer can be built without holding
        // it.
        customLexicon = englishCustomLexicon_;
    }
    DudevaRerVocab vocab;
    // If the vocabulary fails to load, the call falls back to a phonemizer without one. That
    // phonemizer is not cached, so the next call tries the vocabulary again.
    try {
        store_->loadIfNeeded();
        vocab = store_->vocabulary();
    } catch (const std::exception& error) {
        return DudevaRerEnglishFrontend::withoutVocabulary(error.what(), std::move(customLexicon), logger_);
    }
    auto [phonemizer, hasLexicon] =
        DudevaRerEnglishFrontend::make(vocab, std::move(customLexicon), englishLexiconCache_, logger_);
    // A phonemizer without a lexicon is returned but not stored, so every call rebuilds until a
    // lexicon is available.
    if (!hasLexicon) return phonemizer;
    // Two threads can both build a phonemizer; the last one stored wins, and each caller uses the
    // one it built.
    const std::lock_guard lock(mutex_);
    englishPhonemizer_ = phonemizer;
    return phonemizer;
}

std::string DudevaRerManager::phonemizeEnglish(const std::string& normalized) {
    const auto phonemizer = ensureEnglishPhonemizer();
    auto result = phonemizer->phonemize(normalized,
                                        [](const std::string& word) { return G2PModel::shared().phonemize(word); });
    // Every U+027E (ɾ) in the output is replaced by the letter T.
    return DudevaRerEnglishFrontend::replaceAll(std::move(result), "\u027e", "T");
}

std::vector<std::uint8_t> DudevaRerManager::wav(const DudevaRerSynthesisResult& result) {
    try {
        // Any exception from the WAV writer is rethrown as a DudevaRerError carrying the writer's
        // message.
        return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), false);
    } catch (const std::exception& error) {
        throw DudevaRerError(DudevaRerError::Case::audioConversionFailed, error.what());
    }
}

}  // namespace tessaro
