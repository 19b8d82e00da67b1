/*
 * Runs OfflineSortformerDiarizer::processComplete over a scripted Sortformer model that records
 * each call's first mel frame and valid length. From those records the fixture finds where each
 * window starts in the whole recording's mel features. Tests then check the window layout set by
 * the overlap, how overlapping windows are averaged, error texts, and the timeline config the
 * diarizer builds. They also cover sample-rate and file input, and, on long synthetic
 * conversations, whether stitching keeps speaker slots consistent across windows.
 */
#include "engine/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"

#include "engine/Diarizer/DiarizationDER.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/AudioMelSpectrogram.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "tests/engine/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/WavFile.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace tessaro;
using platform::ml::MLComputeUnits;
using sortformertest::errorText;
using testsupport::OfflineSortformerScriptedOptions;

namespace {

class OfflineSortformerDiarizerTest : public ::testing::Test {
protected:
    OfflineSortformerDiarizerTest() {
        // Draining the recorded calls here keeps calls from an earlier test out of this test's
        // window lists.
        testsupport::registerSortformerScriptedModels();
        testsupport::takeOfflineSortformerCalls();
    }

    std::unique_ptr<OfflineSortformerDiarizer> ready(std::int64_t overlap = 100,
                                                     const OfflineSortformerScriptedOptions& options = {},
                                                     std::optional<DiarizerTimelineConfig> timeline = std::nullopt) {
        // The overlap, in output frames, is the second config argument; the optional timeline
        // config is passed through unchanged.
        auto diarizer = std::make_unique<OfflineSortformerDiarizer>(
            OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::fp16, overlap), timeline);
        diarizer->initialize(bundle(options), MLComputeUnits::cpuOnly);
        return diarizer;
    }

    std::filesystem::path bundle(const OfflineSortformerScriptedOptions& options) {
        // Each bundle gets a numbered name, so repeated ready() calls in one test load separate
        // models.
        const auto path = folder.path() / ("Offline" + std::to_string(++bundles_) + ".mlmodelc");
        platform::ml::writeScriptedBundle(path, testsupport::offlineSortformerFunction(options));
        return path;
    }

    // The windows' valid mel frames and the whole-recording frames they start at.
    static std::vector<std::pair<std::int64_t, std::int64_t>> windows(const std::vector<float>& samples) {
        AudioMelSpectrogram mel;
        // Features of the whole recording at once; the stride of 128 below is the number of values
        // per mel frame in features.mel.
        const auto features = mel.computeFlatTransposed(samples, 0.0F);
        std::vector<std::pair<std::int64_t, std::int64_t>> found;
        for (const auto& call : testsupport::takeOfflineSortformerCalls()) {
            std::int64_t start = -1;
            // The search stops at the first matching frame and leaves -1 when none matches, so
            // windows must begin with distinct frames, which the noise input provides.
            for (std::int64_t t = 0; t < features.melLength && start < 0; ++t) {
                if (std::equal(call.firstFrame.begin(), call.firstFrame.end(), features.mel.begin() + t * 128)) start = t;
            }
            found.push_back({start, call.melLength});
        }
        return found;
    }

    testsupport::TemporaryFolder folder;
    testsupport::CapturedLog log{std::string(LoggerCategories::offlineSortformerDiarizer)};

private:
    int bundles_ = 0;
};

// Seeded noise: every window begins with a frame of its own.
std::vector<float> noise(double seconds) {
    // A fixed seed, so every run and every test hears the same samples.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-0.3F, 0.3F);
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (auto& sample : samples) sample = unit(random);
    return samples;
}

std::vector<DERSpeakerSegment> hypothesis(const DiarizerTimeline& timeline) {
    std::vector<DERSpeakerSegment> segments;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        // The finalized segments of each slot become DER segments labeled by that slot.
        for (const auto& segment : speaker->finalizedSegments()) {
            segments.push_back({"slot" + std::to_string(slot), segment.startTime(), segment.endTime()});
        }
    }
    return segments;
}

}  // namespace

TEST_F(OfflineSortformerDiarizerTest, WindowsFollowTheOverlap) {
    struct Case {
        const char* name;
        double seconds;
        std::int64_t overlap;
        std::vector<std::pair<std::int64_t, std::int64_t>> windows;
        std::int64_t frames;
    };
    const Case cases[] = {
        {"60 s", 60.0, 100, {{0, 3072}, {2272, 3072}, {4544, 1457}}, 751},
        {"shorter than a window", 20.0, 100, {{0, 2001}}, 251},
        {"exactly one window", 30.71, 100, {{0, 3072}, {2272, 800}}, 384},
        {"no overlap", 40.0, 0, {{0, 3072}, {3072, 929}}, 501},
        {"negative overlap", 40.0, -5, {{0, 3072}, {3072, 929}}, 501},
    };
    for (const auto& test : cases) {
        auto diarizer = ready(test.overlap);
        const auto samples = noise(test.seconds);
        const auto timeline = diarizer->processComplete(samples);
        // The window list comes from recorded calls, so it must be read before the next
        // processComplete records more.
        EXPECT_EQ(windows(samples), test.windows) << test.name;
        EXPECT_EQ(timeline->numFinalizedFrames(), test.frames) << test.name;
        EXPECT_EQ(log.messages().back(), "Offline diarization: " + std::to_string(test.windows.size()) +
                                             " window(s), " + std::to_string(test.frames) + " frames")
            << test.name;
    }
}

TEST_F(OfflineSortformerDiarizerTest, AnOverlapBeyondTheWindowStepsOneFrameAtATime) {
    auto diarizer = ready(500);
    // An overlap of 500 would need 4000 mel frames, more than the 3072 window, so windows step one
    // output frame, 8 mel frames, at a time. The fifth window, at 32, is the first to reach the
    // end and holds 3101 − 32 = 3069 frames.
    const auto samples = noise(31.0);  // 3101 mel frames, 388 output frames
    diarizer->processComplete(samples);
    const auto found = windows(samples);
    ASSERT_EQ(found.size(), 5u);
    for (std::size_t w = 0; w < found.size(); ++w) EXPECT_EQ(found[w].first, static_cast<std::int64_t>(w) * 8);
    EXPECT_EQ(found.back().second, 3101 - 32);
}

TEST_F(OfflineSortformerDiarizerTest, FramesCoveredBySeveralWindowsKeepThePairwiseRunningAverage) {
    // Overlap 300: windows every 84 output frames; frame 200 is covered by windows 1, 2 and 3.
    auto diarizer = ready(300, {.countingCalls = true});
    const auto timeline = diarizer->processComplete(noise(40.0));
    EXPECT_NEAR(timeline->probability(0, 10), 0.1F, 1e-6);
    EXPECT_NEAR(timeline->probability(0, 100), (0.1F + 0.2F) * 0.5F, 1e-6);
    // The expected values assume that window n outputs 0.1 × n. Averaging pairwise as each window
    // arrives gives 0.225 at frame 200, not the plain mean of 0.2.
    EXPECT_NEAR(timeline->probability(0, 200), ((0.1F + 0.2F) * 0.5F + 0.3F) * 0.5F, 1e-6);
}

TEST_F(OfflineSortformerDiarizerTest, EmptyInputAndMissingModels) {
    OfflineSortformerDiarizer bare;
    EXPECT_FALSE(bare.isAvailable());
    const std::string notInitialized = "Sortformer diarizer not initialized. Call initialize() first.";
    // The not-initialized check comes before the empty-input shortcut, so even an empty array
    // throws.
    EXPECT_EQ(errorText([&] { bare.processComplete(std::vector<float>{}); }), notInitialized);
    EXPECT_EQ(errorText([&] { bare.processComplete(noise(1.0)); }), notInitialized);

    auto diarizer = ready();
    EXPECT_TRUE(diarizer->isAvailable());
    // An empty recording yields an empty timeline without any model call, while a single sample
    // still gives one finalized frame.
    const auto empty = diarizer->processComplete(std::vector<float>{});
    EXPECT_EQ(empty->numFrames(), 0);
    EXPECT_TRUE(testsupport::takeOfflineSortformerCalls().empty());
    EXPECT_EQ(diarizer->processComplete(std::vector<float>(1))->numFinalizedFrames(), 1);

    // A failed initialize leaves the earlier model in place, so the diarizer stays available.
    EXPECT_ANY_THROW(diarizer->initialize(folder.path() / "Missing.mlmodelc", MLComputeUnits::all));
    EXPECT_TRUE(diarizer->isAvailable());
}

TEST_F(OfflineSortformerDiarizerTest, AShortOutputIsAnInferenceFailure) {
    auto diarizer = ready(100, {.predsFrames = 100});
    // 10 s expects 126 frames × 4 speakers = 504 values, while the scripted model returns only 100
    // × 4. 7 s needs 88 frames, which fit within the 100 returned, so it succeeds.
    EXPECT_EQ(errorText([&] { diarizer->processComplete(noise(10.0)); }),
              "Inference failed: speaker_preds has 400 values, expected 504");
    EXPECT_EQ(diarizer->processComplete(noise(7.0))->numFinalizedFrames(), 88);
}

TEST_F(OfflineSortformerDiarizerTest, TheTimelineUsesTheModelsGridAndTheCallersOtherSettings) {
    // The caller asks for 3 speakers and 0.5 s frames. The diarizer replaces both with the model's
    // 4 slots and 0.08 s but keeps the caller's 0.7 onset.
    auto given = DiarizerTimelineConfig::defaultConfig(3, 0.5F);
    given.onsetThreshold = 0.7F;
    auto diarizer = ready(100, {}, given);
    const auto timeline = diarizer->processComplete(sortformertest::voice(1, 3.0));
    EXPECT_EQ(timeline->config().numSpeakers, 4);
    EXPECT_EQ(timeline->config().frameDurationSeconds, 0.08F);
    EXPECT_EQ(timeline->config().onsetThreshold, 0.7F);
    // 3 s is 301 mel frames, which gives 38 output frames.
    EXPECT_EQ(timeline->numFinalizedFrames(), 38);
}

TEST_F(OfflineSortformerDiarizerTest, OtherRatesAndFilesAreConvertedFirst) {
    auto diarizer = ready();
    const auto talk = sortformertest::joined(sortformertest::voice(0, 2.0), sortformertest::voice(3, 2.0));
    const auto direct = diarizer->processComplete(talk, 16000.0);
    const auto at44 = AudioConverter(44100.0).resample(talk, 16000.0);
    const auto converted = diarizer->processComplete(at44, 44100.0);
    // Resampling to 44.1 kHz and back may change the length slightly, so the frame counts are
    // compared within one frame.
    EXPECT_NEAR(static_cast<double>(converted->numFinalizedFrames()), static_cast<double>(direct->numFinalizedFrames()), 1.0);
    EXPECT_EQ(converted->speakers().size(), direct->speakers().size());

    const auto wav = folder.path() / "talk.wav";
    testsupport::writeFloatWav(wav, at44, 44100);
    // Reading the file gives predictions identical to passing the same 44.1 kHz samples directly.
    EXPECT_EQ(diarizer->processComplete(wav)->finalizedPredictions(), converted->finalizedPredictions());
    EXPECT_ANY_THROW(diarizer->processComplete(folder.path() / "missing.wav"));
}

class OfflineSortformerConversationTest : public OfflineSortformerDiarizerTest,
                                          public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(OfflineSortformerConversationTest, StitchingCarriesTheSpeakersAcrossPermutedWindows) {
    // Quick turns, so that every 8 s overlap hears at least three of the four
    // voices: the stitcher can only place voices that sound in the overlap
    // (or the one voice left over).
    testsupport::SyntheticConversationOptions options;
    // Each seed builds a different 10-minute conversation among four voices.
    options.seed = GetParam();
    options.speakers = 4;
    options.durationSeconds = 600;
    options.minTurnSeconds = 0.6;
    options.maxTurnSeconds = 1.5;
    options.maxPauseSeconds = 0.3;
    options.maxSpeakersPerWindow = 4;
    const testsupport::SyntheticConversation conversation(options);

    const auto stitched = ready(100)->processComplete(conversation.samples());
    const auto score = DiarizationDER::compute(conversation.reference(), hypothesis(*stitched), 0.01, 0.5);
    // With the 100-frame overlap, stitching must keep DER at or below 2% and confusion at or below
    // 0.5% of reference speech.
    EXPECT_LE(score.der, 0.02) << "confusion " << score.confusion << " s, miss " << score.miss << " s, false alarm "
                               << score.falseAlarm << " s of " << score.totalRefSpeech << " s";
    EXPECT_LE(score.confusion / score.totalRefSpeech, 0.005);

    // With no overlap there is nothing to align windows by, so slots drift between windows and
    // confusion goes above 20%.
    const auto unstitched = ready(0)->processComplete(conversation.samples());
    const auto unaligned = DiarizationDER::compute(conversation.reference(), hypothesis(*unstitched), 0.01, 0.5);
    EXPECT_GT(unaligned.confusion / unaligned.totalRefSpeech, 0.2);
}

// Seeds 3, 8 and 13 each run the whole conversation test.
INSTANTIATE_TEST_SUITE_P(Seeds, OfflineSortformerConversationTest, ::testing::Values(3, 8, 13));
