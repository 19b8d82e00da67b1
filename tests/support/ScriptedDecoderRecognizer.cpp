/*
 * Provides a test recogniser whose encoder output is built from a per-frame script and whose
 * decoding runs the real TDT decoder over scripted networks. runInference derives an encoder
 * length from the window, fills a fixed 188-frame tensor from the script, and passes it to
 * TdtDecoderV3 with the window's offsets. Once a run counter passes blankAfterRuns, every frame is
 * blank instead. Clones from makeWorkerClone share the same immutable Setup and the same atomic
 * counter, so blankAfterRuns counts runs across all clones. Text, timings and confidences come
 * from the Setup's vocabulary by fixed rules.
 */
#include "tests/support/ScriptedDecoderRecognizer.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"

#include <algorithm>
#include <numeric>

using namespace tessaro;

namespace testsupport {

namespace {

// The tensor always holds this many time frames, and encoderLength is capped to it.
constexpr std::int64_t encoderFrames = 188;
constexpr std::int64_t hidden = 1024;
// Used to round the declared sample count up to whole frames: 2560 samples give 2 frames, 2561
// give 3.
constexpr std::int64_t frameSamples = 1280;

// The leading mark becomes a space in convertTokensToText, so ids 3 and 4 read as "w3 w4".
BatchRecognizer::Vocabulary defaultVocabulary() {
    BatchRecognizer::Vocabulary vocabulary;
    for (std::int64_t id = 0; id < 8192; ++id) vocabulary[id] = "\u2581w" + std::to_string(id);
    return vocabulary;
}

}  // namespace

ScriptedDecoderRecognizer::ScriptedDecoderRecognizer(Setup setup)
    : setup_(std::make_shared<const Setup>(std::move(setup))), runs_(std::make_shared<std::atomic<std::int64_t>>(0)) {
    // setup_ points to const, so an empty vocabulary is filled on a copy that replaces it. Clones
    // then reuse the filled copy.
    if (setup_->vocabulary.empty()) {
        auto filled = std::make_shared<Setup>(*setup_);
        filled->vocabulary = defaultVocabulary();
        setup_ = filled;
    }
}

// Shares both the Setup and the run counter, and skips the vocabulary filling done by the public
// constructor.
ScriptedDecoderRecognizer::ScriptedDecoderRecognizer(std::shared_ptr<const Setup> setup,
                                                     std::shared_ptr<std::atomic<std::int64_t>> runs)
    : setup_(std::move(setup)), runs_(std::move(runs)) {}

BatchRecognizer::InferenceResult ScriptedDecoderRecognizer::runInference(const WindowInference& window,
                                                                         InferenceLengthPolicy lengthPolicy,
                                                                         TdtDecoderState& decoderState,
                                                                         std::stop_token stop) {
    const auto windowSize = static_cast<std::int64_t>(window.samples.size());
    // With preprocessorFull the whole window counts, otherwise originalLength when set. For
    // example, 3000 samples with originalLength 2000 give (2000 + 1279) / 1280 = 2 encoder frames.
    const std::int64_t declared = lengthPolicy.contains(InferenceLengthPolicy::preprocessorFull)
                                      ? windowSize
                                      : window.originalLength.value_or(windowSize);
    const std::int64_t encoderLength = std::min(encoderFrames, (declared + frameSamples - 1) / frameSamples);
    // fetch_add returns the count before this run. With blankAfterRuns = 2, runs 0 and 1 follow
    // the script and every later run is blank.
    const std::int64_t run = runs_->fetch_add(1);
    const bool blank = setup_->blankAfterRuns && run >= *setup_->blankAfterRuns;
    auto encoder = platform::ml::MLMultiArray::make({1, hidden, encoderFrames}, platform::ml::MLMultiArrayDataType::float32);
    // All 188 frames are written, even past encoderLength. The script is asked by global frame:
    // offset plus local frame.
    for (std::int64_t frame = 0; frame < encoderFrames; ++frame) {
        TdtScriptStep step = setup_->script(window.globalFrameOffset + frame);
        if (blank) step = {.token = setup_->config.tdtConfig().blankId, .durationClass = 1, .probability = 1, .topK = {}};
        writeEncoderFrame(*encoder, frame, step, hidden, EncoderLayout::hiddenTime);
    }
    // A fresh decoder is made per call, so state between windows lives only in the caller's
    // decoderState.
    TdtDecoderV3 decoder(setup_->config);
    const TdtDecoderV3::Window decoded{
        .encoderOutput = encoder,
        .encoderSequenceLength = encoderLength,
        .actualAudioFrames = window.actualAudioFrames.value_or(encoderLength),
        .decoderModel = setup_->predictionNetwork,
        .jointModel = setup_->joint,
        .contextFrameAdjustment = window.contextFrameAdjustment,
        .isLastChunk = window.isLastChunk,
        .globalFrameOffset = window.globalFrameOffset,
        .language = window.language,
        .vocabulary = &setup_->vocabulary,
        .punctuationTokenIds = std::nullopt,
        .emitTokensAfterGlobalFrame = window.emitTokensAfterGlobalFrame,
        .initialTimeIndexOverride = window.initialTimeIndexOverride,
    };
    // The encoder length is returned beside the decoded result.
    return {decoder.decodeWithTimings(decoded, decoderState, std::move(stop)), encoderLength};
}

std::shared_ptr<BatchRecognizer> ScriptedDecoderRecognizer::makeWorkerClone() {
    // The private constructor cannot be reached through std::make_shared, hence the plain new.
    return std::shared_ptr<ScriptedDecoderRecognizer>(new ScriptedDecoderRecognizer(setup_, runs_));
}

// Ids missing from the vocabulary are skipped. Every mark becomes a space, then outer spaces are
// trimmed: [3, 4] gives "▁w3▁w4", then " w3 w4", then "w3 w4". Text of only spaces, or no text,
// returns "".
std::string ScriptedDecoderRecognizer::convertTokensToText(const std::vector<std::int64_t>& tokenIds) {
    std::string text;
    for (std::int64_t id : tokenIds) {
        const auto piece = setup_->vocabulary.find(id);
        if (piece != setup_->vocabulary.end()) text += piece->second;
    }
    const std::string mark = "\u2581";
    for (auto found = text.find(mark); found != std::string::npos; found = text.find(mark, found)) {
        text.replace(found, mark.size(), " ");
    }
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Returns nothing if the three lists differ in length; token durations are ignored. Each token
// spans one 0.08 s frame, so timestamp 5 gives 0.40 to 0.48 s. Unknown ids get empty text.
std::vector<TokenTiming> ScriptedDecoderRecognizer::createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                                       const std::vector<std::int64_t>& timestamps,
                                                                       const std::vector<float>& confidences,
                                                                       const std::vector<std::int64_t>&) {
    std::vector<TokenTiming> timings;
    if (tokenIds.size() != timestamps.size() || tokenIds.size() != confidences.size()) return timings;
    for (std::size_t index = 0; index < tokenIds.size(); ++index) {
        const auto piece = setup_->vocabulary.find(tokenIds[index]);
        const double start = static_cast<double>(timestamps[index]) * 0.08;
        timings.push_back({piece == setup_->vocabulary.end() ? "" : piece->second, tokenIds[index], start,
                           start + 0.08, confidences[index]});
    }
    return timings;
}

// An empty result gives 0.1, and no confidences gives 0.5. Otherwise the mean is clamped to [0.1,
// 1], so 0.9 and 0.7 give 0.8. tokenCount is ignored.
float ScriptedDecoderRecognizer::calculateConfidence(std::int64_t, bool isEmpty,
                                                     const std::vector<float>& tokenConfidences) {
    if (isEmpty || tokenConfidences.empty()) return isEmpty ? 0.1f : 0.5f;
    const float sum = std::accumulate(tokenConfidences.begin(), tokenConfidences.end(), 0.0f);
    return std::clamp(sum / static_cast<float>(tokenConfidences.size()), 0.1f, 1.0f);
}

}  // namespace testsupport
