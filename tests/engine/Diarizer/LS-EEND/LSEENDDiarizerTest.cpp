/*
 * Exercises LSEENDDiarizer on a scripted LS-EEND model. The tests cover what it refuses without a
 * model or after a failed step, how attaching a model sizes the timeline, the frames the first
 * step holds back, finalization, speaker enrolment, cleanup, progress reports, prediction buffers
 * shared with updates, allocations in steady streaming, and audio files at 16 kHz and other rates.
 * The fixture loads one shared scripted model, and ready builds a fresh diarizer on it, or on a
 * separately loaded failing model when the options script a failure. observed and errorOf let
 * tests compare whole timeline states and error cases. Timing figures follow from 16 kHz audio and
 * 0.04 s frames of 640 samples.
 */
#include "engine/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "engine/Diarizer/LS-EEND/LSEENDError.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "platform/ml/MLError.hpp"
#include "tests/support/AllocationCounter.hpp"
#include "tests/support/LSEENDScriptedModel.hpp"
#include "tests/platform/audio/TestAudioFiles.hpp"
#include "tests/support/SyntheticConversation.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <tuple>

namespace {

using tessaro::LSEENDDiarizer;
using tessaro::LSEENDError;

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Only LSEENDError is caught, so any other exception propagates and fails the test; nullopt means
// the action did not throw.
std::optional<LSEENDError> errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const LSEENDError& error) {
        return error;
    }
    return std::nullopt;
}

// Predictions, frame counts and every speaker's name, slot and segments.
auto observed(const tessaro::DiarizerTimeline& timeline) {
    // Speakers are listed in the order timeline.speakers() iterates them.
    std::vector<std::tuple<int, std::optional<std::string>, std::vector<tessaro::DiarizerSegment>>> speakers;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        speakers.emplace_back(slot, speaker->name(), speaker->finalizedSegments());
    }
    // Tuples compare member by member, so one == checks the predictions, the finalized frame count
    // and every speaker's name and segments at once.
    return std::tuple(timeline.finalizedPredictions(), timeline.numFinalizedFrames(), speakers);
}

class LSEENDDiarizerTest : public ::testing::Test {
protected:
    // A negative failAtStep means no scripted failure, and the shared model is reused. Otherwise a
    // separate "failing" model is loaded, so the fixture's model never fails.
    std::shared_ptr<LSEENDDiarizer> ready(const lseendtest::ScriptedOptions& options = lseendtest::defaultOptions()) {
        const auto model = options.failAtStep < 0 ? this->model
                                                  : lseendtest::loadScriptedModel(folder.path(), options, "failing");
        return std::make_shared<LSEENDDiarizer>(model, std::nullopt);
    }

    testsupport::TemporaryFolder folder;
    // Declared after folder, which therefore exists when the model is loaded into it.
    std::shared_ptr<tessaro::LSEENDModel> model = lseendtest::loadScriptedModel(folder.path());
};

TEST_F(LSEENDDiarizerTest, WithoutAModelOnlyEmptyAudioIsAccepted) {
    LSEENDDiarizer diarizer;
    // Without a model the timeline still exists, configured for one speaker and 0.1 s frames.
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 1);
    EXPECT_FLOAT_EQ(diarizer.timeline()->config().frameDurationSeconds, 0.1F);
    // Empty audio is the one input accepted.
    diarizer.addAudio({}, std::nullopt);
    const std::vector<float> audio(100, 0.1F);
    // One action reads a file that was never written, and it still fails as notInitialized rather
    // than as a read error.
    const std::function<void()> actions[] = {
        [&] { diarizer.addAudio(audio, std::nullopt); },
        [&] { diarizer.process(); },
        [&] { diarizer.process(audio, 16000.0); },
        [&] { diarizer.processComplete(audio, std::nullopt, std::nullopt, true, nullptr); },
        [&] { diarizer.processComplete(folder.path() / "a.wav", std::nullopt, true, nullptr); },
        [&] { diarizer.finalizeSession(); },
        [&] { diarizer.enrollSpeaker(audio, std::nullopt, "Ana", false); },
    };
    for (const auto& action : actions) {
        const auto error = errorOf(action);
        ASSERT_TRUE(error);
        // Every action, including the argument-less process and finalizeSession, reports
        // notInitialized.
        EXPECT_EQ(error->errorCase(), LSEENDError::Case::notInitialized);
    }
}

TEST_F(LSEENDDiarizerTest, AttachingAModelSizesTheTimeline) {
    const auto diarizer = ready();
    EXPECT_TRUE(diarizer->isAvailable());
    EXPECT_EQ(diarizer->targetSampleRate(), 16000);
    EXPECT_EQ(diarizer->numSpeakers(), 4);
    // The expected rate is computed from the float 0.04F, matching the float frame duration the
    // timeline reports, so the comparison can be exact.
    EXPECT_DOUBLE_EQ(*diarizer->modelFrameHz(), 1.0 / static_cast<double>(0.04F));
    EXPECT_EQ(diarizer->timeline()->config().numSpeakers, 4);
    EXPECT_FLOAT_EQ(diarizer->timeline()->config().frameDurationSeconds, 0.04F);
}

TEST_F(LSEENDDiarizerTest, TheFirstStepDropsTheDelayedFrames) {
    const auto diarizer = ready();
    const auto audio = lseendtest::voice(2, 3.0);
    // 12895 samples are one short of the first step, so nothing is produced and the timeline stays
    // empty.
    EXPECT_FALSE(diarizer->process(std::span(audio).first(12895), std::nullopt));
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);

    const auto first = diarizer->process(std::span(audio).subspan(12895, 1), std::nullopt);
    ASSERT_TRUE(first);
    // 8 frames times the model's 4 speakers gives the 32 prediction values.
    EXPECT_EQ(first->chunkResult.finalizedFrameCount, 8);
    EXPECT_EQ(first->chunkResult.finalizedPredictions.size(), 32U);
    EXPECT_EQ(first->chunkResult.tentativeFrameCount, 0);
    // 6400 samples are 0.4 s, or ten 0.04 s frames, and the second step finalizes all ten.
    const auto second = diarizer->process(std::span(audio).subspan(12896, 6400), std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunkResult.finalizedFrameCount, 10);
    diarizer->process(std::span(audio).subspan(19296, 6400), std::nullopt);
    EXPECT_EQ(diarizer->numFramesProcessed(), 28);
    // 30 frames were fed against 8 + 10 + 10 = 28 produced: the first step yielded two fewer
    // frames than the later ones.
    EXPECT_EQ(diarizer->framesFedToModel(), 30);
}

TEST_F(LSEENDDiarizerTest, ASecondFinalizeReturnsNothing) {
    const auto diarizer = ready();
    diarizer->process(lseendtest::voice(0, 2.0), std::nullopt);
    ASSERT_TRUE(diarizer->finalizeSession());
    const auto frames = diarizer->framesFedToModel();
    const auto before = observed(*diarizer->timeline());
    // A repeated finalize feeds the model nothing and leaves the timeline exactly as it was.
    EXPECT_FALSE(diarizer->finalizeSession());
    EXPECT_EQ(diarizer->framesFedToModel(), frames);
    EXPECT_EQ(observed(*diarizer->timeline()), before);
}

TEST_F(LSEENDDiarizerTest, FinalizingAWholeRecordingReachesItsLastSamples) {
    const auto audio = lseendtest::voice(1, 2.0);
    // Passing false leaves the session open, so the finalized frames stop short of the end of the
    // 2 s recording.
    const auto open = ready()->processComplete(audio, std::nullopt, std::nullopt, false, nullptr);
    const auto diarizer = ready();
    const auto closed = diarizer->processComplete(audio, std::nullopt, std::nullopt, true, nullptr);
    // Frames times 0.04 s gives the finalized duration in seconds.
    EXPECT_LT(open->numFinalizedFrames() * 0.04, 1.8);
    EXPECT_GE(closed->numFinalizedFrames() * 0.04, 2.0);
    const auto segments = closed->speakers().at(0)->finalizedSegments();
    ASSERT_EQ(segments.size(), 1U);
    EXPECT_NEAR(segments[0].endTime(), 2.0, 0.05);
    // processComplete with true has already finalized the session, so nothing is left to finalize.
    EXPECT_FALSE(diarizer->finalizeSession());
}

TEST_F(LSEENDDiarizerTest, WholeRecordingsKeepEnrolledSpeakersOnlyBeforeAResult) {
    const auto diarizer = ready();
    // Ana is enrolled from speaker 0's voice.
    ASSERT_NE(diarizer->enrollSpeaker(lseendtest::voice(0, 2.0), std::nullopt, "Ana", false), nullptr);
    const auto recording = joined({lseendtest::voice(0, 2.0), lseendtest::voice(1, 2.0)});
    auto timeline = diarizer->processComplete(recording, std::nullopt, std::nullopt, true, nullptr);
    // The first whole recording after enrolment keeps Ana in slot 0 by name.
    ASSERT_TRUE(timeline->speakers().contains(0));
    EXPECT_EQ(timeline->speakers().at(0)->name(), "Ana");
    timeline = diarizer->processComplete(recording, std::nullopt, std::nullopt, true, nullptr);
    // A second run no longer carries the enrolment, and slot 0 is unnamed.
    EXPECT_EQ(timeline->speakers().at(0)->name(), std::nullopt);
}

TEST_F(LSEENDDiarizerTest, ARefusedEnrolmentRestoresTheSessionExactly) {
    const auto before = joined({lseendtest::voice(0, 2.0), lseendtest::voice(1, 1.9)});
    const auto after = joined({lseendtest::voice(1, 1.3), lseendtest::voice(0, 2.2)});
    const auto twin = ready();
    twin->process(before, std::nullopt);
    twin->process(after, std::nullopt);
    twin->finalizeSession();

    const auto diarizer = ready();
    ASSERT_NE(diarizer->enrollSpeaker(lseendtest::voice(0, 1.0), std::nullopt, "Ana", false), nullptr);
    diarizer->reset();
    diarizer->process(before, std::nullopt);
    // Naming slots 0 and 1 directly on the timeline gives the session named speakers without
    // another enrolment.
    diarizer->timeline()->upsertSpeaker(std::string("Ana"), 0);
    diarizer->timeline()->upsertSpeaker(std::string("Bo"), 1);
    twin->timeline()->reset(false);
    // The frames fed and the full timeline state are captured so the refused enrolment can be
    // shown to change neither.
    const auto framesBefore = diarizer->framesFedToModel();
    const auto timelineBefore = observed(*diarizer->timeline());

    // This enrolment is refused and returns nullptr.
    EXPECT_EQ(diarizer->enrollSpeaker(lseendtest::voice(0, 2.0), std::nullopt, "Cy", false), nullptr);
    EXPECT_EQ(diarizer->framesFedToModel(), framesBefore);
    EXPECT_EQ(observed(*diarizer->timeline()), timelineBefore);

    // The provider position and the model state are back too: the rest of
    // the stream gives what a stream without the enrolment gives.
    diarizer->process(after, std::nullopt);
    diarizer->finalizeSession();
    // The replay streams the same audio with no enrolment at any point; its predictions are what
    // the restored session must reproduce.
    const auto expected = [&] {
        const auto replay = ready();
        replay->process(before, std::nullopt);
        replay->process(after, std::nullopt);
        replay->finalizeSession();
        return replay->timeline()->finalizedPredictions();
    }();
    EXPECT_EQ(diarizer->timeline()->finalizedPredictions(), expected);
}

TEST_F(LSEENDDiarizerTest, AFreeSlotWinsOverANamedOneWithAHigherScore) {
    const auto diarizer = ready();
    // Ana is enrolled first and takes slot 0.
    const auto ana = diarizer->enrollSpeaker(lseendtest::voice(0, 2.0), std::nullopt, "Ana", false);
    ASSERT_NE(ana, nullptr);
    EXPECT_EQ(ana->index(), 0);
    // Bo's audio is three seconds of speaker 0's voice and one second of speaker 1's, so it scores
    // higher on Ana's slot. Bo is still put in free slot 1, and Ana keeps slot 0.
    const auto bo = diarizer->enrollSpeaker(joined({lseendtest::voice(0, 3.0), lseendtest::voice(1, 1.0)}),
                                            std::nullopt, "Bo", false);
    ASSERT_NE(bo, nullptr);
    EXPECT_EQ(bo->index(), 1);
    EXPECT_EQ(diarizer->timeline()->speakers().at(0)->name(), "Ana");
}

TEST_F(LSEENDDiarizerTest, ASuccessfulEnrolmentRestartsTheFrameAccounting) {
    const auto diarizer = ready();
    // Processing first creates segments, so the test can show that the enrolment clears them.
    diarizer->process(lseendtest::voice(1, 2.0), std::nullopt);
    ASSERT_TRUE(diarizer->timeline()->hasSegments());
    const auto ana = diarizer->enrollSpeaker(lseendtest::voice(0, 2.0), std::nullopt, "Ana", false);
    ASSERT_NE(ana, nullptr);
    const auto timeline = diarizer->timeline();
    // After the enrolment the timeline restarts with no frames and no segments but two speakers,
    // and the count of frames fed to the model is back at zero.
    EXPECT_EQ(timeline->numFrames(), 0);
    EXPECT_FALSE(timeline->hasSegments());
    EXPECT_EQ(timeline->speakers().size(), 2U);
    EXPECT_EQ(diarizer->framesFedToModel(), 0);
    // The next 6400 samples of silence give an update with 8 finalized frames again, the count a
    // first step gives.
    const auto update = diarizer->process(std::vector<float>(6400, 0.0F), std::nullopt);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 8);
}

TEST_F(LSEENDDiarizerTest, CleanupKeepsTheTimeline) {
    const auto diarizer = ready();
    const auto timeline = diarizer->processComplete(lseendtest::voice(0, 2.0), std::nullopt, std::nullopt, true, nullptr);
    const auto result = observed(*timeline);
    // After cleanup, availability turns false and the model-derived getters return empty
    // optionals.
    diarizer->cleanup();
    EXPECT_FALSE(diarizer->isAvailable());
    EXPECT_FALSE(diarizer->numSpeakers());
    EXPECT_FALSE(diarizer->targetSampleRate());
    EXPECT_FALSE(diarizer->modelFrameHz());
    const auto error = errorOf([&] { diarizer->process(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), LSEENDError::Case::notInitialized);
    // The same timeline object survives, with its contents unchanged.
    EXPECT_EQ(diarizer->timeline(), timeline);
    EXPECT_EQ(observed(*timeline), result);
}

TEST_F(LSEENDDiarizerTest, ProgressCountsTheReadyChunks) {
    // 160 * 4 * 10 = 6400 samples, which is 0.4 s or ten 0.04 s frames; each report adds one such
    // chunk.
    const std::int64_t s = 160 * 4 * 10;
    std::vector<std::array<std::int64_t, 3>> reports;
    ready()->processComplete(lseendtest::voice(0, 1.7), std::nullopt, std::nullopt, false,
                             [&](std::int64_t done, std::int64_t total, std::int64_t steps) {
                                 reports.push_back({done, total, steps});
                             });
    // Reports are (samples done, samples total, steps). With three chunks the total is 3 * 6400 =
    // 19200, and the steps count 1, 2, 3.
    EXPECT_EQ(reports, (std::vector<std::array<std::int64_t, 3>>{{s, 3 * s, 1}, {2 * s, 3 * s, 2}, {3 * s, 3 * s, 3}}));
}

TEST_F(LSEENDDiarizerTest, AFailedStepStopsTheStreamUntilReset) {
    auto options = lseendtest::defaultOptions();
    options.failAtStep = 3;
    const auto diarizer = ready(options);
    const auto audio = lseendtest::voice(0, 3.0);
    // The model's own failure surfaces as MLError, not as LSEENDError.
    EXPECT_THROW(diarizer->process(audio, std::nullopt), platform::ml::MLError);
    // The frames finalized before the failure remain: 28, as after three steps in the delay test.
    EXPECT_EQ(diarizer->numFramesProcessed(), 28);

    const std::function<void()> refused[] = {
        [&] { diarizer->addAudio(audio, std::nullopt); },
        [&] { diarizer->process(); },
        [&] { diarizer->process(audio, std::nullopt); },
        [&] { diarizer->finalizeSession(); },
    };
    // After the failure each stream action is refused with inferenceFailed and the same message,
    // and none of them adds frames.
    for (const auto& action : refused) {
        const auto error = errorOf(action);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), LSEENDError::Case::inferenceFailed);
        EXPECT_EQ(error->message(), "The stream stopped after a failed step; call reset() to start a new one");
    }
    EXPECT_EQ(diarizer->numFramesProcessed(), 28);
    // reset starts a new stream, whose first 12896 samples give the usual first step of 8 frames.
    diarizer->reset();
    ASSERT_TRUE(diarizer->process(std::span(audio).first(12896), std::nullopt));
    EXPECT_EQ(diarizer->numFramesProcessed(), 8);

    // The failing model throws again on the full audio. processComplete is still accepted
    // afterwards, with no reset, and finalizes 8 frames from the 12896-sample prefix.
    EXPECT_THROW(diarizer->process(audio, std::nullopt), platform::ml::MLError);
    const auto timeline = diarizer->processComplete(std::span(audio).first(12896), std::nullopt, false, false, nullptr);
    EXPECT_EQ(timeline->numFinalizedFrames(), 8);
}

// Updates share the diarizer's prediction buffers; one the caller still holds
// must keep its values while later steps fill a buffer.
TEST_F(LSEENDDiarizerTest, HeldUpdatesKeepTheirPredictions) {
    const auto audio = joined({lseendtest::voice(0, 1.5), lseendtest::voice(1, 1.5), lseendtest::voice(2, 1.5)});
    for (const bool holdEvery : {false, true}) {
        SCOPED_TRACE(holdEvery ? "every update held" : "the last update held");
        const auto diarizer = ready();
        std::vector<tessaro::DiarizerTimelineUpdate> held;
        std::optional<tessaro::DiarizerTimelineUpdate> last;
        std::vector<float> lastValues, arrived;
        // Pieces of 1600 samples are 0.1 s, shorter than a step, so some calls return no update.
        for (std::size_t at = 0; at < audio.size(); at += 1600) {
            auto update = diarizer->process(std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at)),
                                            std::nullopt);
            // The check runs after the next process call, so a later step writing into a buffer
            // this update still uses would show up here.
            if (last) {
                ASSERT_EQ(last->chunkResult.finalizedPredictions, lastValues);
            }
            if (!update) continue;
            lastValues = update->chunkResult.finalizedPredictions.values();
            arrived.insert(arrived.end(), lastValues.begin(), lastValues.end());
            // Holding copies of every update keeps several buffers in use at once.
            if (holdEvery) held.push_back(*update);
            last = std::move(update);
        }
        std::vector<float> stillHeld;
        for (const auto& update : held) {
            stillHeld.insert(stillHeld.end(), update.chunkResult.finalizedPredictions.begin(),
                             update.chunkResult.finalizedPredictions.end());
        }
        // The predictions of all updates, concatenated, must equal the timeline's finalized
        // predictions.
        EXPECT_EQ(arrived, diarizer->timeline()->finalizedPredictions());
        if (holdEvery) {
            EXPECT_EQ(stillHeld, arrived);
        }
    }
}

// Once the queues and buffers have grown (and with the stored predictions
// bounded, so that they stop growing), a step allocates only for the new
// segments its update carries: none in silence, the list of the one trailing
// segment while a voice talks on. Either way the caller may drop each update or
// keep it through the next step.
TEST_F(LSEENDDiarizerTest, SteadyStepsAllocateOnlyForTheirNewSegments) {
    ASSERT_TRUE(testsupport::allocationCountingWorks());
    struct Case {
        const char* name;
        std::vector<float> audio;
        bool keepLast;
        std::size_t tentativeSegments;
    };
    const Case cases[] = {{"silence", lseendtest::silence(8.0), false, 0},
                          {"silence, last update kept", lseendtest::silence(8.0), true, 0},
                          {"a voice", lseendtest::voice(3, 8.0), false, 1},
                          {"a voice, last update kept", lseendtest::voice(3, 8.0), true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = tessaro::DiarizerTimelineConfig::defaultConfig(1, 0.1F);
        // Bounding the stored frames at 50 keeps the prediction storage from growing during the
        // counted steps.
        config.maxStoredFrames = 50;
        const auto diarizer = std::make_shared<LSEENDDiarizer>(model, config);
        std::optional<tessaro::DiarizerTimelineUpdate> last;
        std::size_t steps = 0, allocations = 0;
        for (std::size_t at = 0; at < c.audio.size(); at += 1600) {
            // Only pieces from 4 s (64000 samples) onward are counted, after the queues and
            // buffers have grown.
            const bool counted = at >= 4 * 16000;
            testsupport::countedAllocations = 0;
            std::optional<tessaro::DiarizerTimelineUpdate> update;
            {
                const auto piece = std::span(c.audio).subspan(at, std::min<std::size_t>(1600, c.audio.size() - at));
                // The counting scope covers only the process call; this update and the one
                // replaced in last are destroyed outside it.
                std::optional<testsupport::CountingScope> counting;
                if (counted) counting.emplace();
                update = diarizer->process(piece, std::nullopt);
            }
            // Allocations in pieces that return no update count too, so those pieces must allocate
            // nothing.
            if (counted) allocations += testsupport::countedAllocations;
            if (counted && update) {
                ++steps;
                EXPECT_TRUE(update->finalizedSegments.empty());
                EXPECT_EQ(update->tentativeSegments.size(), c.tentativeSegments);
            }
            if (c.keepLast && update) last = std::move(update);
        }
        ASSERT_GT(steps, 5U);
        // Silence must allocate nothing; a voice allocates exactly once per update, for its one
        // tentative segment.
        EXPECT_EQ(allocations, steps * c.tentativeSegments);
    }
}

class LSEENDDiarizerAudioTest : public LSEENDDiarizerTest {
protected:
    // Speaker 0 talks from 0.3 s to 2.0 s and speaker 1 from 2.5 s to 4.0 s, in a 4.5 s recording.
    const testsupport::SyntheticConversation conversation{{{0, 0.3, 2.0}, {1, 2.5, 4.0}}, 4.5};

    static std::vector<tessaro::DiarizerSegment> segmentsOf(const tessaro::DiarizerTimeline& timeline, int slot) {
        return timeline.speakers().at(slot)->finalizedSegments();
    }
};

TEST_F(LSEENDDiarizerAudioTest, A16kHzFileGivesWhatItsSamplesGive) {
    const auto file = folder.path() / "conversation.wav";
    // The file is one channel of 32-bit float samples at 16 kHz, the diarizer's target rate.
    testing_audio::writeAudioFile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 16000, conversation.samples());
    const auto fromSamples = ready()->processComplete(conversation.samples(), std::nullopt, std::nullopt, true, nullptr);
    const auto fromFile = ready()->processComplete(file, std::nullopt, true, nullptr);
    // The file path and the in-memory samples must produce identical snapshots.
    EXPECT_EQ(observed(*fromFile), observed(*fromSamples));
    EXPECT_EQ(fromFile->speakers().size(), 2U);
}

TEST_F(LSEENDDiarizerAudioTest, OtherRatesAreConvertedFirst) {
    // The conversation is resampled to 48 kHz, so the diarizer has to convert the audio before
    // using it.
    const auto audio48k = tessaro::AudioConverter(48000.0).resample(conversation.samples(), 16000.0);
    const auto file = folder.path() / "conversation48k.wav";
    testing_audio::writeAudioFile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, audio48k);
    const auto streamed = ready();
    // 4800 samples are 0.1 s at 48 kHz, and each piece passes its rate.
    for (std::size_t start = 0; start < audio48k.size(); start += 4800) {
        streamed->process(std::span(audio48k).subspan(start, std::min<std::size_t>(4800, audio48k.size() - start)),
                          48000.0);
    }
    streamed->finalizeSession();
    const auto fromFile = ready()->processComplete(file, std::nullopt, true, nullptr);
    // Both the streamed run and the file run must recover each speaker's single segment within
    // 0.05 s of the script.
    for (const auto* timeline : {streamed->timeline().get(), fromFile.get()}) {
        ASSERT_EQ(timeline->speakers().size(), 2U);
        const auto first = segmentsOf(*timeline, 0);
        const auto second = segmentsOf(*timeline, 1);
        ASSERT_EQ(first.size(), 1U);
        ASSERT_EQ(second.size(), 1U);
        EXPECT_NEAR(first[0].startTime(), 0.3, 0.05);
        EXPECT_NEAR(first[0].endTime(), 2.0, 0.05);
        EXPECT_NEAR(second[0].startTime(), 2.5, 0.05);
        EXPECT_NEAR(second[0].endTime(), 4.0, 0.05);
    }
}

TEST_F(LSEENDDiarizerAudioTest, AnUnreadableFileQueuesNothing) {
    const auto garbage = folder.path() / "garbage.wav";
    // A text file with a .wav name.
    std::ofstream(garbage) << "not audio";
    const auto diarizer = ready();
    // The unreadable file throws and queues no audio, so the argument-less process has nothing to
    // do.
    EXPECT_ANY_THROW(diarizer->processComplete(garbage, std::nullopt, true, nullptr));
    EXPECT_FALSE(diarizer->process());
    // A negative sample rate is refused in the same way, again queuing nothing.
    EXPECT_ANY_THROW(diarizer->process(std::vector<float>(100, 0.1F), -1.0));
    EXPECT_FALSE(diarizer->process());
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
}

}  // namespace
