/*
 * Tests the streaming and whole-recording behaviour of the Sortformer diarizer with scripted
 * models. Each test builds diarizers through the shared support helpers and feeds synthetic voices
 * and silence. The tests check chunk boundaries, finalization, failure and cancellation handling,
 * configuration checks, progress reporting, enrolment and sample-rate conversion. The fixture
 * captures the diarizer's log category so tests can count exact messages, and keeps a two-voice
 * recording for reuse. The default preset gives chunks of 6 finalized model frames of 0.08 s each.
 */
#include "engine/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include "engine/Diarizer/Sortformer/SortformerError.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "tests/engine/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/WavFile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

using namespace tessaro;
using namespace sortformertest;

namespace {

// This matches the notInitialized error's description, so tests can compare thrown texts directly.
const std::string notInitialized = "Sortformer diarizer not initialized. Call initialize() first.";

class SortformerDiarizerTest : public ::testing::Test {
protected:
    std::vector<std::string> messages() const { return log.messages(); }
    // Only exact whole-message matches are counted; a message with any extra text is not.
    std::size_t count(const std::string& message) const {
        const auto all = messages();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
    }

    testsupport::TemporaryFolder folder;
    testsupport::CapturedLog log{std::string(LoggerCategories::sortformerDiarizer)};
    // Two voices with a pause, 4 s.
    const std::vector<float> talk = joined(joined(voice(0, 1.5), silence(1.0)), voice(1, 1.5));
};

// Empty updates are skipped, so only chunks that produced output are compared.
std::vector<std::vector<float>> confirmedBlocks(const std::vector<std::optional<DiarizerTimelineUpdate>>& updates) {
    std::vector<std::vector<float>> blocks;
    for (const auto& update : updates) {
        if (update) blocks.push_back(update->chunkResult.finalizedPredictions.values());
    }
    return blocks;
}

}  // namespace

TEST_F(SortformerDiarizerTest, TheFirstChunkRunsOnceItsLookAheadIsComplete) {
    auto diarizer = makeReady(folder);
    const auto audio = voice(0, 2.0);
    // This is one sample short of the first chunk, so nothing runs yet.
    diarizer->addAudio(std::span(audio).first(16679), std::nullopt);
    EXPECT_FALSE(diarizer->process().has_value());

    // The 16680th sample completes the first chunk's look-ahead: 6 frames are final, 7 are
    // tentative, and the 6 final frames enter the FIFO.
    const auto first = diarizer->process(std::span(audio).subspan(16679, 1), std::nullopt);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->chunkResult.startFrame, 0);
    EXPECT_EQ(first->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ(first->chunkResult.tentativeFrameCount, 7);
    EXPECT_EQ(diarizer->state().fifoLength, 6);
    EXPECT_EQ(diarizer->numFramesProcessed(), 6);

    // The next chunk needs one more core of 6 × 0.08 s × 16000 = 7680 samples, so 24359 samples
    // still give nothing and sample 24360 runs it.
    EXPECT_FALSE(diarizer->process(std::span(audio).subspan(16680, 24359 - 16680), std::nullopt).has_value());
    const auto second = diarizer->process(std::span(audio).subspan(24359, 1), std::nullopt);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->chunkResult.startFrame, 6);
    EXPECT_EQ(second->chunkResult.finalizedFrameCount, 6);
    // The FIFO grows by one core per chunk, from 6 to 12.
    EXPECT_EQ(diarizer->state().fifoLength, 12);
}

TEST_F(SortformerDiarizerTest, OneSamplePiecesGiveTheSameChunksAsOnePiece) {
    auto whole = makeReady(folder);
    auto pieces = makeReady(folder);
    const auto wholeUpdate = whole->process(talk, std::nullopt);
    // One sample at a time must give the same chunks, final predictions, cache and FIFO as one
    // call, so chunking depends only on the total buffered.
    for (const float sample : talk) pieces->addAudio(std::span(&sample, 1), std::nullopt);
    const auto piecesUpdate = pieces->process();
    ASSERT_TRUE(wholeUpdate && piecesUpdate);
    EXPECT_EQ(confirmedBlocks({wholeUpdate}), confirmedBlocks({piecesUpdate}));
    EXPECT_EQ(wholeUpdate->chunkResult.tentativePredictions, piecesUpdate->chunkResult.tentativePredictions);

    const auto wholeEnd = whole->finalizeSession();
    const auto piecesEnd = pieces->finalizeSession();
    ASSERT_TRUE(wholeEnd && piecesEnd);
    EXPECT_EQ(wholeEnd->chunkResult.finalizedPredictions, piecesEnd->chunkResult.finalizedPredictions);
    EXPECT_EQ(whole->timeline()->finalizedPredictions(), pieces->timeline()->finalizedPredictions());
    EXPECT_EQ(whole->state().spkcache, pieces->state().spkcache);
    EXPECT_EQ(whole->state().fifo, pieces->state().fifo);
}

TEST_F(SortformerDiarizerTest, FinalizeSessionRunsTheTailAndThenIgnoresAudioUntilReset) {
    auto diarizer = makeReady(folder);
    diarizer->addAudio(voice(0, 2.0), std::nullopt);
    // Finalizing pads the tail, so all 2 s of audio end in finalized frames.
    const auto update = diarizer->finalizeSession();
    ASSERT_TRUE(update.has_value());
    // 201 mel frames: every one of them lands in a final model frame.
    EXPECT_EQ(diarizer->numFramesProcessed(), 26);
    EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 26);
    EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 0);
    // A second finalize has nothing left to run.
    EXPECT_FALSE(diarizer->finalizeSession().has_value());

    diarizer->addAudio(voice(0, 1.0), std::nullopt);
    // Both addAudio and process are ignored after finalizing, yet the warning is counted only
    // once.
    EXPECT_FALSE(diarizer->process(voice(0, 1.0), std::nullopt).has_value());
    EXPECT_EQ(count("Audio added after finalizeSession is ignored; call reset() to start a new session"), 1u);
    EXPECT_EQ(diarizer->numFramesProcessed(), 26);

    // reset opens a new session, so processing 2 s again produces a chunk.
    diarizer->reset();
    EXPECT_TRUE(diarizer->process(voice(0, 2.0), std::nullopt).has_value());
    EXPECT_EQ(count("Sortformer state reset"), 1u);
}

TEST_F(SortformerDiarizerTest, FinalizeSessionCompletesChunksEarlyThroughThePadding) {
    // (samples, final frames)
    const std::pair<std::size_t, std::int64_t> cases[] = {{16368, 13}, {16000, 13}, {8000, 7}, {1, 1}};
    const auto audio = voice(0, 2.0);
    for (const auto& [samples, frames] : cases) {
        auto diarizer = makeReady(folder);
        diarizer->addAudio(std::span(audio).first(samples), std::nullopt);
        EXPECT_FALSE(diarizer->process().has_value());
        ASSERT_TRUE(diarizer->finalizeSession().has_value()) << samples;
        EXPECT_EQ(diarizer->numFramesProcessed(), frames) << samples;
        EXPECT_TRUE(diarizer->timeline()->hasSegments()) << samples;
    }
}

TEST_F(SortformerDiarizerTest, FinalizeSessionWithoutAudioOnlyFinalizesTheTimeline) {
    auto diarizer = makeReady(folder);
    // With no audio there is no chunk to run, so no update comes back the first or the second
    // time.
    EXPECT_FALSE(diarizer->finalizeSession().has_value());
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_FALSE(diarizer->finalizeSession().has_value());
}

TEST_F(SortformerDiarizerTest, WithoutModelsAudioIsBufferedButNothingRuns) {
    auto diarizer = makeDiarizer();
    EXPECT_FALSE(diarizer->isAvailable());
    // Audio is accepted before initialization; only running the model needs models.
    EXPECT_NO_THROW(diarizer->addAudio(voice(0, 2.0), std::nullopt));
    EXPECT_EQ(errorText([&] { diarizer->process(); }), notInitialized);
    EXPECT_EQ(errorText([&] { diarizer->finalizeSession(); }), notInitialized);
    EXPECT_EQ(errorText([&] { diarizer->processComplete(talk, std::nullopt, std::nullopt, true, nullptr); }),
              notInitialized);
    EXPECT_EQ(errorText([&] { diarizer->enrollSpeaker(voice(0, 2.0), std::nullopt, "Ana", false); }), notInitialized);
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
}

TEST_F(SortformerDiarizerTest, AModelOfOtherGeometryIsLoggedAndStillLoaded) {
    auto options = optionsFor(SortformerConfig::defaultPreset());
    // The scripted model reports a FIFO length of 188, while the preset expects 40.
    options.geometry["fifo_len"] = "188";
    auto diarizer = makeDiarizer();
    diarizer->initialize(loadModels(folder, SortformerConfig::defaultPreset(), options));
    EXPECT_TRUE(diarizer->isAvailable());
    EXPECT_EQ(count("Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This produces "
                    "incorrect and much slower diarization (issue #726). diarizer(chunkLen=6, leftCtx=1, rightCtx=7, "
                    "fifoLen=40, spkcacheLen=188) vs model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=188, "
                    "spkcacheLen=188). Construct SortformerDiarizer with the SortformerConfig matching the model "
                    "variant."),
              1u);
    EXPECT_EQ(count("Sortformer initialized with pre-loaded models"), 1u);

    options.geometry.erase("fifo_len");
    auto unchecked = makeDiarizer();
    unchecked->initialize(loadModels(folder, SortformerConfig::defaultPreset(), options));
    // Without the fifo_len entry no mismatch is logged. The three entries are the first diarizer's
    // warning and load line, and the second diarizer's load line.
    EXPECT_EQ(log.entries().size(), 3u);
}

TEST_F(SortformerDiarizerTest, TheTimelineTakesTheModelsSlotsAndFrameDuration) {
    // The timeline config asks for 2 speakers and 0.5 s frames, but the diarizer replaces them
    // with the model's 4 slots and 0.08 s.
    auto diarizer = makeDiarizer(SortformerConfig::defaultPreset(), DiarizerTimelineConfig::defaultConfig(2, 0.5F));
    EXPECT_EQ(diarizer->timeline()->config().numSpeakers, 4);
    EXPECT_EQ(diarizer->timeline()->config().frameDurationSeconds, 0.08F);
    for (const auto* config : {&SortformerConfig::fastV2(), &SortformerConfig::highContextV2_1(),
                               &SortformerConfig::efficientV2_1()}) {
        const auto other = makeDiarizer(*config);
        EXPECT_EQ(other->targetSampleRate(), 16000);
        EXPECT_EQ(other->numSpeakers(), 4);
        // The rate comes from the float 0.08, which isn't exact, so it is about 12.50000028 rather
        // than 12.5.
        EXPECT_DOUBLE_EQ(*other->modelFrameHz(), 1.0 / static_cast<double>(0.08F));
        EXPECT_NEAR(*other->modelFrameHz(), 12.50000028, 1e-8);
    }
}

TEST_F(SortformerDiarizerTest, AFailedStepKeepsTheChunksBeforeItAndStopsTheStream) {
    auto options = optionsFor(SortformerConfig::defaultPreset());
    // The scripted model fails on its third call.
    options.failAtCall = 3;
    auto diarizer = makeDiarizer();
    diarizer->initialize(loadModels(folder, SortformerConfig::defaultPreset(), options));
    EXPECT_ANY_THROW(diarizer->process(talk, std::nullopt));
    // The two chunks before the failure, 6 frames each, stay finalized in the timeline.
    EXPECT_EQ(diarizer->numFramesProcessed(), 12);
    EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 12);

    const std::string stopped =
        "Invalid state: The stream stopped after a failed chunk; call reset() to start a new one";
    // Once the stream has stopped, every streaming operation throws the same invalid-state error
    // until reset.
    EXPECT_EQ(errorText([&] { diarizer->process(); }), stopped);
    EXPECT_EQ(errorText([&] { diarizer->addAudio(talk, std::nullopt); }), stopped);
    EXPECT_EQ(errorText([&] { diarizer->finalizeSession(); }), stopped);

    diarizer->reset();
    EXPECT_TRUE(diarizer->process(talk, std::nullopt).has_value());
    // After reset the stream works again, and the timeline finalizes exactly the processed frames.
    EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), diarizer->numFramesProcessed());
}

TEST_F(SortformerDiarizerTest, UnusableSettingsAreRefusedAtTheNextOperation) {
    const auto models = loadModels(folder, SortformerConfig::defaultPreset());
    struct Case {
        std::function<void(SortformerConfig&)> change;
        std::string text;
    };
    // In the messages, a NaN threshold prints as nan and 1.5 prints as 1.500000.
    const Case cases[] = {
        {[](SortformerConfig& c) { c.chunkLen = 0; }, "Configuration error: chunkLen must be at least 1, got 0"},
        {[](SortformerConfig& c) { c.chunkLeftContext = -1; },
         "Configuration error: chunkLeftContext must not be negative, got -1"},
        {[](SortformerConfig& c) { c.fifoLen = -2; }, "Configuration error: fifoLen must not be negative, got -2"},
        {[](SortformerConfig& c) { c.predScoreThreshold = std::nanf(""); },
         "Configuration error: predScoreThreshold must be finite and at most 1, got nan"},
        {[](SortformerConfig& c) { c.predScoreThreshold = 1.5F; },
         "Configuration error: predScoreThreshold must be finite and at most 1, got 1.500000"},
    };
    for (const auto& test : cases) {
        SortformerConfig config = SortformerConfig::defaultPreset();
        test.change(config);
        auto diarizer = makeDiarizer(config);
        // initialize refuses an unusable config and leaves the diarizer unavailable; each later
        // operation refuses it again with the same text.
        EXPECT_EQ(errorText([&] { diarizer->initialize(models); }), test.text);
        EXPECT_FALSE(diarizer->isAvailable());
        EXPECT_EQ(errorText([&] { diarizer->process(talk, std::nullopt); }), test.text);
        EXPECT_EQ(errorText([&] { diarizer->processComplete(talk, std::nullopt, std::nullopt, true, nullptr); }),
                  test.text);
        EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
    }
}

TEST_F(SortformerDiarizerTest, CleanupDuringALoadReturnsAtOnceAndNothingIsInstalled) {
    auto options = optionsFor(SortformerConfig::defaultPreset());
    options.gatedLoad = true;
    const auto bundle = testsupport::writeSortformerBundle(folder.path(), options);
    auto diarizer = makeDiarizer();
    // initialize runs on another thread and blocks inside the gated model load.
    auto loading = std::async(std::launch::async, [&] { diarizer->initialize(bundle); });
    testsupport::waitForSortformerLoad();
    // cleanup must return while the load is still held.
    diarizer->cleanup();
    EXPECT_FALSE(diarizer->isAvailable());
    testsupport::releaseSortformerLoad();
    // Once released, the interrupted load ends with a cancellation error and installs nothing.
    EXPECT_THROW(loading.get(), CancellationError);
    EXPECT_FALSE(diarizer->isAvailable());
    EXPECT_EQ(count("Sortformer resources cleaned up"), 1u);

    diarizer->initialize(testsupport::writeSortformerBundle(folder.path(), optionsFor(SortformerConfig::defaultPreset()),
                                                            "Ungated"));
    EXPECT_TRUE(diarizer->isAvailable());
    // Each initialize logs its start, so the cancelled attempt and the successful one give two
    // lines.
    EXPECT_EQ(count("Initializing Sortformer diarizer (combined pipeline mode)"), 2u);
}

TEST_F(SortformerDiarizerTest, TheProgressCallbackMayReadButNotCallBack) {
    auto diarizer = makeReady(folder);
    std::vector<std::string> refusals;
    bool read = false;
    diarizer->processComplete(talk, std::nullopt, std::nullopt, true, [&](std::int64_t, std::int64_t, std::int64_t) {
        // Every callback overwrites read, so it reflects the last one: the processed-frame count
        // still reads 0 even there.
        read = diarizer->isAvailable() && diarizer->numFramesProcessed() == 0 && diarizer->timeline() != nullptr;
        // Calls that would change the diarizer are refused inside the callback, and the refusals
        // don't disturb the run, which still ends with segments.
        refusals.push_back(errorText([&] { diarizer->process(); }));
        refusals.push_back(errorText([&] { diarizer->reset(); }));
        refusals.push_back(errorText([&] { diarizer->cleanup(); }));
    });
    EXPECT_TRUE(read);
    ASSERT_FALSE(refusals.empty());
    for (const auto& text : refusals) {
        EXPECT_EQ(text, "Invalid state: The diarizer cannot be called from inside its own progress callback");
    }
    EXPECT_TRUE(diarizer->timeline()->hasSegments());
    EXPECT_TRUE(diarizer->isAvailable());
}

TEST_F(SortformerDiarizerTest, WholeRecordingProgressRisesByOneCoreAChunk) {
    auto diarizer = makeReady(folder);
    const auto audio = voice(0, 10.0);
    std::vector<std::int64_t> processed;
    diarizer->processComplete(audio, std::nullopt, std::nullopt, true,
                              [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                  // The total is the 10 s input's sample count, 160000, and the
                                  // chunk index counts from 1.
                                  EXPECT_EQ(total, 160000);
                                  EXPECT_EQ(chunks, static_cast<std::int64_t>(processed.size()) + 1);
                                  processed.push_back(done);
                              });
    // 1001 mel frames: 20 chunks of 48 and a last one of 41.
    ASSERT_EQ(processed.size(), 21u);
    for (std::size_t i = 0; i + 1 < processed.size(); ++i) {
        // Each full chunk advances progress by one core of 48 mel frames, which is 7680 samples;
        // the last callback reports the whole input.
        EXPECT_EQ(processed[i], static_cast<std::int64_t>(i + 1) * 7680);
    }
    EXPECT_EQ(processed.back(), 160000);
    EXPECT_EQ(diarizer->numFramesProcessed(), 126);
}

TEST_F(SortformerDiarizerTest, AShortRecordingIsDiarizedToItsEnd) {
    auto diarizer = makeReady(folder);
    std::int64_t calls = 0;
    const auto timeline = diarizer->processComplete(
        voice(2, 0.5), std::nullopt, std::nullopt, true, [&](std::int64_t, std::int64_t, std::int64_t) { ++calls; });
    // 51 mel frames: a chunk with 3 frames of look-ahead, then those 3 as the last core.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(diarizer->numFramesProcessed(), 7);
    EXPECT_EQ(timeline->numFinalizedFrames(), 7);
    EXPECT_TRUE(timeline->hasSegments());
    // An empty recording produces a timeline with no speakers.
    EXPECT_TRUE(diarizer->processComplete(std::vector<float>{}, std::nullopt, std::nullopt, true, nullptr)
                    ->speakers()
                    .empty());
}

TEST_F(SortformerDiarizerTest, WholeRecordingInDebugModePrintsItsSummary) {
    SortformerConfig config = SortformerConfig::defaultPreset();
    config.debugMode = true;
    auto diarizer = makeReady(folder, config);
    testing::internal::CaptureStdout();
    // debugMode prints one summary line to standard output: 26 frames × 4 speakers = 104 values.
    diarizer->processComplete(voice(0, 2.0), std::nullopt, std::nullopt, false, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[DEBUG] Phase 2 complete: diarizerChunks=5, totalProbs=104, totalFrames=26\n");
}

TEST_F(SortformerDiarizerTest, WholeRecordingKeepsEnrolledSpeakersOnlyWithoutStreamedAudio) {
    auto diarizer = makeReady(folder);
    ASSERT_NE(diarizer->enrollSpeaker(voice(3, 3.0), std::nullopt, "Ana", false), nullptr);
    const auto primed = diarizer->state();
    // Enrolment fills the FIFO before any recording.
    EXPECT_GT(primed.fifoLength, 0);
    diarizer->processComplete(talk, std::nullopt, std::nullopt, true, nullptr);
    // With nothing streamed, slot 0 keeps the enrolled name through the whole-recording run.
    EXPECT_EQ(diarizer->timeline()->speakers().at(0)->name(), "Ana");

    // Once audio has been streamed, a whole-recording run keeps no names.
    diarizer->addAudio(voice(1, 0.5), std::nullopt);
    diarizer->processComplete(talk, std::nullopt, std::nullopt, true, nullptr);
    for (const auto& [slot, speaker] : diarizer->timeline()->speakers()) EXPECT_FALSE(speaker->name().has_value());

    // Enrolling and then resetting discards what the enrolment added to the memory.
    ASSERT_NE(diarizer->enrollSpeaker(voice(3, 3.0), std::nullopt, "Bo", false), nullptr);
    diarizer->reset();
    diarizer->processComplete(talk, std::nullopt, std::nullopt, true, nullptr);
    // Only the recording's 51 frames: the memory started afresh at the reset.
    EXPECT_EQ(diarizer->state().spkcacheLength + diarizer->state().fifoLength, 51);
}

TEST_F(SortformerDiarizerTest, EnrolmentNamesTheSlotTheModelGaveTheVoice) {
    auto diarizer = makeReady(folder);
    // The first voice heard takes slot 0, so a second one lands in slot 1.
    ASSERT_NE(diarizer->enrollSpeaker(voice(2, 3.0), std::nullopt, std::nullopt, false), nullptr);
    const auto enrolled = diarizer->enrollSpeaker(voice(5, 3.0), std::nullopt, "Ana", false);
    ASSERT_NE(enrolled, nullptr);
    EXPECT_EQ(enrolled->name(), "Ana");
    EXPECT_EQ(enrolled->index(), 1);
    // Enrolment fills the model's memory and the timeline's speakers but counts no processed
    // frames.
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_EQ(diarizer->timeline()->speakers().size(), 2u);
    const auto state = diarizer->state();
    // The log line reports the cache and FIFO lengths reached after the enrolments.
    EXPECT_EQ(count("Enrolled speaker named 'Ana' with 48000 samples (3.0s), spkcache=" +
                    std::to_string(state.spkcacheLength) + ", fifo=" + std::to_string(state.fifoLength)),
              1u);
}

TEST_F(SortformerDiarizerTest, EnrolmentWithTooLittleOrNoSpeechNamesNobody) {
    auto diarizer = makeReady(folder);
    // 0.5 s is refused as too short; the empty input and the silence are refused for finding no
    // speech. None of them adds a speaker.
    EXPECT_EQ(diarizer->enrollSpeaker(voice(0, 0.5), std::nullopt, "Ana", false), nullptr);
    EXPECT_EQ(diarizer->enrollSpeaker(std::vector<float>{}, std::nullopt, std::nullopt, false), nullptr);
    EXPECT_EQ(diarizer->enrollSpeaker(silence(3.0), std::nullopt, "Ana", false), nullptr);
    const auto all = messages();
    const std::vector<std::string> expected{
        "Failed to enroll speaker named 'Ana': not enough audio was provided. Please provide at least 1.04 seconds "
        "of speech.",
        "Failed to enroll speaker (no name) because no speech detected",
        "Failed to enroll speaker named 'Ana' because no speech detected",
    };
    ASSERT_GE(all.size(), 4u);
    // The three failures are the last messages but one. The final message, logged after the
    // silence enrolment's failure, starts with an enrolled line reporting an empty speaker cache.
    EXPECT_EQ(std::vector<std::string>(all.end() - 4, all.end() - 1), expected);
    EXPECT_EQ(all.back().rfind("Enrolled speaker named 'Ana' with 48000 samples (3.0s), spkcache=0, fifo=", 0), 0u);
    EXPECT_TRUE(diarizer->timeline()->speakers().empty());
}

TEST_F(SortformerDiarizerTest, OtherSampleRatesAndFilesAreConvertedFirst) {
    auto direct = makeReady(folder);
    const auto reference = direct->processComplete(talk, std::nullopt, std::nullopt, true, nullptr);
    const auto frames = reference->numFinalizedFrames();

    // The recording is first converted to 44.1 kHz and then passed with that rate, so the diarizer
    // converts it back.
    const auto at44 = AudioConverter(44100.0).resample(talk, 16000.0);
    auto converted = makeReady(folder);
    const auto fromSamples = converted->processComplete(at44, 44100.0, std::nullopt, true, nullptr);
    // Converting both ways can shift the length, so the frame count may differ by one.
    EXPECT_NEAR(static_cast<double>(fromSamples->numFinalizedFrames()), static_cast<double>(frames), 1.0);
    EXPECT_EQ(fromSamples->speakers().size(), 2u);

    const auto wav = folder.path() / "talk.wav";
    testsupport::writeFloatWav(wav, at44, 44100);
    auto fromFile = makeReady(folder);
    // Reading the WAV at 44.1 kHz must give exactly the same predictions as passing those samples
    // directly.
    EXPECT_EQ(fromFile->processComplete(wav, std::nullopt, true, nullptr)->finalizedPredictions(),
              fromSamples->finalizedPredictions());
    // A missing file throws.
    EXPECT_ANY_THROW(fromFile->processComplete(folder.path() / "missing.wav", std::nullopt, true, nullptr));
}
