/*
 * Drives AsrManager::runInference and transcribe against scripted test models. The tests check how
 * each InferenceLengthPolicy sets the lengths handed to the preprocessor, how model versions treat
 * a language hint, and how encoder inputs and missing outputs are handled. They also check that
 * the pooled window array is returned, when an empty decode is retried under the full encoder
 * length, and how audio is frame-aligned. Model sets come from the fixture's tableSet and wordSet.
 * logged swaps in a preprocessor that records its calls under a name, which
 * testsupport::preprocessorCalls then reads, so each test clears or names its own log before
 * counting calls.
 */
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/ParakeetTestSupport.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/MLArrayCache.hpp"
#include "platform/ml/MLError.hpp"

#include <gtest/gtest.h>

using namespace parakeettest;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using tessaro::ASRConfig;
using tessaro::ASRError;
using tessaro::BatchRecognizer;
using tessaro::InferenceLengthPolicy;
using tessaro::Language;
using tessaro::TdtDecoderState;
using testsupport::ParakeetFrontEndOptions;
using testsupport::PreprocessorCall;
using testsupport::TdtScriptStep;

namespace {

// Window size in samples: noisyWindow pads to it by default, and the full-window length policies
// declare it.
constexpr std::int64_t window = 240000;

// Tokens 100 ("hello") and 101 ("world") at the window's frames 3 and 6.
std::map<std::int64_t, TdtScriptStep> helloWorldAt3And6() { return {{3, {100, 1, 0.9f, {}}}, {6, {101, 1, 0.9f, {}}}}; }

// A token at every frame from `from` to `to`.
std::map<std::int64_t, TdtScriptStep> tokensAtFrames(std::int64_t from, std::int64_t to) {
    std::map<std::int64_t, TdtScriptStep> table;
    // Each frame in the closed range from..to gets token 100 with the same step values.
    for (std::int64_t frame = from; frame <= to; ++frame) table[frame] = {100, 1, 0.9f, {}};
    return table;
}

BatchRecognizer::WindowInference inferenceOf(const std::vector<float>& samples, std::int64_t originalLength,
                                             std::optional<std::int64_t> emitAfter = std::nullopt) {
    // Unlike the fixture's run helper, this marks the window as the last chunk and can set an
    // emission limit through emitAfter. Tests pass it straight to runInference or
    // executeMLInferenceWithTimings.
    return {.samples = samples,
            .originalLength = originalLength,
            .actualAudioFrames = std::nullopt,
            .contextFrameAdjustment = 0,
            .isLastChunk = true,
            .globalFrameOffset = 0,
            .language = std::nullopt,
            .emitTokensAfterGlobalFrame = emitAfter,
            .initialTimeIndexOverride = std::nullopt};
}

// A window of `length` noisy samples filled up with zeros.
std::vector<float> noisyWindow(std::int64_t length, std::int64_t size = window) {
    Recording recording(size);
    // The first `length` samples get noise at level 0.1, and the rest of `size` stays zero.
    recording.burst(0, length, 0.1f);
    return recording.samples();
}

class AsrManagerPipelineTest : public ParakeetFixture {
protected:
    BatchRecognizer::InferenceResult run(AsrManager& manager, const std::vector<float>& samples,
                                         std::optional<std::int64_t> originalLength, InferenceLengthPolicy policy,
                                         std::optional<Language> language = std::nullopt) {
        // Each call gets a fresh decoder state sized to the manager's layer count, so runs never
        // share decoder state.
        TdtDecoderState state = TdtDecoderState::make(manager.decoderLayerCount());
        // isLastChunk is false and there is no emission limit, in contrast to inferenceOf.
        const BatchRecognizer::WindowInference inference{.samples = samples,
                                                         .originalLength = originalLength,
                                                         .actualAudioFrames = std::nullopt,
                                                         .contextFrameAdjustment = 0,
                                                         .isLastChunk = false,
                                                         .globalFrameOffset = 0,
                                                         .language = language,
                                                         .emitTokensAfterGlobalFrame = std::nullopt,
                                                         .initialTimeIndexOverride = std::nullopt};
        return manager.runInference(inference, policy, state);
    }

    static ParakeetModelSet logged(ParakeetModelSet set, const std::string& log) {
        ParakeetFrontEndOptions options;
        options.log = log;
        // Clearing first makes the named log start empty each time a set is built, so later call
        // counts see only this set's runs.
        testsupport::clearPreprocessorCalls(log);
        // Versions with a fused encoder take the fused preprocessor; the rest take the plain one.
        set.bundles[std::string(AsrModels::preprocessorFile)] =
            tessaro::hasFusedEncoder(set.version) ? testsupport::parakeetFusedPreprocessor(options)
                                                  : testsupport::parakeetPreprocessor(options);
        return set;
    }

    // A v3 set whose joint emits the script words only at the full encoder
    // length, so actual lengths decode nothing and the full-length retry succeeds.
    ParakeetModelSet fullLengthSet(AsrModelVersion version, float probability = 0.95f) {
        ParakeetJointOptions options;
        options.minEncoderLength = 188;
        // The probability goes to the scripted joint; the no-credible-retry test lowers it to 0.5
        // to get an empty result with no recovery.
        options.probability = probability;
        return logged(wordSet(version, options), "full-length");
    }
};

// Two noise bursts (two onsets) in 3 s of audio.
std::vector<float> twoWords() {
    // Noise bursts over samples 8000–16000 and 24000–32000, with silence around them.
    return Recording(48000).burst(8000, 16000).burst(24000, 32000).samples();
}

}  // namespace

TEST_F(AsrManagerPipelineTest, TrimmedTailSilencesTheEndAndCountsWholeFrames) {
    // F frames of real audio: one token per frame before the last one (a token
    // decided on frame F - 1 waits for a last window's tail), at most 150.
    struct Case {
        std::int64_t length;
        std::int64_t trimmed;
        std::int64_t lastTokenFrame;
    };
    const auto manager = this->manager(logged(tableSet(AsrModelVersion::v3, tokensAtFrames(0, 187)), "trim"));
    // F is the trimmed length over 1280. 46080 gives F = 36 and a last token at 34; 32000 gives F
    // = 25 and a last token at 23. 236800 gives F = 185, but the cap of 150 tokens ends at frame
    // 149.
    for (const Case& c : std::vector<Case>{{240000, 236800, 149}, {50000, 46080, 34}, {33000, 32000, 23}}) {
        testsupport::clearPreprocessorCalls("trim");
        const auto result = run(*manager, noisyWindow(c.length), c.length, InferenceLengthPolicy::trimmedTail);
        // The preprocessor records the trimmed length as both of its values.
        EXPECT_EQ(testsupport::preprocessorCalls("trim"), (std::vector<PreprocessorCall>{{c.trimmed, c.trimmed}}));
        ASSERT_FALSE(result.hypothesis.timestamps.empty());
        EXPECT_EQ(result.hypothesis.timestamps.back(), c.lastTokenFrame) << c.length;
    }
    // Without the policy the same window reads frames up to 36 (F = 37).
    const auto whole = run(*manager, noisyWindow(46080), 46080 + 1280, InferenceLengthPolicy());
    EXPECT_EQ(whole.hypothesis.timestamps.back(), 35);
}

TEST_F(AsrManagerPipelineTest, DeclaredLengthsPerPolicy) {
    const auto manager = this->manager(logged(tableSet(AsrModelVersion::v3, helloWorldAt3And6()), "lengths"));
    // The default policy with a given length records {20000, 20000}. preprocessorFull and a
    // missing original length both record the full 240000 as the first value, while the second
    // stays 20000.
    run(*manager, noisyWindow(20000), 20000, InferenceLengthPolicy());
    run(*manager, noisyWindow(20000), 20000, InferenceLengthPolicy::preprocessorFull);
    run(*manager, noisyWindow(20000), std::nullopt, InferenceLengthPolicy());
    EXPECT_EQ(testsupport::preprocessorCalls("lengths"),
              (std::vector<PreprocessorCall>{{20000, 20000}, {240000, 20000}, {240000, 20000}}));
}

TEST_F(AsrManagerPipelineTest, TheFullMelLengthIsDeclaredOnlyForRankThreeMel) {
    // A rank-3 mel whose last dimension is 1501, and a length array holding 300.
    auto mel = MLMultiArray::make({1, 128, 1501}, MLMultiArrayDataType::float32);
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    length->setValue(0, 300);
    const auto provider = std::make_shared<platform::ml::MLDictionaryFeatureProvider>(
        platform::ml::multiArrayFeatures({{"mel", mel}, {"mel_length", length}}));
    // The returned provider declares mel_length as the mel's last dimension, 1501, and keeps the
    // same mel array. It leaves the caller's length array at 300, so the new length arrives in a
    // different array.
    const auto full = AsrManager::declaringFullMelLength(provider);
    EXPECT_EQ(full->featureValue("mel_length")->multiArrayValue()->value(0), 1501);
    EXPECT_EQ(full->featureValue("mel")->multiArrayValue(), mel);
    EXPECT_EQ(length->value(0), 300);

    const auto flat = std::make_shared<platform::ml::MLDictionaryFeatureProvider>(platform::ml::multiArrayFeatures(
        {{"mel", MLMultiArray::make({128, 1501}, MLMultiArrayDataType::float32)}, {"mel_length", length}}));
    // A rank-2 mel gets back the very same provider.
    EXPECT_EQ(AsrManager::declaringFullMelLength(flat), flat);
}

TEST_F(AsrManagerPipelineTest, DecoderSettingsAndLanguageHintPerVersion) {
    struct Case {
        AsrModelVersion version;
        std::string debugLine;
    };
    const std::string v2Line = "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is ";
    // v2 and tdtCtc110m log the generic line naming the loaded version, and tdtJa logs its own
    // line. v3, redux, ultra and phonon2 log no hint line.
    const std::vector<Case> cases{
        {AsrModelVersion::v2, v2Line + "v2."},
        {AsrModelVersion::v3, ""},
        {AsrModelVersion::redux, ""},
        {AsrModelVersion::ultra, ""},
        {AsrModelVersion::phonon2, ""},
        {AsrModelVersion::tdtCtc110m, v2Line + "tdtCtc110m."},
        {AsrModelVersion::tdtJa, "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports "
                                 "Latin/Cyrillic only; Japanese output is always kept."},
    };
    for (const Case& c : cases) {
        const auto manager = this->manager(tableSet(c.version, helloWorldAt3And6()));
        // Counting the log lines first lets the check below look only at lines this run wrote.
        const std::size_t before = log.lines().size();
        // The version's blank id ends every blank step and its hidden size reads the frames.
        const auto result = run(*manager, noisyWindow(48000), 48000, InferenceLengthPolicy(), Language::english);
        EXPECT_EQ(result.hypothesis.ySequence, (std::vector<std::int64_t>{100, 101})) << tessaro::caseName(c.version);
        const auto lines = log.lines();
        // find(...) == 0 holds only when the line begins with the prefix.
        const bool logged = std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                                        [](const std::string& line) { return line.find("Ignoring `language`") == 0; });
        EXPECT_EQ(logged, !c.debugLine.empty()) << tessaro::caseName(c.version);
        if (!c.debugLine.empty()) {
            EXPECT_FALSE(linesWith(c.debugLine).empty()) << c.debugLine;
        }
    }
}

TEST_F(AsrManagerPipelineTest, OnlyTheV3FamilyHandsTheHintAndItsVocabularyToTheDecoder) {
    // Frame 4 decides the Cyrillic "privet" (200), with "hello" (100) as the best Latin candidate.
    const std::map<std::int64_t, TdtScriptStep> table{{4, {200, 1, 0.9f, {{200, 5.0f}, {100, 4.0f}}}}};
    ParakeetJointOptions options;
    // Two candidates per step, so the joint offers the Latin 100 next to the chosen 200.
    options.topK = 2;
    for (AsrModelVersion version : {AsrModelVersion::v3, AsrModelVersion::v2}) {
        const auto manager = this->manager(tableSet(version, table, options));
        // With an English hint, v3 switches to 100 while v2 keeps 200; without a hint, both keep
        // 200.
        EXPECT_EQ(run(*manager, noisyWindow(48000), 48000, InferenceLengthPolicy(), Language::english).hypothesis.ySequence,
                  (std::vector<std::int64_t>{version == AsrModelVersion::v3 ? 100 : 200}));
        EXPECT_EQ(run(*manager, noisyWindow(48000), 48000, InferenceLengthPolicy()).hypothesis.ySequence,
                  (std::vector<std::int64_t>{200}));
    }
}

TEST_F(AsrManagerPipelineTest, AFusedSetDecodesFromThePreprocessorsEncoderOutput) {
    const auto manager = this->manager(tableSet(AsrModelVersion::tdtCtc110m, helloWorldAt3And6()));
    const auto result = run(*manager, noisyWindow(48000), 48000, InferenceLengthPolicy());
    EXPECT_EQ(result.hypothesis.ySequence, (std::vector<std::int64_t>{100, 101}));
    // With 48000 samples: (1 + 300 + 7) / 8 = 308 / 8 = 38 encoder frames in integer division.
    EXPECT_EQ(result.encoderSequenceLength, (1 + 48000 / 160 + 7) / 8);
}

TEST_F(AsrManagerPipelineTest, EitherEncoderLayoutDecodes) {
    for (auto layout : {testsupport::EncoderLayout::hiddenTime, testsupport::EncoderLayout::timeHidden}) {
        ParakeetFrontEndOptions options;
        options.layout = layout;
        auto set = wordSet(AsrModelVersion::v3);
        set.bundles["Encoder.mlmodelc"] = testsupport::parakeetEncoder(options);
        TdtDecoderState state = TdtDecoderState::make(2);
        // Both the hidden-by-time and the time-by-hidden encoder output must decode to the same
        // two words.
        EXPECT_EQ(manager(set)->transcribe(twoWords(), state).text, "hello world");
    }
}

TEST_F(AsrManagerPipelineTest, EncoderInputsComeFromThePreprocessorsOutputOrElseItsInput) {
    ParakeetModelSet set = tableSet(AsrModelVersion::v3, helloWorldAt3And6());
    ParakeetFrontEndOptions needsLength;
    needsLength.extraEncoderInputs = {"audio_length"};
    // An encoder that also asks for audio_length still decodes, with the input taken from the
    // preprocessor's inputs.
    set.bundles["Encoder.mlmodelc"] = testsupport::parakeetEncoder(needsLength);
    EXPECT_EQ(run(*manager(set), noisyWindow(48000), 48000, InferenceLengthPolicy()).hypothesis.ySequence,
              (std::vector<std::int64_t>{100, 101}));

    ParakeetFrontEndOptions noLength;
    noLength.omitOutputs = {"mel_length"};
    // With mel_length omitted from the preprocessor's outputs and the default encoder needing it,
    // the run fails with processingFailed. The message lists the available and fallback inputs.
    set.bundles["Preprocessor.mlmodelc"] = testsupport::parakeetPreprocessor(noLength);
    set.bundles["Encoder.mlmodelc"] = testsupport::parakeetEncoder();
    try {
        run(*manager(set), noisyWindow(48000), 48000, InferenceLengthPolicy());
        FAIL() << "decoded without mel_length";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_STREQ(error.what(),
                     "ASR processing failed: Missing required encoder input: mel_length. Available inputs: mel, "
                     "fallback inputs: audio_length, audio_signal");
    }
}

TEST_F(AsrManagerPipelineTest, MissingModelsAndOutputs) {
    struct Case {
        std::string omitted;
        std::string message;
    };
    // Omitting the encoder's main output or its length output each gives its own processingFailed
    // message.
    for (const Case& c : std::vector<Case>{{"encoder", "ASR processing failed: Invalid encoder output"},
                                           {"encoder_length", "ASR processing failed: Invalid encoder output length"}}) {
        ParakeetModelSet set = tableSet(AsrModelVersion::v3, helloWorldAt3And6());
        ParakeetFrontEndOptions options;
        options.omitOutputs = {c.omitted};
        set.bundles["Encoder.mlmodelc"] = testsupport::parakeetEncoder(options);
        try {
            run(*manager(set), noisyWindow(48000), 48000, InferenceLengthPolicy());
            FAIL() << c.omitted;
        } catch (const ASRError& error) {
            EXPECT_STREQ(error.what(), c.message.c_str());
        }
    }
    AsrModels models = loadSet(tableSet(AsrModelVersion::v3, helloWorldAt3And6()));
    using ModelRole = AsrModels::Model AsrModels::*;
    // ModelRole points to an AsrModels member, so one loop can null each role in turn. Each pass
    // nulls one model in a copy of the loaded set, leaving the other models in place, and expects
    // notInitialized.
    for (ModelRole role : {&AsrModels::preprocessor, &AsrModels::decoder, &AsrModels::joint}) {
        AsrModels broken = models;
        broken.*role = nullptr;
        AsrManager manager(ASRConfig::defaultConfig(), broken);
        try {
            run(manager, noisyWindow(48000), 48000, InferenceLengthPolicy());
            FAIL() << "decoded without a model";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
        }
    }
}

TEST_F(AsrManagerPipelineTest, ThePooledWindowArrayGoesBackAfterEveryRunFailedOnesIncluded) {
    // The pool key for a float32 array of shape {1, 250000}, matching the 250000-sample windows
    // run below.
    const tessaro::MLArrayCache::CacheKey key{{1, 250000}, MLMultiArrayDataType::float32};
    auto& pool = tessaro::sharedMLArrayCache();
    ParakeetModelSet failing = tableSet(AsrModelVersion::v3, helloWorldAt3And6());
    ParakeetFrontEndOptions options;
    options.omitOutputs = {"encoder"};
    failing.bundles["Encoder.mlmodelc"] = testsupport::parakeetEncoder(options);
    const auto failingManager = manager(failing);
    // `this->` is needed because inside its own initializer the name `manager` already refers to
    // the local variable being declared.
    const auto manager = this->manager(tableSet(AsrModelVersion::v3, helloWorldAt3And6()));
    // The pool may already hold such arrays from earlier tests, so counts are compared with
    // max(before, 1).
    const std::size_t before = pool.count(key);

    // After a failing run, and again after a successful one, the array must be back in the pool.
    EXPECT_THROW(run(*failingManager, noisyWindow(48000, 250000), 48000, InferenceLengthPolicy()), ASRError);
    EXPECT_EQ(pool.count(key), std::max<std::size_t>(before, 1));
    run(*manager, noisyWindow(48000, 250000), 48000, InferenceLengthPolicy());
    EXPECT_EQ(pool.count(key), std::max<std::size_t>(before, 1));
    std::stop_source stop;
    // The stop is requested before the call, so runInference throws CancellationError, and the
    // array must still come back.
    stop.request_stop();
    TdtDecoderState state = TdtDecoderState::make(2);
    const std::vector<float> samples = noisyWindow(48000, 250000);
    EXPECT_THROW(manager->runInference(inferenceOf(samples, 48000), InferenceLengthPolicy(), state, stop.get_token()),
                 tessaro::CancellationError);
    EXPECT_EQ(pool.count(key), std::max<std::size_t>(before, 1));
}

TEST_F(AsrManagerPipelineTest, AnEmptyDecodeOfSpeechIsRecoveredUnderTheFullEncoderLength) {
    const auto manager = this->manager(fullLengthSet(AsrModelVersion::v3));
    TdtDecoderState state = TdtDecoderState::make(2);
    const auto result = manager->transcribe(twoWords(), state);
    EXPECT_EQ(result.text, "hello world");
    // The recovery is logged once, naming the 3.0 s of speech and the 2 tokens recovered.
    EXPECT_EQ(linesWith("Empty decode of 3.0 s of speech recovered with the encoderFull length policy (#909): 2 tokens")
                  .size(),
              1u);
    // Two runs: the actual lengths, then the first policy.
    EXPECT_EQ(testsupport::preprocessorCalls("full-length").size(), 2u);
    // The caller's state is the retry's: it fed both words.
    EXPECT_EQ(state.lastToken, 101);
}

TEST_F(AsrManagerPipelineTest, WhenNoRetryIsCredibleTheEmptyFirstResultAndItsStateStand) {
    // At probability 0.5 no retry is accepted: the text stays empty, six preprocessor runs are
    // recorded, and no recovery is logged.
    const auto manager = this->manager(fullLengthSet(AsrModelVersion::v3, 0.5f));
    const auto samples = twoWords();
    TdtDecoderState state = TdtDecoderState::make(2);
    const auto result = manager->transcribe(samples, state);
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(testsupport::preprocessorCalls("full-length").size(), 6u);
    EXPECT_TRUE(linesWith("Empty decode of").empty());

    // Rebuilds the first run by hand: 48000 samples align up to 38 frames of 1280, 48640 samples,
    // then pad out to the window.
    std::vector<float> padded = AsrManager::frameAlignedAudio(samples, true).samples;
    padded.resize(window, 0.0f);
    TdtDecoderState firstRunOnly = TdtDecoderState::make(2);
    manager->runInference(inferenceOf(padded, 48640), InferenceLengthPolicy(), firstRunOnly);
    // The caller's state must equal the first run's state, so rejected retries leave no trace in
    // it.
    EXPECT_EQ(state.lastToken, firstRunOnly.lastToken);
    for (std::int64_t index = 0; index < state.hiddenState->count(); ++index) {
        ASSERT_EQ(state.hiddenState->value(index), firstRunOnly.hiddenState->value(index));
        ASSERT_EQ(state.cellState->value(index), firstRunOnly.cellState->value(index));
    }
}

TEST_F(AsrManagerPipelineTest, NoRecoveryOutsideTheV3FamilyForQuietOrShortAudioOrSuppressedTokens) {
    struct Case {
        std::string name;
        AsrModelVersion version;
        std::vector<float> samples;
    };
    // Each row must keep a single preprocessor run: three versions outside the v3 family, v3 audio
    // at level 0.002, and v3 audio of only 30000 samples.
    const std::vector<Case> cases{
        {"v2", AsrModelVersion::v2, twoWords()},
        {"tdtCtc110m", AsrModelVersion::tdtCtc110m, twoWords()},
        {"tdtJa", AsrModelVersion::tdtJa, twoWords()},
        {"quiet", AsrModelVersion::v3, Recording(48000).burst(8000, 16000, 0.002f).burst(24000, 32000, 0.002f).samples()},
        {"short", AsrModelVersion::v3, Recording(30000).burst(4000, 8000).burst(16000, 20000).samples()},
    };
    for (const Case& c : cases) {
        // fullLengthSet logs under "full-length" and clears that log on each call, so the count of
        // 1 belongs to this row alone.
        const auto manager = this->manager(fullLengthSet(c.version));
        TdtDecoderState state = TdtDecoderState::make(manager->decoderLayerCount());
        EXPECT_EQ(manager->transcribe(c.samples, state).text, "") << c.name;
        EXPECT_EQ(testsupport::preprocessorCalls("full-length").size(), 1u) << c.name;
    }

    // Tokens decided before the emission limit are suppressed, not lost: no retry.
    const auto manager = this->manager(logged(tableSet(AsrModelVersion::v3, helloWorldAt3And6()), "suppressed"));
    TdtDecoderState state = TdtDecoderState::make(2);
    const std::vector<float> samples = noisyWindow(48000);
    // With the limit at global frame 100, the tokens at frames 3 and 6 land in suppressedTokens.
    // One preprocessor run shows no retry was made.
    const auto result = manager->executeMLInferenceWithTimings(inferenceOf(samples, 48000, 100), state, {});
    EXPECT_TRUE(result.hypothesis.ySequence.empty());
    EXPECT_EQ(result.hypothesis.suppressedTokens, (std::vector<std::int64_t>{100, 101}));
    EXPECT_EQ(testsupport::preprocessorCalls("suppressed").size(), 1u);
}

TEST_F(AsrManagerPipelineTest, NonFiniteSamplesNeverCrashAndNeverStartARecovery) {
    const auto manager = this->manager(fullLengthSet(AsrModelVersion::v3));
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        testsupport::clearPreprocessorCalls("full-length");
        std::vector<float> samples = twoWords();
        // The bad values sit inside the two bursts, one with each sign.
        samples[9000] = bad;
        samples[25000] = -bad;
        TdtDecoderState state = TdtDecoderState::make(2);
        EXPECT_EQ(manager->transcribe(samples, state).text, "");
        EXPECT_EQ(testsupport::preprocessorCalls("full-length").size(), 1u);
    }
}

TEST_F(AsrManagerPipelineTest, FrameAlignment) {
    struct Case {
        std::int64_t count;
        bool allowed;
        std::int64_t length;
    };
    // With alignment allowed, lengths round up to whole 1280-sample frames: 1281 becomes 2560, and
    // 239000 becomes 187 × 1280 = 239360. 1280 and 0 stay, and 239500 stays unchanged. With
    // alignment refused, 1281 stays 1281.
    const std::vector<Case> cases{{1281, true, 2560}, {1280, true, 1280},     {239000, true, 239360},
                                  {239500, true, 239500}, {1281, false, 1281}, {0, true, 0}};
    for (const Case& c : cases) {
        const auto aligned =
            AsrManager::frameAlignedAudio(std::vector<float>(static_cast<std::size_t>(c.count), 0.5f), c.allowed);
        EXPECT_EQ(aligned.frameAlignedLength, c.length) << c.count;
        ASSERT_EQ(static_cast<std::int64_t>(aligned.samples.size()), c.length) << c.count;
        // Samples added by alignment are zero padding.
        if (c.length > c.count) {
            EXPECT_EQ(aligned.samples.back(), 0.0f);
        }
    }
}
