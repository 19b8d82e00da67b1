/*
 * Runs CtcLogProbInference and CtcKeywordSpotter against scripted CTC model pairs whose 16-class
 * output is coded by the level of the input audio. The tests check row counts, frame timing,
 * stitching of overlapping windows, averaging in the probability domain, handling of input and
 * output layouts, error text and debug traces. Each load goes through the fixture into its own
 * numbered subfolder of a temporary folder, so options never carry over between model pairs. The
 * helpers build audio from per-frame class lists, read back the argmax class of each row, and turn
 * silence or missing frames into expected blanks.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcLogProbInference.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "platform/ml/MLError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/support/CtcScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using tessaro::CtcFrames;
using tessaro::CtcKeywordSpotter;
using tessaro::CtcLogProbInference;
using tessaro::CtcLogProbResult;
using tessaro::CtcModels;
using tessaro::CustomVocabularyContext;
using tessaro::CustomVocabularyTerm;
using testsupport::CtcScriptedOptions;
using ::testing::Contains;
using ::testing::IsSupersetOf;

constexpr int blank = 15;  // the scripted pair's 16 classes
// Stands for a zero probability in the averaging cases, where it must survive exactly rather than
// turn into a NaN.
constexpr float ninf = -std::numeric_limits<float>::infinity();

// Level-coded audio of `classes` (-1: silence), cut or padded to `samples`.
std::vector<float> audioOf(const std::vector<std::int64_t>& classes, std::size_t samples) {
    // Resizing either cuts the coded audio or pads it with zeros, so a test picks the sample count
    // apart from the class count; for example, 79 frames padded to 100000 samples.
    std::vector<float> audio = testsupport::ctcLevelCodedAudio(classes);
    audio.resize(samples, 0.0f);
    return audio;
}

// Classes cycling through the vocabulary, silence every fourth frame.
std::vector<std::int64_t> pattern(std::size_t frames) {
    std::vector<std::int64_t> classes;
    // Frames 3, 7, 11 and so on are silence, and the others take f % 15, so only classes 0 to 14
    // appear and never blank. For example, frame 14 gives 14, frame 15 gives silence and frame 16
    // gives 1.
    for (std::size_t f = 0; f < frames; ++f) classes.push_back(f % 4 == 3 ? -1 : static_cast<std::int64_t>(f % 15));
    return classes;
}

// The class each row is most sure of.
std::vector<std::int64_t> bestClasses(const CtcFrames& rows) {
    std::vector<std::int64_t> classes;
    // max_element returns the first of tied maxima, and its distance from begin is the class id.
    for (const auto& row : rows) classes.push_back(std::max_element(row.begin(), row.end()) - row.begin());
    return classes;
}

// Pads to `count` with silence, then maps every negative entry to blank. For example, {2, -1} with
// count 4 becomes {2, 15, 15, 15}.
std::vector<std::int64_t> withBlanks(std::vector<std::int64_t> classes, std::size_t count) {
    classes.resize(count, -1);
    for (auto& c : classes) c = c < 0 ? blank : c;
    return classes;
}

class CtcLogProbInferenceTest : public ::testing::Test {
protected:
    CtcModels models(const CtcScriptedOptions& options = {}) {
        // The pre-increment gives each load a fresh folder named "1", "2" and so on, so two loads
        // in one test never share files.
        return testsupport::loadScriptedCtcModels(folder_.path() / std::to_string(++loads_), options);
    }

    CtcLogProbResult compute(const std::vector<float>& audio, const CtcScriptedOptions& options = {},
                             const tessaro::AppLogger* logger = nullptr) {
        const CtcModels pair = models(options);
        // Passes the same 1.0f and 0.0f that the makeLogProbs calls below use, where a nonzero
        // last float lowers the blank's entry.
        return CtcLogProbInference(pair, blank, 1.0f, 0.0f, logger).compute(audio);
    }

    // The diagnostics of one run.
    std::vector<std::string> debugLines(const std::vector<float>& audio, const CtcScriptedOptions& options = {}) {
        // Turns debug mode on and passes an empty term list, so the captured lines come from the
        // inference trace.
        const CtcKeywordSpotter spotter = CtcKeywordSpotter(models(options), blank).withDebugMode(true);
        LogCapture log;
        spotter.spotKeywordsWithLogProbs(audio, CustomVocabularyContext{{}, 0.5f, -12.0f, 0.52f, 0.54f, 3}, std::nullopt);
        return log.lines();
    }

    testsupport::TemporaryFolder folder_;
    int loads_ = 0;
};

// 240000 samples fill exactly one window, which yields 188 rows.
TEST_F(CtcLogProbInferenceTest, FullWindowKeepsEveryRow) {
    const auto classes = pattern(188);
    const CtcLogProbResult result = compute(audioOf(classes, 240000));
    EXPECT_EQ(result.totalFrames, 188);
    EXPECT_EQ(result.audioSamplesUsed, 240000);
    // The frame duration is the samples per row over a 16000 Hz rate: 240000 / 188 / 16000 ≈
    // 0.0798 s.
    EXPECT_DOUBLE_EQ(result.frameDuration, 240000.0 / 188 / 16000);
    // The last frame's middle lies beyond the window.
    EXPECT_EQ(bestClasses(result.logProbs), withBlanks(std::vector(classes.begin(), classes.end() - 1), 188));
    // These values match logits where the coded class leads each of the other 15 by 10. Its
    // log-softmax is then -log(1 + 15e^-10), and each other class sits 10 lower.
    const float sure = -std::log(1.0f + 15.0f * std::exp(-10.0f));
    EXPECT_NEAR(result.logProbs[0][0], sure, 1e-6f);
    EXPECT_NEAR(result.logProbs[0][1], sure - 10.0f, 1e-6f);
}

// Rows that fall in the zero padding of the model window are dropped, so 100000 samples keep 79
// rows and the duration divides by 79. A single sample still yields one row.
TEST_F(CtcLogProbInferenceTest, ShortAudioDropsTheRowsOfThePadding) {
    const CtcLogProbResult result = compute(audioOf(pattern(79), 100000));
    EXPECT_EQ(result.totalFrames, 79);
    EXPECT_EQ(result.logProbs.size(), 79u);
    EXPECT_EQ(result.audioSamplesUsed, 100000);
    EXPECT_DOUBLE_EQ(result.frameDuration, 100000.0 / 79 / 16000);
    // A single sample still keeps one row.
    EXPECT_EQ(compute({0.5f}).totalFrames, 1);
}

// The second window starts at the 208000 stride and holds 32001 samples. That gives 26 rows, 25 of
// which overlap, so the total is 188 + 1. With 500000 samples, the third window starts at 416000
// and holds 84000 samples, or 66 rows, which is why 41 of them are new.
TEST_F(CtcLogProbInferenceTest, LongAudioStitchesOverlappingWindows) {
    const auto classes = pattern(190);
    const std::vector<float> audio = audioOf(classes, 240001);
    const CtcLogProbResult result = compute(audio);
    // 188 rows, then the second window's 26 rows of which 25 overlap.
    EXPECT_EQ(result.totalFrames, 189);
    EXPECT_EQ(result.audioSamplesUsed, 240001);
    // The frame duration comes from the full first window, not from the shorter last one.
    EXPECT_DOUBLE_EQ(result.frameDuration, 240000.0 / 188 / 16000);
    // Serves as the reference for the stitched rows, since averaging two equal distributions must
    // leave them unchanged.
    const CtcLogProbResult firstWindow = compute(std::vector(audio.begin(), audio.begin() + 240000));
    // Rows 163 to 186 hold the same class in both windows: averaging keeps them.
    for (std::size_t row = 0; row < 187; ++row) {
        for (std::size_t k = 0; k < 16; ++k) {
            EXPECT_NEAR(result.logProbs[row][k], firstWindow.logProbs[row][k], 1e-5f) << row << " " << k;
        }
    }
    // The single row added beyond the first window lies past the coded classes, so it comes out
    // blank.
    EXPECT_EQ(bestClasses(result.logProbs)[188], blank);

    // Three windows: 188 + 163 + (66 - 25) rows.
    EXPECT_EQ(compute(audioOf(pattern(391), 500000)).totalFrames, 392);
}

// Each case gives merged, other and expected rows. Equal rows stay as they are. Averaging e^-1
// with zero gives -1 - log 2. Averaging 0.2 with 0.6 gives log 0.4. Merged keeps its own length:
// its extra entries stay untouched and extra entries of other are ignored.
TEST_F(CtcLogProbInferenceTest, AveragesInTheProbabilityDomain) {
    struct Case {
        std::vector<float> merged;
        std::vector<float> other;
        std::vector<float> expected;
    };
    const std::vector<Case> cases{
        {{-1.5f, -0.2f}, {-1.5f, -0.2f}, {-1.5f, -0.2f}},
        {{ninf, -1.0f}, {ninf, ninf}, {ninf, -1.0f - std::log(2.0f)}},
        {{std::log(0.2f)}, {std::log(0.6f)}, {std::log(0.4f)}},
        {{-1.0f, -2.0f, -3.0f}, {-1.0f}, {-1.0f, -2.0f, -3.0f}},
        {{-1.0f}, {-1.0f, -7.0f}, {-1.0f}},
    };
    for (const Case& c : cases) {
        std::vector<float> merged = c.merged;
        CtcLogProbInference::averageInProbability(merged, c.other);
        ASSERT_EQ(merged.size(), c.expected.size());
        for (std::size_t k = 0; k < merged.size(); ++k) {
            // EXPECT_NEAR on two infinities computes inf - inf, which is NaN and fails, so
            // infinite results are compared exactly.
            if (std::isinf(c.expected[k])) {
                EXPECT_EQ(merged[k], c.expected[k]);
            } else {
                EXPECT_NEAR(merged[k], c.expected[k], 1e-6f);
            }
        }
    }
}

// Each variant declares one input or output differently: a rank-2 audio input, float16 audio,
// rank-4 features, a rank-4 output, or both head outputs. The rows must equal the default ones bit
// for bit.
TEST_F(CtcLogProbInferenceTest, ModelFeaturesFollowTheirDeclarations) {
    const std::vector<float> audio = audioOf(pattern(100), 128000);
    const CtcFrames reference = compute(audio).logProbs;
    std::vector<CtcScriptedOptions> variants(6);
    variants[0].audioRank = 2;
    variants[1].audioType = "float16";
    variants[2].audioRank = 2;
    variants[2].audioType = "float16";
    variants[3].featuresRank = 4;
    variants[4].outputRank = 4;
    variants[5].outputs = "both";
    for (const CtcScriptedOptions& options : variants) {
        EXPECT_EQ(compute(audio, options).logProbs, reference)
            << options.audioRank << options.audioType << options.featuresRank << options.outputRank << options.outputs;
    }
}

// A head-only model emits post-softmax probabilities, and the inference applies log-softmax to
// them again. A near-one value against fifteen near-zero ones gives 1 - log(e + 15) ≈ -1.874,
// while the argmax stays the same.
TEST_F(CtcLogProbInferenceTest, HeadOutputAloneIsAcceptedAndNormalisedAgain) {
    const std::vector<float> audio = audioOf(pattern(100), 128000);
    const CtcFrames raw = compute(audio).logProbs;
    CtcScriptedOptions headOnly;
    headOnly.outputs = "head";
    const CtcFrames head = compute(audio, headOnly).logProbs;
    EXPECT_EQ(bestClasses(head), bestClasses(raw));
    // Probabilities through a second softmax are flattened: the sure class
    // keeps about e / (e + 15) of the mass.
    EXPECT_NEAR(head[0][0], 1.0f - std::log(std::exp(1.0f) + 15.0f), 1e-3f);
}

// Each case breaks one model feature. The error kind is always processingFailed, and the text
// carries the "ASR processing failed: " prefix. The rank case reports [1, 188] even for 12800
// samples, because the encoder always sees a full padded window.
TEST_F(CtcLogProbInferenceTest, FailuresNameWhatWasMissing) {
    std::vector<std::pair<CtcScriptedOptions, std::string>> cases(4);
    cases[0].first.featuresName = "features";
    cases[0].second = "Missing melspectrogram_features from CTC MelSpectrogram model";
    cases[1].first.melLength = "0";
    cases[1].second = "Invalid mel_length for CTC encoder input";
    cases[2].first.outputs = "none";
    cases[2].second = "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)";
    cases[3].first.outputRank = 2;
    cases[3].second = "Unexpected CTC output rank: [1, 188]";
    for (const auto& [options, text] : cases) {
        try {
            compute(audioOf(pattern(10), 12800), options);
            ADD_FAILURE() << text;
        } catch (const tessaro::ASRError& error) {
            EXPECT_EQ(error.kind(), tessaro::ASRError::Kind::processingFailed);
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + text);
        }
    }
}

// With rank-3 features, a mel_length the model supplies is reported as given, and without one the
// last feature dimension of 1501 is used. With rank-4 features, the shape wins even when the model
// says 7.
TEST_F(CtcLogProbInferenceTest, MelLengthComesFromTheModelOrTheFeatureShape) {
    struct Case {
        std::string melLength;
        int featuresRank;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"hops", 3, "Mel features shape: [1, 1, 1501], mel_length: 626"},
        {"7", 3, "Mel features shape: [1, 1, 1501], mel_length: 7"},
        {"none", 3, "Mel features shape: [1, 1, 1501], mel_length: 1501"},
        {"7", 4, "Mel features shape: [1, 1, 1501, 1], mel_length: 1501"},
        {"none", 4, "Mel features shape: [1, 1, 1501, 1], mel_length: 1501"},
    };
    for (const Case& c : cases) {
        CtcScriptedOptions options;
        options.melLength = c.melLength;
        options.featuresRank = c.featuresRank;
        EXPECT_THAT(debugLines(audioOf(pattern(79), 100000), options), Contains(c.expected)) << c.melLength;
    }
}

// Samples 300000 to 303000 lie past the first window's end at 240000, so only the second window
// meets the negative level. The MLError then escapes as is, not wrapped in an ASRError.
TEST_F(CtcLogProbInferenceTest, TheFirstFailingWindowEndsTheCall) {
    // A negative level in the second window's own part makes the encoder fail there.
    std::vector<float> audio = audioOf(pattern(391), 500000);
    std::fill(audio.begin() + 300000, audio.begin() + 303000, -0.25f);
    try {
        compute(audio);
        ADD_FAILURE() << "no failure";
    } catch (const platform::ml::MLError& error) {
        EXPECT_EQ(error.code(), platform::ml::MLError::Code::predictionFailed);
        EXPECT_STREQ(error.what(), "The scripted encoder met a negative level.");
    }
}

// The logit is t + v². The padded buffer's two extra columns hold 1e6, which would swamp the row
// if the view's strides {18, 6, 1} were ignored.
TEST_F(CtcLogProbInferenceTest, ReadsOutputsThroughStridesAndElementType) {
    // [1, 3, 4] logits inside a [1, 3, 6] buffer.
    auto padded = MLMultiArray::make({1, 3, 6}, MLMultiArrayDataType::float32);
    auto dense = MLMultiArray::make({1, 3, 4}, MLMultiArrayDataType::float32);
    auto half = MLMultiArray::make({1, 3, 4}, MLMultiArrayDataType::float16);
    auto classMajor = MLMultiArray::make({1, 4, 1, 3}, MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < 3; ++t) {
        for (std::int64_t v = 0; v < 6; ++v) {
            const double logit = v < 4 ? static_cast<double>(t + v * v) : 1e6;
            padded->setValueAt({0, t, v}, logit);
            if (v >= 4) continue;
            dense->setValueAt({0, t, v}, logit);
            half->setValueAt({0, t, v}, logit);
            classMajor->setValueAt({0, v, 0, t}, logit);
        }
    }
    const auto view = MLMultiArray::view(padded, 0, {1, 3, 4}, {18, 6, 1});
    // In row 1 the logits are 1, 2, 5 and 10. Class 3's log-softmax is therefore -log(1 + e^-9 +
    // e^-8 + e^-5), which is the value checked below.
    const CtcFrames expected = CtcLogProbInference::makeLogProbs(*dense, 1.0f, 0.0f, blank);
    ASSERT_EQ(expected.size(), 3u);
    ASSERT_EQ(expected[0].size(), 4u);
    EXPECT_FLOAT_EQ(expected[1][3], -std::log(1.0f + std::exp(-9.0f) + std::exp(-8.0f) + std::exp(-5.0f)));
    EXPECT_EQ(CtcLogProbInference::makeLogProbs(*view, 1.0f, 0.0f, blank), expected);
    // The float16 copy holds these small integers exactly, and the class-major [1, 4, 1, 3] layout
    // puts classes in dimension 1 and time last. Both must read back the same rows.
    EXPECT_EQ(CtcLogProbInference::makeLogProbs(*half, 1.0f, 0.0f, blank), expected);
    EXPECT_EQ(CtcLogProbInference::makeLogProbs(*classMajor, 1.0f, 0.0f, blank), expected);
    // The blank bias lowers only a blank inside the row.
    const CtcFrames biased = CtcLogProbInference::makeLogProbs(*dense, 1.0f, 2.0f, 1);
    EXPECT_FLOAT_EQ(biased[0][1], expected[0][1] - 2.0f);
    EXPECT_EQ(biased[0][2], expected[0][2]);
}

TEST_F(CtcLogProbInferenceTest, DebugModeTracesTheWindows) {
    // A constant class-2 level over 240001 samples forces two windows with known sizes.
    const std::vector<float> level(240001, testsupport::ctcLevel(2));
    // The chunk 2 trace shows the trim: 32001 samples at 1276.60 samples per row give 26 valid
    // rows out of the encoder's 188.
    EXPECT_THAT(debugLines(level), IsSupersetOf(std::vector<std::string>{
                                       "=== Chunked CTC Processing ===",
                                       "Total samples: 240001 (15.00s)",
                                       "Chunk size: 240000, overlap: 32000, stride: 208000",
                                       "Number of chunks: 2",
                                       "  Chunk 1/2: samples [0-240000] = [0.00-15.00s]",
                                       "  Audio input: count=240000/240000, abs_max=0.0015, mean=0.001465",
                                       "  mid_5=[0.0015, 0.0015, 0.0015, 0.0015, 0.0015]",
                                       "Mel features shape: [1, 1, 1501], mel_length: 1501",
                                       "CTC outputs available: ctc_head_raw_output=true, ctc_head_output=false",
                                       "CTC raw output shape: [1, 188, 16]",
                                       "Using output: ctc_head_raw_output (raw logits)",
                                       "Log-probs: 188 frames (total: 188), vocab size: 16",
                                       "    -> 188 frames, frameDuration=0.0798s",
                                       "  Chunk 2/2: samples [208000-240001] = [13.00-15.00s]",
                                       "  Audio input: count=32001/240000, abs_max=0.0015, mean=0.001465",
                                       "[DEBUG] Trimming CTC frames:",
                                       "[DEBUG]   totalFrames=188, sampleCount=32001, maxModelSamples=240000",
                                       "[DEBUG]   samplesPerFrame=1276.60, validFrames=26, clampedFrames=26",
                                       "Log-probs: 26 frames (total: 188), vocab size: 16",
                                       "    -> 26 frames, frameDuration=0.0769s",
                                       "Concatenated: 189 total frames",
                                       "Overlap frames averaged: 25 per boundary",
                                       "==============================",
                                   }));
    CtcScriptedOptions headOnly;
    headOnly.outputs = "head";
    EXPECT_THAT(debugLines(audioOf(pattern(10), 12800), headOnly),
                Contains("Using output: ctc_head_output (post-softmax)"));

    // Without debug mode, the same two-window call must log nothing.
    const CtcKeywordSpotter quiet(models(), blank);
    LogCapture log;
    quiet.spotKeywordsWithLogProbs(level, CustomVocabularyContext{{}, 0.5f, -12.0f, 0.52f, 0.54f, 3}, std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

class CtcKeywordSpotterAudioTest : public CtcLogProbInferenceTest {
protected:
    // The term's token ids 3 and 5 match the classes that spokenKeyword places in frames 25 and
    // 30.
    static CustomVocabularyContext keyword() {
        return CustomVocabularyContext{
            {CustomVocabularyTerm("keyword", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{3, 5})},
            0.5f, -12.0f, 0.52f, 0.54f, 3};
    }

    // Class 3 in frame 25 and class 5 in frame 30, silence around them: every
    // frame of the span costs a little, so the span is exactly frames 25 to 30.
    static std::vector<float> spokenKeyword(std::size_t frames) {
        // Every other frame is silence, which codes to blank.
        std::vector<std::int64_t> classes(frames, -1);
        classes[25] = 3;
        classes[30] = 5;
        return testsupport::ctcLevelCodedAudio(classes);
    }
};

TEST_F(CtcKeywordSpotterAudioTest, FindsASpokenKeywordAtItsFrames) {
    // Shares the fixture's fresh model pair, and the spotter reports the blank id it was built
    // with.
    const CtcKeywordSpotter spotter(models(), blank);
    EXPECT_EQ(spotter.blankId(), blank);
    const auto result = spotter.spotKeywordsWithLogProbs(spokenKeyword(60), keyword(), std::nullopt);
    ASSERT_EQ(result.detections.size(), 1u);
    const auto& found = result.detections[0];
    EXPECT_EQ(found.startFrame, 25);
    // The end frame is one past frame 30, the last frame of the keyword.
    EXPECT_EQ(found.endFrame, 31);
    EXPECT_GT(found.score, -0.01f);
    EXPECT_EQ(result.totalFrames, 61);
    EXPECT_EQ(found.totalFrames, 61);
    // Sixty coded frames make 76800 samples, 1280 per frame, and they yield 61 rows.
    EXPECT_DOUBLE_EQ(result.frameDuration, 76800.0 / 61 / 16000);
    EXPECT_DOUBLE_EQ(found.startTime, 25 * result.frameDuration);
    EXPECT_EQ(result.logProbs.size(), 61u);
}

// NaN logits spread into the affected rows without changing the row count, and no detection
// survives them.
TEST_F(CtcKeywordSpotterAudioTest, NanLogitsGiveNanRowsAndNoDetection) {
    CtcScriptedOptions options;
    options.nanLogits = true;
    const CtcKeywordSpotter spotter(models(options), blank);
    const auto result = spotter.spotKeywordsWithLogProbs(spokenKeyword(60), keyword(), std::nullopt);
    EXPECT_TRUE(result.detections.empty());
    ASSERT_EQ(result.totalFrames, 61);
    EXPECT_TRUE(std::isnan(result.logProbs[30][5]));
}

TEST_F(CtcKeywordSpotterAudioTest, ConcurrentCallsShareTheModels) {
    const CtcKeywordSpotter spotter(models(), blank);
    // 400 coded frames make 512000 samples, which take three windows, so the concurrent calls also
    // stitch.
    const std::vector<float> audio = spokenKeyword(400);  // three windows
    const auto alone = spotter.spotKeywordsWithLogProbs(audio, keyword(), std::nullopt);
    ASSERT_EQ(alone.detections.size(), 1u);
    CtcKeywordSpotter::SpotKeywordsResult results[2];
    // Each thread writes its own array element, and join comes before any read.
    std::thread other([&] { results[0] = spotter.spotKeywordsWithLogProbs(audio, keyword(), std::nullopt); });
    results[1] = spotter.spotKeywordsWithLogProbs(audio, keyword(), std::nullopt);
    other.join();
    for (const auto& result : results) {
        EXPECT_EQ(result.detections, alone.detections);
        EXPECT_EQ(result.logProbs, alone.logProbs);
    }
}

}  // namespace
