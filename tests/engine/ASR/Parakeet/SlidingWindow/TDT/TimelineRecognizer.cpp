/*
 * Implements a scripted BatchRecognizer for the chunk-processing tests. Each runInference logs the
 * window it received as a Call, asks the configured decode function for tokens, splits them at the
 * window's emission threshold into emitted and suppressed tokens, and reports the decoded length.
 * Worker clones share one Shared block, so the script, call log, clone counter and finished-run
 * counter are common to the original and every clone, with the log and counters read and written
 * under its mutex. waitForFinishedRuns blocks on the condition variable that each ended run
 * signals. Text, timing and confidence conversion follow fixed rules, so tests can predict their
 * outputs.
 */
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/TimelineRecognizer.hpp"

#include <algorithm>
#include <numeric>

namespace tessaro::chunktest {

namespace {

constexpr std::int64_t frameSamples = 1280;
constexpr std::int64_t encoderFrames = 188;

}  // namespace

// Fills ids 0 to count-1 with generated pieces first, then applies pieces, which may replace
// generated ids or add ids beyond count; with count 0 the result is just pieces.
BatchRecognizer::Vocabulary wordVocabulary(std::int64_t count, std::map<std::int64_t, std::string> pieces) {
    BatchRecognizer::Vocabulary vocabulary;
    for (std::int64_t id = 0; id < count; ++id) vocabulary[id] = "\u2581w" + std::to_string(id);
    for (auto& [id, piece] : pieces) vocabulary[id] = piece;
    return vocabulary;
}

TimelineRecognizer::TimelineRecognizer(Options options) : shared_(std::make_shared<Shared>()) {
    shared_->options = std::move(options);
}

// Returns the half-open global frame range [first, end) that a run decodes. Example without
// preprocessorFull: 30000 samples, originalLength 25600, actualAudioFrames 15,
// contextFrameAdjustment 5 and globalFrameOffset 100 give declared 25600, encoderLength min(188,
// 20) = 20, length min(15, 20) = 15 and start 5, so the range is [105, 115).
std::pair<std::int64_t, std::int64_t> TimelineRecognizer::decodedFrames(const WindowInference& window,
                                                                        InferenceLengthPolicy policy) {
    const auto size = static_cast<std::int64_t>(window.samples.size());
    const std::int64_t declared = policy.contains(InferenceLengthPolicy::preprocessorFull)
                                      ? size
                                      : window.originalLength.value_or(size);
    // Samples round up to whole frames of frameSamples each and are capped at encoderFrames, so a
    // 1281-sample window counts as 2 frames.
    const std::int64_t encoderLength = std::min(encoderFrames, (declared + frameSamples - 1) / frameSamples);
    const std::int64_t length = std::min(window.actualAudioFrames.value_or(encoderLength), encoderLength);
    // An initial time index override, when present, wins over the context adjustment as the start
    // frame.
    const std::int64_t start = window.initialTimeIndexOverride.value_or(window.contextFrameAdjustment);
    return {window.globalFrameOffset + start, window.globalFrameOffset + length};
}

TimelineRecognizer::Decode TimelineRecognizer::timeline(std::map<std::int64_t, std::int64_t> timeline,
                                                        float confidence) {
    // The timeline is moved into the lambda, so each Decode owns its map. lower_bound together
    // with the end check selects entries with first <= frame < end, and each becomes a token with
    // the given confidence and a duration of 1.
    return [timeline = std::move(timeline), confidence](const WindowInference& window, InferenceLengthPolicy policy) {
        const auto [first, end] = decodedFrames(window, policy);
        std::vector<FrameToken> tokens;
        for (auto entry = timeline.lower_bound(first); entry != timeline.end() && entry->first < end; ++entry) {
            tokens.push_back({entry->second, entry->first, confidence, 1});
        }
        return tokens;
    };
}

std::vector<TimelineRecognizer::Call> TimelineRecognizer::calls() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->calls;
}

int TimelineRecognizer::clonesMade() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->clones;
}

int TimelineRecognizer::finishedRuns() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->finished;
}

void TimelineRecognizer::waitForFinishedRuns(int count) const {
    std::unique_lock lock(shared_->mutex);
    // Returns at once if count runs have already ended; otherwise it wakes on each finished-run
    // notification and checks again.
    shared_->changed.wait(lock, [&] { return shared_->finished >= count; });
}

ASRConfig TimelineRecognizer::config() const { return shared_->options.config; }
std::optional<AsrModelVersion> TimelineRecognizer::modelVersion() const { return shared_->options.version; }
BatchRecognizer::Vocabulary TimelineRecognizer::vocabulary() const { return shared_->options.vocabulary; }
bool TimelineRecognizer::melChunkContext() const { return shared_->options.melChunkContext; }

BatchRecognizer::InferenceResult TimelineRecognizer::runInference(const WindowInference& window,
                                                                  InferenceLengthPolicy lengthPolicy,
                                                                  TdtDecoderState& decoderState, std::stop_token) {
    const Options& options = shared_->options;
    {
        std::lock_guard lock(shared_->mutex);
        // The call is logged before any decode work, so it is recorded even when beforeDecode or
        // decode throws; stateLayers is the first dimension of the decoder's hidden state.
        shared_->calls.push_back({worker_, window.globalFrameOffset, lengthPolicy, window.contextFrameAdjustment,
                                  window.actualAudioFrames, window.originalLength,
                                  static_cast<std::int64_t>(window.samples.size()), window.isLastChunk,
                                  window.emitTokensAfterGlobalFrame, window.initialTimeIndexOverride, window.language,
                                  decoderState.hiddenState->shape()[0]});
    }
    // Finish's destructor increments the finished count and wakes the waiters on every exit from
    // this method, exceptions from beforeDecode or decode included, so waitForFinishedRuns also
    // counts runs that threw.
    struct Finish {
        Shared& shared;
        ~Finish() {
            std::lock_guard lock(shared.mutex);
            ++shared.finished;
            shared.changed.notify_all();
        }
    } finish{*shared_};
    if (options.beforeDecode) options.beforeDecode(window);

    TdtHypothesis hypothesis = TdtHypothesis::empty(decoderState);
    for (const FrameToken& token : options.decode(window, lengthPolicy)) {
        // Tokens stamped before the threshold keep only their id and timestamp, in the suppressed
        // lists, with no confidence, duration or score; tokens at or after it are emitted. With a
        // threshold of 110, tokens at 108 and 110 give one suppressed and one emitted.
        if (window.emitTokensAfterGlobalFrame && token.timestamp < *window.emitTokensAfterGlobalFrame) {
            hypothesis.suppressedTokens.push_back(token.token);
            hypothesis.suppressedTimestamps.push_back(token.timestamp);
        } else {
            hypothesis.ySequence.push_back(token.token);
            hypothesis.timestamps.push_back(token.timestamp);
            hypothesis.tokenConfidences.push_back(token.confidence);
            hypothesis.tokenDurations.push_back(token.duration);
            hypothesis.score += token.confidence;
        }
        // The hypothesis and the decoder state both track the last token, whether it was emitted
        // or suppressed, so the state carries it into the next window.
        hypothesis.lastToken = token.token;
        decoderState.lastToken = token.token;
    }
    // timeJump is set to the policy's raw value on every run, even a run that decoded nothing.
    decoderState.timeJump = lengthPolicy.rawValue();
    if (options.editHypothesis) options.editHypothesis(hypothesis);
    const auto [first, end] = decodedFrames(window, lengthPolicy);
    // The second value is the run's length in frames relative to its offset; in the example above
    // it is 115 - 100 = 15.
    return {std::move(hypothesis), end - window.globalFrameOffset};
}

std::shared_ptr<BatchRecognizer> TimelineRecognizer::makeWorkerClone() {
    // A non-clonable recognizer returns nullptr, so callers must cope with having no worker
    // clones. Clones are numbered 1, 2 and so on in creation order, while the original keeps
    // worker 0.
    if (!shared_->options.clonable) return nullptr;
    std::lock_guard lock(shared_->mutex);
    return std::shared_ptr<TimelineRecognizer>(new TimelineRecognizer(shared_, ++shared_->clones));
}

std::string TimelineRecognizer::convertTokensToText(const std::vector<std::int64_t>& tokenIds) {
    std::string text;
    for (std::int64_t id : tokenIds) {
        const auto piece = shared_->options.vocabulary.find(id);
        if (piece != shared_->options.vocabulary.end()) text += piece->second;
    }
    const std::string mark = "\u2581";
    // Each word-start mark becomes a space, and the search resumes at the replaced position, which
    // now holds a space, so adjacent marks are all replaced. Ids missing from the vocabulary were
    // skipped in the loop above.
    for (auto found = text.find(mark); found != std::string::npos; found = text.find(mark, found)) {
        text.replace(found, mark.size(), " ");
    }
    const auto first = text.find_first_not_of(' ');
    // Leading and trailing spaces are trimmed: ids for the pieces "▁w1" and "▁w2" give " w1 w2",
    // which is returned as "w1 w2"; empty or all-space text yields "".
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<TokenTiming> TimelineRecognizer::createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                                const std::vector<std::int64_t>& timestamps,
                                                                const std::vector<float>& confidences,
                                                                const std::vector<std::int64_t>&) {
    std::vector<TokenTiming> timings;
    for (std::size_t index = 0; index < tokenIds.size(); ++index) {
        // Each timestamp is a frame of 0.08 seconds, and every token lasts one frame, so frame 25
        // spans 2.0 to 2.08 s; the text field is left empty and the durations are ignored.
        const double start = static_cast<double>(timestamps[index]) * 0.08;
        timings.push_back({"", tokenIds[index], start, start + 0.08, confidences[index]});
    }
    return timings;
}

float TimelineRecognizer::calculateConfidence(std::int64_t tokenCount, bool isEmpty,
                                              const std::vector<float>& tokenConfidences) {
    // An empty result scores 0.1, and missing or mismatched confidences score 0.5; otherwise the
    // mean is clamped to [0.1, 1.0], so {0.9, 0.7} gives 0.8.
    if (isEmpty) return 0.1f;
    if (tokenConfidences.empty() || static_cast<std::int64_t>(tokenConfidences.size()) != tokenCount) return 0.5f;
    const float sum = std::accumulate(tokenConfidences.begin(), tokenConfidences.end(), 0.0f);
    return std::clamp(sum / static_cast<float>(tokenConfidences.size()), 0.1f, 1.0f);
}

}  // namespace tessaro::chunktest
