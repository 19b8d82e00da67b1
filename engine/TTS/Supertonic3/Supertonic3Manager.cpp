/*
 * Turns text into speech samples for the Supertonic-3 engine. initialize builds a model store and
 * a synthesizer without holding the lock, then publishes them under mutex_. synthesize takes a
 * snapshot of both through ready() and runs unlocked. Text is split by the chunker at a
 * language-dependent limit, and appendFitted halves any chunk whose preprocessed form overflows
 * the fixed text row. Chunks are inferred in order and joined with zero-filled gaps. cleanup stops
 * pending initialize calls through their stop sources, drops the published pointers and unloads
 * the store outside the lock.
 */
#include "engine/TTS/Supertonic3/Supertonic3Manager.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/Shared/SampleReservation.hpp"
#include "engine/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeIndexer.hpp"
#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "engine/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::text::UnicodeText;

// The width of the text row in Unicode scalars; each preprocessed chunk must fit it, and the recut
// warning reports it.
constexpr auto rowLength = static_cast<std::size_t>(Supertonic3Constants::textTFixed);
// A silence whose sample count reaches this no longer fits 64 bits.
constexpr float silenceLimit = 0x1.0p63f;

// Converts seconds to samples in float arithmetic, truncating. For example, a rate of 24000 and
// 0.3 s gives 7200 samples.
std::int64_t silenceSamples(std::int64_t sampleRate, float silenceDuration) {
    const float samples = static_cast<float>(sampleRate) * silenceDuration;
    // Writing the test as !(x < limit) also rejects an infinite or NaN product. Keeping the
    // magnitude below 2^63 keeps the cast to int64 defined.
    if (!std::isfinite(silenceDuration) || silenceDuration < 0 || !(std::fabs(samples) < silenceLimit)) {
        throw std::invalid_argument("Supertonic3 silenceDuration must be a finite, non-negative number of seconds "
                                    "whose sample count fits 64 bits");
    }
    // The duration is already non-negative, so only a negative rate can make the product negative;
    // max turns that into no silence.
    return std::max<std::int64_t>(static_cast<std::int64_t>(samples), 0);
}

// Counts grapheme clusters. The boundary list holds one more offset than there are clusters, which
// characterRuns also relies on.
std::size_t characterCount(std::string_view text) { return UnicodeText::graphemeBoundaries(text).size() - 1; }

// Runs of `limit` Characters.
std::vector<std::string> characterRuns(std::string_view text, std::size_t limit) {
    const auto bounds = UnicodeText::graphemeBoundaries(text);
    std::vector<std::string> runs;
    // Steps through boundary indices in strides of limit. For example, 5 Characters with a limit
    // of 2 give the runs [0,2), [2,4) and [4,5).
    for (std::size_t start = 0; start + 1 < bounds.size(); start += limit) {
        const std::size_t end = std::min(start + limit, bounds.size() - 1);
        runs.emplace_back(text.substr(bounds[start], bounds[end] - bounds[start]));
    }
    return runs;
}

// Measures a piece as the model sees it: its preprocessed form for the language, counted in
// Unicode scalars rather than bytes or Characters.
std::size_t processedScalarCount(const std::string& piece, const std::string& language) {
    return UnicodeText::scalars(Supertonic3UnicodeProcessor::preprocess(piece, language)).size();
}

bool fitsRow(const std::string& chunk, const std::string& language) {
    return processedScalarCount(chunk, language) <= rowLength;
}

// A piece is silent when its preprocessed form equals that of empty text.
bool speaksNothing(const std::string& piece, const std::string& language) {
    return Supertonic3UnicodeProcessor::preprocess(piece, language) ==
           Supertonic3UnicodeProcessor::preprocess("", language);
}

// The chunk, or its pieces cut at half the limit each time (between Characters
// for a single word) until each fits the text row; a single Character stays whole.
void appendFitted(const std::string& chunk, const std::string& language, std::size_t limit,
                  std::vector<std::string>& pieces) {
    // Recursion stops when the chunk fits or when the limit reaches 1, so a single Character that
    // still overflows is passed on whole.
    if (limit <= 1 || fitsRow(chunk, language)) {
        pieces.push_back(chunk);
        return;
    }
    // Integer halving at each level. For example, a limit of 120 goes 60, 30, 15, 7, 3, 1, so the
    // recursion depth is about log2 of the starting limit.
    const std::size_t half = limit / 2;
    for (const auto& piece : Supertonic3TextChunker::chunk(chunk, static_cast<std::int64_t>(half))) {
        // The chunker keeps a word longer than the limit whole.
        const auto parts = characterCount(piece) > half ? characterRuns(piece, half) : std::vector{piece};
        for (const auto& part : parts) {
            // Silent parts are dropped here and never reach inference, so a split can yield fewer
            // pieces than parts.
            if (!speaksNothing(part, language)) appendFitted(part, language, half, pieces);
        }
    }
}

}  // namespace

Supertonic3Manager::Supertonic3Manager(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator,
                                       Supertonic3LatentSampler::RandomSource rng)
    : logger_(std::string(LoggerCategories::supertonic3Manager)), directory_(std::move(directory)),
      computeUnits_(computeUnits), vectorEstimatorOption_(vectorEstimator), rng_(std::move(rng)) {}

Supertonic3Manager::~Supertonic3Manager() = default;

std::unique_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                          MLComputeUnits computeUnits,
                                                                          Supertonic3VectorEstimator vectorEstimator,
                                                                          Supertonic3LatentSampler::RandomSource rng) {
    // The manager is not shared yet while initialize runs; if initialize throws, the unique_ptr
    // frees the manager before the error reaches the caller.
    auto manager =
        std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator, std::move(rng));
    manager->initialize();
    return manager;
}

void Supertonic3Manager::initialize(std::stop_token stop) {
    std::stop_source source;
    {
        std::lock_guard lock(mutex_);
        // A ready manager returns at once. The stop source is registered under the lock, so any
        // cleanup from here on reaches this load.
        if (synthesizer_) return;
        pendingLoads_.push_back(source);
    }
    // Removes this call's source from pendingLoads_ on every exit, normal or thrown. stop_source
    // equality compares the shared stop state, so only this entry goes.
    struct Unregister {
        Supertonic3Manager& manager;
        const std::stop_source& source;
        ~Unregister() {
            std::lock_guard lock(manager.mutex_);
            std::erase(manager.pendingLoads_, source);
        }
    } unregister{*this, source};
    // Feeds the caller's stop into the local source, so the load watches one token that either the
    // caller or cleanup can trigger. forward is destroyed before unregister and source because it
    // is declared after them.
    const std::stop_callback forward(stop, [&source] { source.request_stop(); });

    // The download and model load run with the mutex released, so cleanup and isAvailable are not
    // blocked meanwhile.
    auto store = loadedStore(source.get_token());
    const fs::path indexerFile = store->unicodeIndexerURL();
    std::vector<std::int64_t> indexer;
    try {
        // Any indexer read error becomes unicodeIndexerLoadFailed carrying its text; errors from
        // the store above pass through unchanged.
        indexer = Supertonic3UnicodeIndexer::read(indexerFile);
    } catch (const std::exception& error) {
        throw Supertonic3Error::unicodeIndexerLoadFailed(error.what());
    }
    auto synthesizer =
        std::make_shared<const Supertonic3Synthesizer>(store, Supertonic3UnicodeProcessor(std::move(indexer)), rng_);
    {
        std::lock_guard lock(mutex_);
        // The cancellation check happens under the same lock as publication. A cleanup that ran
        // during the load therefore ends this call, and models that cleanup meant to drop are
        // never published.
        throwIfCancelled(source.get_token());
        if (synthesizer_) return;  // a concurrent initialize finished first
        store_ = std::move(store);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info("Supertonic-3 ready (compute units: " + std::string(platform::ml::computeUnitsName(computeUnits_)) +
                 ")");
}

std::shared_ptr<Supertonic3ModelStore> Supertonic3Manager::loadedStore(std::stop_token stop) const {
    // Each call builds a fresh store, so concurrent initialize calls load separately and only the
    // first to publish is kept.
    auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
    store->loadIfNeeded(stop);
    return store;
}

Supertonic3Manager::Result Supertonic3Manager::synthesize(const std::string& text, const std::string& language,
                                                          const Supertonic3VoiceStyle& style, std::int64_t totalSteps,
                                                          float speed, float silenceDuration) {
    // The copied shared pointers keep both objects alive through this call even if cleanup clears
    // the fields meanwhile.
    const Ready current = ready();
    if (totalSteps < 0) throw std::invalid_argument("Supertonic3 totalSteps must not be negative");
    // Both argument checks run before chunking and inference, so bad arguments cost no model run.
    const std::int64_t silence = silenceSamples(current.store->config().ae.sampleRate, silenceDuration);
    const std::vector<std::string> pieces = chunks(text, language);
    if (pieces.empty()) throw Supertonic3Error::emptyText();
    // The result is reserved ahead at the speech samples per processed scalar so far.
    std::vector<std::size_t> scalars;
    // The processed scalar count of each piece, computed once and consumed as chunks finish.
    for (const auto& piece : pieces) scalars.push_back(processedScalarCount(piece, language));
    std::size_t scalarsLeft = std::accumulate(scalars.begin(), scalars.end(), std::size_t{0});
    std::size_t scalarsDone = 0;
    std::size_t speechSamples = 0;
    Result result;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const auto chunk = current.synthesizer->infer(pieces[index], language, style, totalSteps, speed);
        // No silence comes before the first chunk, so n chunks carry n-1 gaps.
        const std::size_t gap = index == 0 ? 0 : static_cast<std::size_t>(silence);
        scalarsDone += scalars[index];
        scalarsLeft -= scalars[index];
        speechSamples += chunk.samples.size();
        // The gaps still to come after this chunk. For example, 4 pieces at index 1 leave 2 gaps;
        // they enter the estimate as their total silence samples.
        const std::size_t gapsLeft = pieces.size() - 1 - index;
        SampleReservation::reserveAhead(
            result.samples, gap + chunk.samples.size(),
            SampleReservation::expectedRemainder(speechSamples, scalarsDone, scalarsLeft,
                                                 static_cast<double>(gapsLeft) * static_cast<double>(silence)));
        result.samples.insert(result.samples.end(), gap, 0.0f);
        result.samples.insert(result.samples.end(), chunk.samples.begin(), chunk.samples.end());
        // Adds each later chunk's predicted duration plus one silence. For example, chunks of 1.2
        // s and 0.8 s with 0.3 s of silence give 2.3 s.
        result.duration = index == 0 ? chunk.duration : result.duration + (chunk.duration + silenceDuration);
    }
    return result;
}

std::vector<std::string> Supertonic3Manager::chunks(const std::string& text, const std::string& language) const {
    // CJK languages use their own chunk limit; every other language uses the Latin one.
    const bool cjk = Supertonic3Constants::cjkLanguages().contains(language);
    const std::int64_t limit =
        cjk ? Supertonic3Constants::maxChunkLengthCJK : Supertonic3Constants::maxChunkLengthLatin;
    std::vector<std::string> pieces;
    std::size_t recut = 0;
    for (const auto& chunk : Supertonic3TextChunker::chunk(text, limit)) {
        const std::size_t before = pieces.size();
        appendFitted(chunk, language, static_cast<std::size_t>(limit), pieces);
        // A chunk counts as recut unless appendFitted appended exactly one piece equal to it.
        recut += (pieces.size() != before + 1 || pieces.back() != chunk) ? 1 : 0;
    }
    if (recut > 0) {
        logger_.warning("Supertonic-3 cut " + std::to_string(recut) +
                        " chunk(s) again so that each fits the text row of " + std::to_string(rowLength) +
                        " scalars");
    }
    return pieces;
}

void Supertonic3Manager::cleanup() {
    std::shared_ptr<Supertonic3ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        // Stopping the pending sources makes a running initialize throw at its locked check
        // instead of publishing.
        for (auto& pending : pendingLoads_) pending.request_stop();
        // Moving the store out lets unload run after the mutex is released.
        store = std::move(store_);
        synthesizer_.reset();
    }
    if (store) store->unload();
}

bool Supertonic3Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

// Copies both pointers under the lock; throws notInitialized until a synthesizer is published.
Supertonic3Manager::Ready Supertonic3Manager::ready() const {
    std::lock_guard lock(mutex_);
    if (!synthesizer_) throw Supertonic3Error::notInitialized();
    return {store_, synthesizer_};
}

}  // namespace tessaro
