/*
 * Greedily decodes one encoder window into tokens, global frame stamps, durations and confidences
 * with a token-and-duration transducer. decodeWithTimings picks the start frame from an override
 * or the carried time jump. A Run object then drives the joint network at each frame and the
 * prediction network once per emitted token, caching that output across blanks. A language hint
 * can swap a token for an in-script top-k candidate, and French also replaces listed ids. At the
 * end, Run writes the LSTM arrays, the last token, the cached output and the next window's time
 * jump back into the caller's state.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.hpp"
#include "engine/Shared/ASRConstants.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/MLMultiArrayExtensions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

namespace {

float confidenceOf(float probability) {
    return std::isfinite(probability) ? std::clamp(probability, 0.0f, 1.0f) : 0.0f;
}

std::string withoutWordBoundary(std::string text) {
    const std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    // The search resumes at the erase position, because the text that followed has shifted into
    // it.
    for (auto found = text.find(mark); found != std::string::npos; found = text.find(mark, found)) {
        text.erase(found, mark.size());
    }
    return text;
}

bool inScript(const std::string& piece, Script script) {
    const std::string text = withoutWordBoundary(piece);
    // A piece that is only the boundary mark counts as part of every script.
    return text.empty() || TokenLanguageFilter::matches(text, script);
}

std::shared_ptr<MLMultiArray> requiredDecoderOutput(const MLFeatureProvider& outputs) {
    auto value = outputs.featureValue("decoder");
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed("Invalid decoder output");
    return value->multiArrayValue();
}

// The step's token and confidence after the script filter of the language hint.
void tokenLanguageFilter(std::int64_t& label, float& score, const std::optional<std::vector<std::int64_t>>& topKIds,
                         const std::optional<std::vector<float>>& topKLogits, std::optional<Language> language,
                         const TdtDecoderV3::Vocabulary* vocabulary, std::int64_t blankId) {
    // A blank label, or any missing hint, vocabulary or top-k list, leaves the joint's choice as
    // it is.
    if (label == blankId || !language || !vocabulary || !topKIds || !topKLogits || topKIds->empty() ||
        vocabulary->empty()) {
        return;
    }
    const auto piece = vocabulary->find(label);
    // Labels absent from the vocabulary, or already in the hint's script, are kept.
    if (piece == vocabulary->end() || inScript(piece->second, script(*language))) return;
    // When no top-k candidate passes the filter, the original label and score stand.
    if (auto choice = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, *vocabulary, script(*language))) {
        label = choice->tokenId;
        score = confidenceOf(choice->probability);
    }
}

}  // namespace

// One call's working objects and running values.
class TdtDecoderV3::Run {
public:
    // working_ is a plain copy, so until a prediction replaces them it shares the caller's LSTM
    // arrays, and prime() zeroes them for the caller too.
    Run(TdtDecoderV3& decoder, const Window& window, TdtDecoderState& state, std::stop_token stop,
        const EncoderFrameView& frames, std::int64_t effectiveLength)
        : tdt_(decoder.config_.tdtConfig()),
          inference_(decoder.modelInference_),
          window_(window),
          caller_(state),
          stop_(std::move(stop)),
          frames_(frames),
          length_(effectiveLength),
          tokenInput_(MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32)),
          tokenLength_(MLMultiArray::make({1}, MLMultiArrayDataType::int32)),
          joint_(TdtJointWorkspace::make(decoder.config_.encoderHiddenSize())),
          working_(state),
          lastToken_(state.lastToken),
          cached_(state.predictorOutput) {
        // The target length is always 1, since each prediction feeds a single token.
        tokenLength_->setValue(0, 1);
        hypothesis_.decState = state;
        hypothesis_.lastToken = state.lastToken;
    }

    TdtHypothesis decode(std::int64_t t) {
        // A state with neither a last token nor a cached output has never run, so its LSTM is
        // reset and seeded with blank.
        if (!caller_.lastToken && !caller_.predictorOutput) prime();
        t = mainLoop(t);
        // Only the final window flushes its trailing frames.
        if (window_.isLastChunk) tail(t);
        finish(t);
        return std::move(hypothesis_);
    }

private:
    std::int64_t blank() const { return tdt_.blankId; }

    void checkCancellation() const {
        if (stop_.stop_requested()) throw CancellationError();
    }

    // Runs the prediction network on one token from the working LSTM state and adopts the new h
    // and c arrays; it throws when the "decoder" output is missing.
    std::shared_ptr<MLMultiArray> predict(std::int64_t token) {
        tokenInput_->setValue(0, static_cast<double>(token));
        const platform::ml::MLDictionaryFeatureProvider inputs(platform::ml::multiArrayFeatures(
            {{"targets", tokenInput_}, {"target_length", tokenLength_}, {"h_in", working_.hiddenState},
             {"c_in", working_.cellState}}));
        auto outputs =
            inference_.runPrediction(*window_.decoderModel, inputs, working_.hiddenState, working_.cellState);
        working_.update(*outputs);
        return requiredDecoderOutput(*outputs);
    }

    // Seeds the cache with blank's prediction, the same input prepareDecoderStep uses when there
    // is no last token, and publishes it to the caller at once.
    void prime() {
        resetData(*working_.hiddenState, 0);
        resetData(*working_.cellState, 0);
        cached_ = predict(blank());
        caller_.predictorOutput = cached_;
        working_.lastToken.reset();
        working_.predictorOutput.reset();
        hypothesis_.decState = working_;
    }

    // The prediction output of the last token, run once per token and kept
    // for the blank steps that follow.
    void prepareDecoderStep() {
        if (!cached_) {
            cached_ = predict(lastToken_.value_or(blank()));
            caller_.predictorOutput = cached_;
        }
        // The cached output is copied into the joint's decoder input on every step, because the
        // joint reads that array in place.
        TdtModelInference::normalizeDecoderProjection(*cached_, joint_.inputProvider->decoderStep());
    }

    struct Choice {
        std::int64_t token;
        float confidence;
        std::int64_t duration;
    };

    // The duration bin is mapped after any filter swap, so a replacement token keeps the joint's
    // duration.
    Choice decideAt(std::int64_t frame, bool filtered) {
        const TdtJointDecision decision =
            inference_.runJointPrepared(frames_, frame, *window_.jointModel, joint_, window_.language.has_value());
        Choice choice{decision.token, confidenceOf(decision.probability), 0};
        if (filtered) adjust(choice, decision);
        choice.duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt_.durationBins);
        return choice;
    }

    void adjust(Choice& choice, const TdtJointDecision& decision) const {
        tokenLanguageFilter(choice.token, choice.confidence, decision.topKIds, decision.topKLogits, window_.language,
                            window_.vocabulary, blank());
        if (window_.language == Language::french && decision.topKIds && decision.topKLogits && window_.vocabulary) {
            applyEnglishBlocklist(choice.token, choice.confidence, *decision.topKIds, *decision.topKLogits,
                                  *window_.vocabulary, blank());
        }
    }

    // Walks frames from t, skipping blanks by their duration, until a token lands before length_,
    // then records it and feeds it to the predictor. Returns the frame where decoding stopped,
    // which can lie past length_.
    std::int64_t mainLoop(std::int64_t t) {
        std::int64_t tokensDecided = 0;
        std::int64_t tokensAtFrame = 0;
        std::int64_t lastTokenFrame = -1;
        while (t < length_) {
            checkCancellation();
            prepareDecoderStep();
            Choice choice = decideAt(t, true);
            // A zero-duration token at the frame that already emitted one is pushed on a frame.
            // E.g. with a token at frame 40 and then another with duration 0 at frame 40, the
            // duration becomes 1 and next becomes 41.
            if (choice.token != blank() && choice.duration == 0 && t == lastTokenFrame && tokensAtFrame >= 1) {
                choice.duration = 1;
            }
            std::int64_t skip = advance(choice);
            std::int64_t deciding = t;
            std::int64_t next = t + skip;
            // During a blank run, no token is fed, so the cached predictor output stays valid and
            // only the joint runs on each new frame.
            while (choice.token == blank() && next < length_) {
                deciding = next;
                checkCancellation();
                choice = decideAt(deciding, true);
                skip = advance(choice);
                next = deciding + skip;
            }
            // A blank, or a token whose duration reaches length_ or beyond, is not recorded; t
            // moves to next, which can end the loop.
            if (next >= length_ || choice.token == blank()) {
                t = next;
                continue;
            }
            // The token over the limit is counted but not recorded. E.g. with the default of 150,
            // the 151st token stops the loop.
            if (++tokensDecided > tdt_.maxTokensPerChunk) {
                t = next;
                break;
            }
            record(choice.token, deciding, skip, choice.confidence);
            feed(choice.token);
            // Tokens at the same frame count toward maxSymbolsPerStep, and reaching the limit
            // forces a one-frame move and resets the count.
            if (deciding == lastTokenFrame) {
                if (++tokensAtFrame >= tdt_.maxSymbolsPerStep) forceOn(next, tokensAtFrame, lastTokenFrame);
            } else if (tdt_.maxSymbolsPerStep > 1) {
                tokensAtFrame = 1;
                lastTokenFrame = deciding;
            } else {
                // With at most one symbol per step, every emitted token moves one frame past its
                // duration.
                forceOn(next, tokensAtFrame, lastTokenFrame);
            }
            t = next;
        }
        return t;
    }

    // A blank always advances at least one frame; a token advances by its mapped duration, which
    // can be 0.
    std::int64_t advance(const Choice& choice) const {
        return choice.token == blank() ? std::max<std::int64_t>(choice.duration, 1) : choice.duration;
    }

    void forceOn(std::int64_t& next, std::int64_t& tokensAtFrame, std::int64_t& lastTokenFrame) const {
        // The move is clamped to the last usable frame. E.g. with length_ 100, next 50 becomes 51
        // and next 99 stays 99.
        next = std::min(length_ - 1, next + 1);
        tokensAtFrame = 0;
        lastTokenFrame = -1;
    }

    // Flushes tokens still pending at the last frames of a recording.
    void tail(std::int64_t t) {
        // Makes up to maxSymbolsPerStep joint calls and stops sooner after consecutiveBlankLimit
        // blanks in a row. The frames cycle through tau, the last effective frame and the one
        // before it, each clipped to the view's last frame.
        if (tdt_.maxSymbolsPerStep >= 1) {
            const std::int64_t lastFrame = frames_.count - 1;
            std::int64_t blanksInRow = 0;
            std::int64_t budget = tdt_.maxSymbolsPerStep;
            std::int64_t tau = t;
            for (std::int64_t step = 0; blanksInRow < tdt_.consecutiveBlankLimit; ++step) {
                checkCancellation();
                prepareDecoderStep();
                const std::int64_t candidates[3] = {std::min(lastFrame, tau), std::min(lastFrame, length_ - 1),
                                                    std::min(lastFrame, std::max<std::int64_t>(length_ - 2, 0))};
                const Choice choice = decideAt(candidates[step % 3], false);
                if (choice.token == blank()) {
                    ++blanksInRow;
                } else {
                    // Tail tokens are stamped at tau, clipped to the last effective frame.
                    record(choice.token, std::min(length_ - 1, tau), choice.duration, choice.confidence);
                    feed(choice.token);
                    blanksInRow = 0;
                }
                // E.g. tau 98, length_ 100 and duration 0 give 99, then 100, and the candidates
                // clip it back.
                tau = std::min(length_, tau + std::max<std::int64_t>(choice.duration, 1));
                if (--budget == 0) break;
            }
        }
        cached_.reset();
        caller_.predictorOutput.reset();
    }

    void record(std::int64_t token, std::int64_t frame, std::int64_t duration, float confidence) {
        // Window frames become global frames. E.g. offset 500 and frame 12 give 512, which is
        // suppressed when the threshold is 520. Suppressed tokens still become the last token and
        // are fed to the predictor.
        const std::int64_t global = window_.globalFrameOffset + frame;
        if (!window_.emitTokensAfterGlobalFrame || global >= *window_.emitTokensAfterGlobalFrame) {
            hypothesis_.ySequence.push_back(token);
            hypothesis_.timestamps.push_back(global);
            hypothesis_.tokenDurations.push_back(duration);
            hypothesis_.tokenConfidences.push_back(confidence);
            hypothesis_.score += confidence;
        } else {
            hypothesis_.suppressedTokens.push_back(token);
            hypothesis_.suppressedTimestamps.push_back(global);
        }
        hypothesis_.lastToken = token;
        lastToken_ = token;
    }

    void feed(std::int64_t token) {
        cached_ = predict(token);
        caller_.predictorOutput = cached_;
        hypothesis_.decState = working_;
    }

    bool isPunctuation(std::int64_t token) const {
        if (window_.punctuationTokenIds) return window_.punctuationTokenIds->contains(token);
        const auto& defaults = ASRConstants::punctuationTokens;
        return std::find(defaults.begin(), defaults.end(), token) != defaults.end();
    }

    // After a punctuation token, the cached output is dropped, so the next window runs the
    // predictor on that token again. The time jump is how far t overshot length_, e.g. t 103 with
    // length_ 100 gives 3.
    void finish(std::int64_t t) {
        caller_.hiddenState = working_.hiddenState;
        caller_.cellState = working_.cellState;
        caller_.predictorOutput = window_.isLastChunk ? nullptr : cached_;
        caller_.lastToken = lastToken_;
        if (lastToken_ && isPunctuation(*lastToken_)) caller_.predictorOutput.reset();
        caller_.timeJump = window_.isLastChunk ? std::nullopt : std::optional<std::int64_t>(t - length_);
    }

    const TdtConfig& tdt_;
    TdtModelInference& inference_;
    const Window& window_;
    TdtDecoderState& caller_;
    const std::stop_token stop_;
    const EncoderFrameView& frames_;
    const std::int64_t length_;
    const std::shared_ptr<MLMultiArray> tokenInput_;
    const std::shared_ptr<MLMultiArray> tokenLength_;
    const TdtJointWorkspace joint_;
    TdtDecoderState working_;
    std::optional<std::int64_t> lastToken_;
    std::shared_ptr<MLMultiArray> cached_;
    TdtHypothesis hypothesis_;
};

// Ids the French path replaces when a Latin-script alternative appears in the top-k.
const std::set<std::int64_t>& TdtDecoderV3::englishBlocklistIds() {
    static const std::set<std::int64_t> ids{
        506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974, 5831, 1647, 3109, 924,
        4020, 4250, 1714, 4908, 4223, 6167, 2783, 4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491,
        3592, 2681, 1960, 547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
    return ids;
}

TdtDecoderV3::TdtDecoderV3(ASRConfig config) : logger_("TDT"), config_(std::move(config)) {}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const Window& window, TdtDecoderState& decoderState,
                                              std::stop_token stop) {
    // A window with fewer than two encoder frames returns an empty hypothesis over the unchanged
    // state.
    if (window.encoderSequenceLength < 2) return TdtHypothesis::empty(decoderState);
    const EncoderFrameView frames(window.encoderOutput, window.encoderSequenceLength, config_.encoderHiddenSize());
    std::int64_t t = window.contextFrameAdjustment;
    if (window.initialTimeIndexOverride) {
        t = *window.initialTimeIndexOverride;
    } else if (decoderState.timeJump) {
        const std::int64_t jump = *decoderState.timeJump;
        // A zero jump with no context adjustment starts at frame 25. Otherwise, the jump is added
        // to the adjustment and floored at 0, e.g. adjustment 10 and jump -3 give 7.
        t = jump == 0 && window.contextFrameAdjustment == 0
                ? 25
                : std::max<std::int64_t>(0, window.contextFrameAdjustment + jump);
    }
    // Frames past the real audio are not decoded, even when the encoder produced them.
    const std::int64_t effectiveLength = std::min(window.actualAudioFrames, window.encoderSequenceLength);
    if (t >= effectiveLength) return TdtHypothesis::empty(decoderState);
    Run run(*this, window, decoderState, std::move(stop), frames, effectiveLength);
    return run.decode(t);
}

void TdtDecoderV3::applyEnglishBlocklist(std::int64_t& label, float& score, const std::vector<std::int64_t>& topKIds,
                                         const std::vector<float>& topKLogits, const Vocabulary& vocabulary,
                                         std::int64_t blankId) {
    const auto& blocklist = englishBlocklistIds();
    if (label == blankId || !blocklist.contains(label)) return;
    const std::size_t count = std::min(topKIds.size(), topKLogits.size());
    std::optional<std::size_t> winner;
    for (std::size_t index = 0; index < count; ++index) {
        const std::int64_t id = topKIds[index];
        if (id == blankId || blocklist.contains(id)) continue;
        const auto piece = vocabulary.find(id);
        if (piece == vocabulary.end() || !inScript(piece->second, Script::latin)) continue;
        // Picks the highest-logit candidate that is non-blank, not on the list and in Latin
        // script.
        if (!winner || topKLogits[index] > topKLogits[*winner]) winner = index;
    }
    if (!winner) return;
    label = topKIds[*winner];
    // The new score is a softmax over all top-k logits, skipped ones included, shifted by the
    // maximum for stability. E.g. logits 2, 1 and 0 with winner 1 give e^-1/(1+e^-1+e^-2) ≈ 0.245.
    float maximum = -std::numeric_limits<float>::infinity();
    for (float logit : topKLogits) maximum = std::max(maximum, logit);
    float sum = 0;
    for (float logit : topKLogits) sum += std::exp(logit - maximum);
    score = sum > 0 ? std::exp(topKLogits[*winner] - maximum) / sum : 0.0f;
}

}  // namespace tessaro
