/*
 * Runs LuxTTS voice cloning over a lazily loaded model store. initialize loads the store outside
 * the mutex and installs a Pass, the function that renders one span. cleanup can cancel that load
 * through a stop source and a generation count. Every synthesis entry point ends in
 * synthesizeSpans under the mutex. That function loads the prompt, splits the tokens into spans
 * when one pass cannot hold them, and redraws each span with shifted seeds until its pause count
 * fits. It then stitches the trimmed spans with crossfades, feeding each span's audio and tokens
 * forward as the next span's prompt.
 */
#include "engine/TTS/LuxTTS/LuxTtsManager.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/LuxTTS/LuxTtsContinuation.hpp"
#include "engine/TTS/LuxTTS/LuxTtsError.hpp"
#include "engine/TTS/LuxTTS/LuxTtsFloatText.hpp"
#include "engine/TTS/LuxTTS/LuxTtsMelExtractor.hpp"
#include "engine/TTS/LuxTTS/LuxTtsSynthesizer.hpp"
#include "engine/TTS/LuxTTS/G2P/LuxTtsG2p.hpp"
#include "engine/TTS/Shared/SampleReservation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace C = LuxTtsConstants;
namespace LC = LuxTtsContinuation;
using TokenIds = std::vector<std::int64_t>;

// One rendering of a span, drawn or settled.
struct SpanPass {
    // The pass's output; for a chained span it is trimmed by segment before use.
    LuxTtsSynthesisResult result;
    LC::SpeechRuns speech;
    // Number of extra draws made, 0 when the first draw was kept.
    std::int64_t redraws = 0;
    // Clamped to 0 before it leaves settle, so totals never subtract.
    std::int64_t residualPauses = 0;
};

// Formats with one decimal for log and error messages, e.g. 12.34 gives "12.3".
std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Centres of count equal slices of [0, 1]: count 2 gives 0.25 and 0.75, and count 0 or below gives
// none.
std::vector<double> evenPositions(std::int64_t count) {
    std::vector<double> positions;
    for (std::int64_t i = 0; i < count; ++i) {
        positions.push_back((static_cast<double>(i) + 0.5) / static_cast<double>(count));
    }
    return positions;
}

struct Punctuation {
    LC::TokenSet pause;
    LC::TokenSet boundary;
};

// Tokens missing from the vocabulary are skipped. A space token counts as a boundary but not as a
// pause.
Punctuation punctuationIds(const LuxTtsTokenizer& tokenizer) {
    Punctuation ids;
    const auto& vocabulary = tokenizer.tokenToId();
    for (const char* token : {",", ".", ";", ":", "!", "?", "-"}) {
        if (const auto found = vocabulary.find(token); found != vocabulary.end()) ids.pause.insert(found->second);
    }
    ids.boundary = ids.pause;
    if (const auto space = vocabulary.find(" "); space != vocabulary.end()) ids.boundary.insert(space->second);
    return ids;
}

// Inputs the pass's own checks reject go to it whole, so that it reports them.
bool fitsOneSpan(std::int64_t textTokens, std::int64_t promptTokens, std::size_t promptSamples,
                 std::int64_t promptFrames, float speed) {
    // Beyond the span or token caps the text must be chained.
    if (textTokens > C::continuationSpanTokens || textTokens + promptTokens + 1 > C::maxTokens) return false;
    // With a prompt under 128 samples, no prompt tokens or a speed that is not positive (including
    // NaN), the frame estimate cannot be formed. Those inputs then go whole to the pass.
    if (promptSamples < 128 || promptTokens == 0 || !(speed > 0.0f)) return true;
    // Frames per prompt token times text tokens over speed, rounded up. For example, 300 frames,
    // 50 tokens, 40 text tokens and speed 1 give 240. That fits only if 300 + 240 stays within
    // maxFrames and 240 within the largest vocoder bucket.
    const double estimate = std::ceil(static_cast<double>(promptFrames) / static_cast<double>(promptTokens) *
                                      static_cast<double>(textTokens) / static_cast<double>(speed));
    return static_cast<double>(promptFrames) + estimate <= static_cast<double>(C::maxFrames) &&
           estimate <= static_cast<double>(C::vocoderBuckets.back());
}

std::vector<TokenIds> planSpans(const AppLogger& logger, const TokenIds& tokenIds, std::int64_t promptTokens,
                                std::int64_t promptFrames, float speed, const LC::TokenSet& boundary) {
    const std::int64_t limit = LC::maxSpanTokens(promptFrames, promptTokens, static_cast<double>(speed));
    // The max with 1 avoids dividing by zero when the prompt has no tokens.
    const double framesPerToken =
        static_cast<double>(promptFrames) / static_cast<double>(std::max<std::int64_t>(promptTokens, 1));
    // The negated comparison also rejects a NaN ratio.
    if (!(framesPerToken <= C::maxPromptFramesPerToken) || limit < C::minimumSpanTokens) {
        throw LuxTtsError::inputTooLong("prompt yields " + oneDecimal(framesPerToken) +
                                        " mel frames per token (plausible \u2264 12) at speed " +
                                        luxTtsFloatText(speed) + ", leaving spans of " + std::to_string(limit) +
                                        " tokens (minimum 8); trim prompt silence or check that the transcript "
                                        "matches the clip");
    }
    // Splits at most `limit` tokens per span, using the boundary tokens as cut points.
    auto spans = LC::chunks(tokenIds, limit, boundary);
    logger.info("LuxTTS continuation synthesis: " + std::to_string(tokenIds.size()) + " target tokens in " +
                std::to_string(spans.size()) + " balanced spans (\u2264 " + std::to_string(limit) +
                " tokens each)");
    return spans;
}

// What every draw of one span shares.
struct SpanDraws {
    // Everything here is borrowed, so a SpanDraws must not outlive the loop iteration that builds
    // it.
    const LuxTtsManager::Pass& pass;
    const AppLogger& logger;
    std::stop_token stop;
    const TokenIds& promptIds;
    const std::vector<float>& prompt;
    const TokenIds& span;
    float speed;
    std::uint64_t seed;
    std::string label;
    std::int64_t expectedPauses;
    std::int64_t maxRedraws;
};

// Its residual is the excess pause count, which may be below 0.
SpanPass drawOnce(const SpanDraws& draws, std::uint64_t seed) {
    throwIfCancelled(draws.stop);
    SpanPass drawn;
    // The seed is passed separately because settle varies it per redraw.
    drawn.result = draws.pass(draws.promptIds, draws.span, draws.prompt, draws.speed, seed);
    drawn.speech = LC::speechRuns(drawn.result.samples, drawn.result.sampleRate);
    // A negative residual means the audio held fewer inner pauses than allowed.
    drawn.residualPauses = LC::innerPauseCount(drawn.speech, drawn.result.sampleRate) - draws.expectedPauses;
    return drawn;
}

SpanPass settle(const SpanDraws& draws) {
    SpanPass best = drawOnce(draws, draws.seed);
    // A draw already within its allowance, or a zero redraw budget, is returned at once with
    // redraws left at 0.
    if (best.residualPauses < 1 || draws.maxRedraws < 1) {
        best.residualPauses = std::max<std::int64_t>(best.residualPauses, 0);
        return best;
    }
    std::int64_t attempt = 0;
    while (true) {
        ++attempt;
        draws.logger.info("LuxTTS " + draws.label + ": " + std::to_string(best.residualPauses) +
                          " spurious pause(s) beyond the " + std::to_string(draws.expectedPauses) +
                          " the text allows; re-drawing (attempt " + std::to_string(attempt) + ")");
        // Redraw n uses seed + n, so each attempt draws different noise deterministically.
        SpanPass candidate = drawOnce(draws, draws.seed + static_cast<std::uint64_t>(attempt));
        candidate.residualPauses = std::max<std::int64_t>(candidate.residualPauses, 0);
        const bool clean = candidate.residualPauses == 0;
        // Only a strictly smaller residual replaces the best, so ties keep the earlier draw.
        if (candidate.residualPauses < best.residualPauses) best = std::move(candidate);
        if (clean || attempt == draws.maxRedraws) break;
    }
    if (best.residualPauses >= 1) {
        draws.logger.warning("LuxTTS " + draws.label + ": " + std::to_string(best.residualPauses) +
                             " spurious pause(s) remain after " + std::to_string(attempt) +
                             " re-draws; keeping the cleanest pass");
    }
    // Counts the redraws attempted, including ones that were not kept.
    best.redraws = attempt;
    return best;
}

// The span's audio trimmed to its speech and a margin on the sides that join
// another span; a side ending in pause punctuation keeps its silence.
std::span<const float> segment(const SpanPass& chosen, bool first, bool keepTail) {
    const std::vector<float>& samples = chosen.result.samples;
    const auto& runs = chosen.speech.runs;
    // Audio with no detected speech is kept whole.
    if (runs.empty()) return samples;
    const auto count = static_cast<std::int64_t>(samples.size());
    const std::int64_t w = chosen.speech.windowSize;
    const auto margin = static_cast<std::int64_t>(static_cast<double>(chosen.result.sampleRate) *
                                                  C::continuationCrossfadeSeconds);
    // Run bounds are in analysis windows, so w × index gives a sample offset. For example, w 480,
    // first run at window 10 and a 480-sample margin start at 4320. The first span keeps its
    // lead-in.
    const std::int64_t start = first ? 0 : std::max<std::int64_t>(0, w * runs.front().start - margin);
    std::int64_t end = keepTail ? count : std::min(w * runs.back().end + margin, count);
    // Keeps the length non-negative if the speech ends before the computed start.
    end = std::max(end, start);
    return std::span<const float>(samples).subspan(static_cast<std::size_t>(start),
                                                   static_cast<std::size_t>(end - start));
}

LuxTtsManager::Pass synthesizerPass(std::shared_ptr<LuxTtsModelStore> store) {
    // The lambda owns the synthesizer through the shared pointer, so it stays alive as long as the
    // Pass does.
    const auto synthesizer = std::make_shared<LuxTtsSynthesizer>(AppLogger("LuxTtsSynthesizer"), std::move(store));
    return [synthesizer](const TokenIds& promptIds, const TokenIds& textIds, const std::vector<float>& prompt,
                         float speed, std::uint64_t seed) {
        return synthesizer->synthesize(promptIds, textIds, prompt, speed, seed);
    };
}

}  // namespace

// The converter targets the mel sample rate, so every prompt loadPrompt or nextPrompt returns is
// at that rate.
LuxTtsManager::LuxTtsManager(std::optional<fs::path> directory, std::string variant,
                             std::optional<platform::ml::MLComputeUnits> computeUnitsOverride,
                             PassFactory passFactory, G2pFactory g2pFactory)
    : logger_(std::string(LoggerCategories::luxTtsManager)), directory_(std::move(directory)),
      variant_(std::move(variant)), computeUnitsOverride_(computeUnitsOverride),
      passFactory_(std::move(passFactory)), g2pFactory_(std::move(g2pFactory)), converter_(static_cast<double>(C::melSampleRate)) {}

bool LuxTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(pass_);
}

void LuxTtsManager::initialize(const ProgressHandler& progressHandler, std::stop_token stop) {
    std::shared_ptr<LuxTtsModelStore> store;
    std::stop_token cleanupStop;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // Returns at once when a pass is already installed.
        if (pass_) return;
        store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_);
        // Recording the store here lets a concurrent cleanup unload it mid-download.
        loading_ = store;
        cleanupStop = loadStop_.get_token();
        // A snapshot of the count that cleanup increments; a mismatch after loading means a
        // cleanup ran in between.
        generation = generation_;
    }
    std::stop_source loadStop;
    // A local stop source fires when either the caller's token or cleanup's token stops. The long
    // load therefore runs without the mutex held and still stops on both.
    const auto requestStop = [&loadStop] { loadStop.request_stop(); };
    const std::stop_callback onCallerStop(stop, requestStop);
    const std::stop_callback onCleanup(cleanupStop, requestStop);
    try {
        store->loadIfNeeded(progressHandler, HubTask{loadStop.get_token()});
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            // Clears loading_ only if no cleanup has replaced or cleared it meanwhile.
            if (loading_ == store) loading_.reset();
        }
        // The download reports a stop as its own failure.
        if (loadStop.stop_requested()) throw CancellationError();
        throw;
    }
    std::lock_guard lock(mutex_);
    if (loading_ == store) loading_.reset();
    // A cleanup during the load discards this store instead of installing it.
    if (generation != generation_) throw CancellationError();
    store_ = store;
    // The injected factory takes precedence; otherwise a synthesizer-backed pass is built.
    pass_ = passFactory_ ? passFactory_(store) : synthesizerPass(store);
    logger_.info("LuxTTS ready (variant: " + variant_ + ")");
}

std::unique_ptr<LuxTtsManager> LuxTtsManager::downloadAndCreate(
    std::optional<fs::path> cacheDirectory, std::string variant,
    std::optional<platform::ml::MLComputeUnits> computeUnitsOverride, std::stop_token stop) {
    // initialize throws on failure or cancellation, so no half-loaded manager is returned.
    auto manager = std::make_unique<LuxTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
    manager->initialize({}, stop);
    return manager;
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(std::string_view phonemes, const fs::path& promptAudio,
                                                std::string_view promptPhonemes, float speed, std::uint64_t seed,
                                                std::int64_t maxRedraws, std::int64_t extraPauseAllowance,
                                                std::stop_token stop) {
    std::lock_guard lock(mutex_);
    if (!store_) throw LuxTtsError::notInitialized();
    const auto tokenizer = store_->tokenizer();
    const TokenIds tokenIds = tokenizer->tokenIds(phonemes);
    const TokenIds promptTokenIds = tokenizer->tokenIds(promptPhonemes);
    // The extra allowance becomes evenly spaced positions, so 2 extra pauses sit at 0.25 and 0.75
    // of the text.
    return synthesizeSpans(tokenIds, promptAudio, promptTokenIds, speed, seed, maxRedraws,
                           evenPositions(extraPauseAllowance), stop);
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(const TokenIds& tokenIds, const fs::path& promptAudio,
                                                const TokenIds& promptTokenIds, float speed, std::uint64_t seed,
                                                std::int64_t maxRedraws, std::int64_t extraPauseAllowance,
                                                std::stop_token stop) {
    std::lock_guard lock(mutex_);
    return synthesizeSpans(tokenIds, promptAudio, promptTokenIds, speed, seed, maxRedraws,
                           evenPositions(extraPauseAllowance), stop);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeText(std::string_view text, const fs::path& promptAudio,
                                                    std::string_view promptText, float speed, std::uint64_t seed,
                                                    std::int64_t maxRedraws, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    if (!store_) throw LuxTtsError::notInitialized();
    // Builds the G2P on first use even though the models are already loaded.
    const auto g2p = heldG2p();
    const auto tokenizer = store_->tokenizer();
    if (!tokenizer) throw LuxTtsError::notInitialized();
    const TokenIds tokenIds = tokenizer->tokenIds(g2p->phonemize(text));
    const TokenIds promptTokenIds = tokenizer->tokenIds(g2p->phonemize(promptText));
    // Extra pause positions come from the raw text, not from the phonemes.
    return synthesizeSpans(tokenIds, promptAudio, promptTokenIds, speed, seed, maxRedraws,
                           LC::textPausePositions(text), stop);
}

std::shared_ptr<const LuxTtsG2p> LuxTtsManager::englishG2p() {
    std::lock_guard lock(mutex_);
    return heldG2p();
}

std::shared_ptr<const LuxTtsG2p> LuxTtsManager::heldG2p() {
    // If the factory throws, g2p_ stays empty and the next call tries again.
    if (!g2p_) g2p_ = g2pFactory_ ? g2pFactory_() : std::make_shared<const LuxTtsG2p>();
    return g2p_;
}

void LuxTtsManager::cleanup() {
    std::lock_guard lock(mutex_);
    // Stops any running initialize, then installs a fresh source so the next initialize gets an
    // unstopped token.
    loadStop_.request_stop();
    loadStop_ = std::stop_source();
    ++generation_;
    // Unloads both a store still loading and the installed one; g2p_ is kept.
    for (const auto& store : {loading_, store_}) {
        if (store) store->unload();
    }
    loading_.reset();
    store_.reset();
    // Clearing the pass makes isAvailable false and makes synthesis throw notInitialized.
    pass_ = nullptr;
}

std::vector<float> LuxTtsManager::loadPrompt(const fs::path& promptAudio) const {
    try {
        // Any decode or resample error is rethrown as invalidPromptAudio naming the path.
        return converter_.resampleAudioFile(promptAudio);
    } catch (const std::exception& error) {
        throw LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + error.what());
    }
}

std::vector<float> LuxTtsManager::nextPrompt(const LuxTtsSynthesisResult& result) const {
    std::vector<float> prompt;
    try {
        prompt = converter_.resample(result.samples, static_cast<double>(result.sampleRate));
    } catch (const std::exception& error) {
        throw LuxTtsError::inferenceFailed("continuation prompt resample", error.what());
    }
    // Fits the resampled audio to the frame count this span generated.
    LC::fitPromptLength(prompt, result.generatedFrames);
    return prompt;
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeSpans(const TokenIds& tokenIds, const fs::path& promptAudio,
                                                     const TokenIds& promptTokenIds, float speed,
                                                     std::uint64_t seed, std::int64_t maxRedraws,
                                                     const std::vector<double>& extraPausePositions,
                                                     std::stop_token stop) const {
    // The token-id synthesize overload reaches here without its own check, so this throw covers
    // it.
    if (!store_ || !pass_) throw LuxTtsError::notInitialized();
    std::vector<float> prompt = loadPrompt(promptAudio);
    // An overlong prompt is only warned about; it is not truncated here.
    if (static_cast<std::int64_t>(prompt.size()) > C::maxPromptSamples) {
        logger_.warning("LuxTTS prompt is " + oneDecimal(static_cast<double>(prompt.size()) / C::melSampleRate) +
                        " s; only the first " + oneDecimal(C::maxPromptSeconds) +
                        " s condition the model while the whole transcript sets the duration ratio \u2014 trim "
                        "the clip and transcript to match");
    }
    const Punctuation punctuation = punctuationIds(*store_->tokenizer());
    // Counts frames for the first maxPromptSamples samples only, the part that conditions the
    // model.
    const std::int64_t promptFrames =
        LuxTtsMelExtractor::frameCount(std::min<std::int64_t>(static_cast<std::int64_t>(prompt.size()), C::maxPromptSamples));

    const auto textTokens = static_cast<std::int64_t>(tokenIds.size());
    const auto promptTokens = static_cast<std::int64_t>(promptTokenIds.size());
    const std::vector<TokenIds> spans =
        fitsOneSpan(textTokens, promptTokens, prompt.size(), promptFrames, speed)
            ? std::vector<TokenIds>{tokenIds}
            : planSpans(logger_, tokenIds, promptTokens, promptFrames, speed, punctuation.boundary);
    std::vector<std::int64_t> spanLengths;
    for (const auto& span : spans) spanLengths.push_back(static_cast<std::int64_t>(span.size()));
    // One allowance per span, indexed by k in the loop below.
    const std::vector<std::int64_t> allowances = LC::spanPauseAllowances(spanLengths, extraPausePositions);

    const std::size_t n = spans.size();
    TokenIds promptIds = promptTokenIds;
    std::vector<float> output;
    LuxTtsSynthesisResult total;
    for (std::size_t k = 0; k < n; ++k) {
        const TokenIds& span = spans[k];
        // Only the first span gets the caller's speed; later spans pass 1.0 while their prompt is
        // the preceding span's audio. Each span's base seed is offset by k ×
        // continuationSeedStride.
        const SpanDraws draws{pass_,
                              logger_,
                              stop,
                              promptIds,
                              prompt,
                              span,
                              k == 0 ? speed : 1.0f,
                              seed + C::continuationSeedStride * k,
                              "span " + std::to_string(k + 1) + "/" + std::to_string(n),
                              allowances[k] + LC::expectedPauseCount(span, punctuation.pause, punctuation.boundary),
                              maxRedraws};
        SpanPass chosen = settle(draws);
        total.redraws += chosen.redraws;
        total.residualPauses += chosen.residualPauses;
        total.generatedFrames += chosen.result.generatedFrames;
        if (k == 0) total.promptFrames = chosen.result.promptFrames;
        // A single span returns the pass's own result, untrimmed and at the pass's sample rate,
        // with only the redraw totals filled in.
        if (n == 1) {
            chosen.result.redraws = total.redraws;
            chosen.result.residualPauses = total.residualPauses;
            return std::move(chosen.result);
        }
        // The last span, or one ending in pause punctuation, keeps its trailing silence instead of
        // being cut to its speech.
        const bool keepTail =
            k + 1 == n || LC::endsWithPausePunctuation(span, punctuation.pause, punctuation.boundary);
        const std::span<const float> piece = segment(chosen, k == 0, keepTail);
        // Reserves room using the remaining span count so later appends do not reallocate
        // repeatedly.
        SampleReservation::reserveAhead(
            output, piece.size(), SampleReservation::expectedRemainder(output.size() + piece.size(), k + 1, n - k - 1));
        LC::appendWithCrossfade(piece, output, C::continuationCrossfadeSamples);
        if (k + 1 < n) {
            // The next span is conditioned on this span's untrimmed audio, with this span's tokens
            // as its transcript.
            prompt = nextPrompt(chosen.result);
            promptIds = span;
        }
    }
    total.samples = std::move(output);
    total.sampleRate = C::outputSampleRate;
    // The first span's prompt frames plus the frames generated across all spans.
    total.featuresLength = total.promptFrames + total.generatedFrames;
    return total;
}

}  // namespace tessaro
