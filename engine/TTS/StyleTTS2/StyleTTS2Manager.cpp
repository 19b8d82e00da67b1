/*
 * Runs the StyleTTS2 engine: loading the models, turning text into IPA and tokens, and turning
 * tokens plus a reference recording into samples. load builds the model store, phonemizer, mel
 * extractor and synthesizer outside the mutex, then publishes them together into parts_. Each
 * synthesis copies parts_ through components() and works on those copies. synthesizeText splits
 * long IPA into chunks and joins their audio, all sharing one reference mel. Syntheses hold inUse_
 * shared; cleanup stops any load through initializing_, then takes inUse_ exclusively before
 * unloading.
 */
#include "engine/TTS/StyleTTS2/StyleTTS2Manager.hpp"

#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/G2P/G2PModel.hpp"
#include "engine/TTS/Shared/LexiconAssetCache.hpp"
#include "engine/TTS/Shared/PhonemeChunker.hpp"
#include "engine/TTS/Shared/SampleReservation.hpp"
#include "engine/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "engine/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Error.hpp"

#include <algorithm>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
namespace Constants = StyleTTS2Constants;

std::unordered_set<std::string> allowedTokens() {
    std::unordered_set<std::string> tokens;
    // Every symbol of the tokenizer's dictionary, given to the lexicon cache as its allowed token
    // set.
    for (const auto& [symbol, id] : StyleTTS2TextCleaner::dictionary()) tokens.insert(symbol);
    return tokens;
}

template <typename T>
T& present(const std::shared_ptr<T>& component) {
    // An empty component means initialize has not finished, or cleanup has run, so the caller gets
    // notInitialized instead of a null dereference.
    if (!component) throw StyleTTS2Error::notInitialized();
    return *component;
}

std::vector<float> loadReferenceAudio(const fs::path& url) {
    try {
        // Resamples to the engine's 24000 Hz. Any std::exception from reading or converting
        // becomes unsupportedReferenceAudio, keeping the original message.
        return AudioConverter(static_cast<double>(Constants::sampleRate)).resampleAudioFile(url);
    } catch (const std::exception& error) {
        throw StyleTTS2Error::unsupportedReferenceAudio(error.what());
    }
}

}  // namespace

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : logger_(std::string(LoggerCategories::styleTTS2Manager)), directory_(std::move(directory)),
      computeUnits_(computeUnits) {}

StyleTTS2Manager::~StyleTTS2Manager() = default;

std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                      MLComputeUnits computeUnits) {
    auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
    // If initialize throws, the exception passes out and the unique_ptr destroys the half-made
    // manager.
    manager->initialize();
    return manager;
}

bool StyleTTS2Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    // The synthesizer is only set when load publishes all four components at once, so this is true
    // only after a full load.
    return parts_.synthesizer != nullptr;
}

StyleTTS2Manager::Components StyleTTS2Manager::components() const {
    std::lock_guard lock(mutex_);
    // A copy of the shared pointers keeps the components alive for the caller after the mutex is
    // released, even if cleanup then clears parts_.
    return parts_;
}

std::optional<std::stop_token> StyleTTS2Manager::initializationToken() {
    std::lock_guard lock(mutex_);
    if (parts_.synthesizer) return std::nullopt;
    // cleanup leaves the source stopped, so a later initialize gets a fresh one and can load
    // again. Until then, callers share one source, and a single cleanup stops them all.
    if (initializing_.stop_requested()) initializing_ = std::stop_source();
    return initializing_.get_token();
}

void StyleTTS2Manager::initialize() {
    if (const auto stop = initializationToken()) load(*stop);
}

void StyleTTS2Manager::load(std::stop_token stop) {
    logger_.info("StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. "
                 "Pass IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
    auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
    // The slow download and model load run without mutex_, so isAvailable and the synthesis paths
    // never wait on it.
    store->loadIfNeeded(stop);
    {
        std::lock_guard lock(mutex_);
        // cleanup requests the stop under this same mutex. Either the stop lands first and this
        // throws, or the store is published first and cleanup later finds it in parts_ and unloads
        // it.
        throwIfCancelled(stop);
        parts_.store = store;
    }
    // The shared G2P model reads its assets from the default root, whatever the models root.
    StyleTTS2ResourceDownloader::ensureG2PAssets(std::nullopt, {}, HubTask{stop});
    const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(stop);
    throwIfCancelled(stop);
    G2PModel::shared().ensureModelsAvailable();
    auto phonemizer = makePhonemizer(lexiconFolder);
    // Mel settings from the constants: a 2048-point FFT, a 1200-sample window, a hop of 300, 80
    // mels and filters at 16000 Hz, with the log normalised by mean -4 and std 4 and floored by
    // 1e-5.
    auto melExtractor = std::make_shared<const StyleTTS2MelExtractor>(
        Constants::melNFFT, Constants::melWinLength, Constants::melHopLength, Constants::melNMels,
        Constants::melFilterSampleRate, Constants::melLogMean, Constants::melLogStd, Constants::melLogEpsilon);
    auto synthesizer = std::make_shared<StyleTTS2Synthesizer>(store);
    {
        std::lock_guard lock(mutex_);
        throwIfCancelled(stop);
        // Publishing all four together after a final cancellation check means no caller sees a
        // partly built set.
        parts_ = {store, std::move(phonemizer), std::move(melExtractor), std::move(synthesizer)};
    }
    logger_.info("StyleTTS2 ready (compute units: " + std::string(platform::ml::computeUnitsName(computeUnits_)) + ")");
}

std::shared_ptr<const StyleTTS2Phonemizer> StyleTTS2Manager::makePhonemizer(const fs::path& lexiconFolder) const {
    // A lexicon failure does not fail initialisation: it is logged, and the phonemizer gets empty
    // tables instead.
    try {
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFolder, allowedTokens());
        auto tables = cache.lexicons();
        logger_.info("Loaded Misaki lexicon cache: " + std::to_string(tables.word.size()) + " lower entries, " +
                     std::to_string(tables.caseSensitive.size()) + " case-sensitive entries");
        return std::make_shared<const StyleTTS2Phonemizer>(std::move(tables.word), std::move(tables.caseSensitive));
    } catch (const std::exception& error) {
        logger_.warning(std::string("Lexicon cache load failed (") + error.what() +
                        "); falling back to G2P-only path");
    }
    // Reached only after the catch, so the phonemizer works on G2P alone.
    return std::make_shared<const StyleTTS2Phonemizer>(PhonemeTable{}, PhonemeTable{});
}

StyleTTS2Manager::ReferenceMel StyleTTS2Manager::referenceMelOf(const StyleTTS2MelExtractor& extractor,
                                                                const fs::path& url) {
    auto mel = extractor.compute(loadReferenceAudio(url));
    // A reference with no frames is rejected here, before the synthesizer receives an empty mel.
    if (mel.frames <= 0) {
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + url.filename().string() +
                                                        " yielded 0 mel frames");
    }
    return mel;
}

std::vector<float> StyleTTS2Manager::synthesizeText(std::string_view text, const fs::path& referenceAudio, float alpha,
                                                    float beta, std::uint64_t noiseSeed) {
    // Many syntheses can hold this together; cleanup's exclusive lock waits until all of them
    // finish.
    std::shared_lock use(inUse_);
    const auto parts = components();
    const std::string ipa = present(parts.phonemizer).phonemize(text);
    // The chunk limit is 255, the largest bucket of 256 less the place taken by the pad id.
    const auto chunks = PhonemeChunker::chunk(ipa, Constants::maxPhonemeChunkChars,
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    // With zero or one chunk, the whole IPA string is encoded in one pass, and the mel is computed
    // inside synthesizeWhole.
    if (chunks.size() < 2) {
        return synthesizeWhole(parts, StyleTTS2TextCleaner::encode(ipa, true), referenceAudio, alpha, beta, noiseSeed);
    }
    // The reference mel is computed once and reused for every chunk.
    const auto mel = referenceMelOf(present(parts.melExtractor), referenceAudio);
    std::vector<std::vector<std::int32_t>> chunkTokens;
    std::size_t totalTokens = 0;
    for (const auto& chunk : chunks) {
        // All chunks are encoded up front so that the total token count is known for sizing the
        // output.
        totalTokens += chunkTokens.emplace_back(StyleTTS2TextCleaner::encode(chunk, true)).size();
    }
    std::vector<float> samples;
    std::size_t tokensDone = 0;
    for (const auto& tokens : chunkTokens) {
        // Each chunk gets the same reference, alpha, beta and noise seed.
        const auto chunkSamples =
            present(parts.synthesizer).synthesize(tokens, mel.mel, mel.frames, alpha, beta, noiseSeed);
        tokensDone += tokens.size();
        // Passes the sample total including this chunk, the tokens done and the tokens left. For
        // example, a first chunk of 120 tokens giving 36000 samples, out of 300 tokens in all,
        // passes (36000, 120, 180).
        SampleReservation::reserveAhead(samples, chunkSamples.size(),
                                        SampleReservation::expectedRemainder(samples.size() + chunkSamples.size(),
                                                                             tokensDone, totalTokens - tokensDone));
        samples.insert(samples.end(), chunkSamples.begin(), chunkSamples.end());
    }
    return samples;
}

std::vector<float> StyleTTS2Manager::synthesizeIpa(std::string_view ipa, const fs::path& referenceAudio, float alpha,
                                                   float beta, std::uint64_t noiseSeed) {
    std::shared_lock use(inUse_);
    // The IPA is encoded whole without chunking; characters missing from the symbol table are
    // dropped.
    return synthesizeWhole(components(), StyleTTS2TextCleaner::encode(ipa, true), referenceAudio, alpha, beta,
                           noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                const fs::path& referenceAudio, float alpha, float beta,
                                                std::uint64_t noiseSeed) {
    std::shared_lock use(inUse_);
    // The token ids are used exactly as given, with no pad added here.
    return synthesizeWhole(components(), tokenIds, referenceAudio, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesizeWhole(const Components& parts, const std::vector<std::int32_t>& tokenIds,
                                                     const fs::path& referenceAudio, float alpha, float beta,
                                                     std::uint64_t noiseSeed) {
    // Both components are checked before any reference audio is read.
    const auto& melExtractor = present(parts.melExtractor);
    auto& synthesizer = present(parts.synthesizer);
    const auto mel = referenceMelOf(melExtractor, referenceAudio);
    return synthesizer.synthesize(tokenIds, mel.mel, mel.frames, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                const std::vector<float>& referenceMel, int referenceMelFrames,
                                                float alpha, float beta, std::uint64_t noiseSeed) {
    std::shared_lock use(inUse_);
    const auto parts = components();
    // Skips audio loading and mel extraction by taking a precomputed mel and its frame count, such
    // as one returned by referenceMel.
    return present(parts.synthesizer).synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed);
}

StyleTTS2Manager::ReferenceMel StyleTTS2Manager::referenceMel(const fs::path& referenceAudio) const {
    const auto parts = components();
    // Unlike referenceMelOf, this takes no inUse_ lock and returns a result with zero frames as it
    // is.
    return present(parts.melExtractor).compute(loadReferenceAudio(referenceAudio));
}

void StyleTTS2Manager::cleanup() {
    {
        std::lock_guard lock(mutex_);
        // Stopping under the mutex makes any load in progress throw at its next check, and keeps
        // it from publishing components after this point.
        initializing_.request_stop();
    }
    // Waits for running syntheses and blocks new ones. inUse_ is taken before mutex_, the same
    // order the synthesis paths use when they call components().
    std::unique_lock exclusive(inUse_);
    std::lock_guard lock(mutex_);
    if (parts_.store) parts_.store->unload();
    // Clearing every component makes isAvailable false and makes later syntheses throw
    // notInitialized until initialize runs again.
    parts_ = {};
}

}  // namespace tessaro
