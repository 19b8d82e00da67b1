/*
 * Tests OfflineDiarizerManager end to end on the scripted offline pipeline fixture, which supplies
 * manager(), hypothesis() and a temporary folder. prepare runs the segmentation and embedding
 * workers and reports progress. cluster turns the PreparedDiarization that prepare returns into
 * speaker segments. process accepts samples, a sample source or a WAV path and runs both stages.
 * The tests cover which thread reports progress, agreement between input kinds, stage errors,
 * cancellation, cleanup of temporary files, conversion of 44.1 kHz stereo, and zero-vote
 * re-embedding.
 */
#include "engine/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"

#include "engine/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "engine/Diarizer/Offline/Core/PreparedDiarization.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "tests/engine/Diarizer/Offline/Core/ScriptedOfflinePipeline.hpp"
#include "tests/engine/Diarizer/Offline/OfflineErrorText.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/DiarizerScriptedModels.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/SyntheticConversation.hpp"
#include "tests/support/TemporaryFolder.hpp"
#include "tests/support/WavFile.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

using namespace tessaro;

namespace {

// The empty subclass gives these tests their own suite name while reusing the scripted pipeline
// fixture unchanged.
class OfflineDiarizerManagerPipeline : public offlinetest::ScriptedOfflinePipeline {};

}  // namespace

TEST_F(OfflineDiarizerManagerPipeline, ProgressComesFromTheSegmentationWorker) {
    const testsupport::SyntheticConversation conversation({.seed = 4, .speakers = 2, .durationSeconds = 20});
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    std::set<std::thread::id> threads;
    auto diarizer = manager();
    // The callback may run off the test thread, so the mutex guards both the report list and the
    // set of thread ids.
    diarizer.prepare(conversation.samples(), [&](std::int64_t done, std::int64_t total) {
        std::lock_guard lock(mutex);
        reports.emplace_back(done, total);
        threads.insert(std::this_thread::get_id());
    });
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;
    // One report is expected per window, counting 1 to 10 in order, with the total fixed at 10
    // from the first report.
    for (std::int64_t window = 1; window <= 10; ++window) expected.emplace_back(window, 10);
    EXPECT_EQ(reports, expected);
    // Exactly one reporting thread, and not the caller's, shows that progress is raised on a
    // single worker rather than on the thread that called prepare.
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

// Models that wait on the clock keep both workers busy whatever the machine's
// load: 65 windows make three segmentation batches, and the embedding worker
// takes the first batch while the second is segmented.
TEST_F(OfflineDiarizerManagerPipeline, SamplesAndASourceGiveTheSameSegments) {
    const testsupport::SyntheticConversation conversation({.seed = 7, .speakers = 2, .durationSeconds = 30,
                                                           .overlapProbability = 0});
    auto diarizer = manager();
    const auto fromSamples = diarizer.process(conversation.samples());
    // The second argument is taken as the audio loading time; the timings report it back unchanged
    // as 0.5.
    const auto fromSource =
        diarizer.process(std::make_shared<const ArrayAudioSampleSource>(conversation.samples()), 0.5);
    EXPECT_FALSE(fromSamples.segments.empty());
    EXPECT_EQ(hypothesis(fromSamples), hypothesis(fromSource));
    ASSERT_TRUE(fromSource.timings);
    EXPECT_EQ(fromSource.timings->audioLoadingSeconds, 0.5);
    EXPECT_GT(fromSource.timings->segmentationSeconds, 0);
    EXPECT_GT(fromSource.timings->embeddingExtractionSeconds, 0);
}

TEST_F(OfflineDiarizerManagerPipeline, BadInputFailsWithTheStageError) {
    OfflineDiarizerConfig wide;
    wide.embedding.batchSize = 64;
    // Batch size 64 is above the limit of 32 named in the message, so validation fails before any
    // model is loaded, as the empty models() check then confirms.
    OfflineDiarizerManager unloaded(wide);
    EXPECT_EQ(offlinetest::errorText([&] { unloaded.process(std::vector<float>(16000, 0.1f)); },
                                     OfflineDiarizationError::Case::invalidBatchSize),
              "embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    EXPECT_FALSE(unloaded.models());

    auto diarizer = manager();
    try {
        // An empty sample vector ends with noSpeechDetected rather than an empty result.
        diarizer.process(std::vector<float>{});
        FAIL() << "no error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::noSpeechDetected);
        EXPECT_STREQ(error.what(), "No speech detected in audio");
    }
}

TEST_F(OfflineDiarizerManagerPipeline, AnEmbeddingFailureEndsTheJobWithThatError) {
    const testsupport::SyntheticConversation conversation({.seed = 2, .speakers = 2, .durationSeconds = 30});
    testsupport::OfflineScriptedOptions unusable;
    // Naming the embedding weights "unusable" makes the scripted embedding model reject its
    // weights feature during prepare.
    unusable.embeddingWeights = "unusable";
    auto diarizer = manager({}, unusable);
    // The segmentation worker is stopped as well; its cancellation never wins over the first error.
    try {
        diarizer.prepare(conversation.samples());
        FAIL() << "no error";
    } catch (const CancellationError&) {
        FAIL() << "the cancellation won";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), "The feature \"weights\" must have 0 dimensions, not the shape [1, 589].");
    }
}

TEST_F(OfflineDiarizerManagerPipeline, CancellingTheJobEndsBothWorkers) {
    const testsupport::SyntheticConversation conversation({.seed = 2, .speakers = 2, .durationSeconds = 30});
    auto diarizer = manager();
    std::stop_source stop;
    EXPECT_THROW(diarizer.prepare(
                     conversation.samples(),
                     [&](std::int64_t done, std::int64_t) {
                         // The stop is requested from inside the progress callback once the third
                         // window is reported, so cancellation happens while both workers are
                         // running.
                         if (done == 3) stop.request_stop();
                     },
                     stop.get_token()),
                 CancellationError);
}

TEST_F(OfflineDiarizerManagerPipeline, AFileLeavesNoTemporaryFileInAnyOutcome) {
    // XDG_RUNTIME_DIR points at an empty folder, so any temporary file the manager leaves while
    // reading a WAV would show up in isEmpty() after each outcome.
    const auto runtime = folder.path() / "runtime";
    std::filesystem::create_directories(runtime);
    testsupport::ProcessEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", runtime.string());
    const auto isEmpty = [&] { return std::filesystem::is_empty(runtime); };

    const testsupport::SyntheticConversation conversation({.seed = 7, .speakers = 2, .durationSeconds = 30,
                                                           .overlapProbability = 0});
    const auto wav = folder.path() / "conversation.wav";
    testsupport::writeFloatWav(wav, conversation.samples());
    auto diarizer = manager();
    // Success case: no file is left behind, and the result matches processing the same samples
    // directly.
    const auto fromFile = diarizer.process(wav);
    EXPECT_TRUE(isEmpty());
    EXPECT_EQ(hypothesis(fromFile), hypothesis(diarizer.process(conversation.samples())));

    std::stop_source stop;
    // The stop is already requested before the call, so the file run is cancelled at its very
    // start.
    stop.request_stop();
    EXPECT_THROW(diarizer.process(wav, nullptr, stop.get_token()), CancellationError);
    EXPECT_TRUE(isEmpty());

    const auto broken = folder.path() / "broken.wav";
    // A text file is not valid audio; any exception is accepted, and only the absence of leftovers
    // is checked.
    std::ofstream(broken) << "not audio";
    EXPECT_ANY_THROW(diarizer.process(broken));
    EXPECT_TRUE(isEmpty());
}

TEST_F(OfflineDiarizerManagerPipeline, AStereoFileAt44100HzIsConvertedFirst) {
    const testsupport::SyntheticConversation conversation({.seed = 5, .speakers = 2, .durationSeconds = 40,
                                                           .minTurnSeconds = 4.5, .maxTurnSeconds = 8});
    // The converter targets 44100 Hz and is given 16000 Hz samples, so the file written below
    // really is at 44.1 kHz.
    const auto mono = AudioConverter(44100.0).resample(conversation.samples(), 16000.0);
    std::vector<float> stereo;
    // Each mono sample is written twice to make interleaved left and right channels.
    for (const float sample : mono) stereo.insert(stereo.end(), {sample, sample});
    const auto wav = folder.path() / "stereo.wav";
    testsupport::writeFloatWav(wav, stereo, 44100, 2);

    const auto result = manager().process(wav);
    std::set<std::string> speakers;
    for (const auto& segment : result.segments) speakers.insert(segment.speakerId);
    EXPECT_EQ(speakers.size(), 2u);
    // Both speakers must be found with a DER of at most 0.02. The loading time must be positive
    // because process decoded and converted the file itself.
    const auto score = DiarizationDER::compute(conversation.reference(), hypothesis(result), 0.01, 0.5);
    EXPECT_LE(score.der, 0.02);
    ASSERT_TRUE(result.timings);
    EXPECT_GT(result.timings->audioLoadingSeconds, 0);
}

// A short turn of the second speaker, alone in every window that hears it,
// gives no window two seconds of that voice: no embedding, so no cluster votes
// for its frames.
TEST_F(OfflineDiarizerManagerPipeline, ReembeddingNamesTheSpeakerOfUnvotedSpeech) {
    // Each entry is speaker, start and end in seconds, over 50 s of audio. Speaker 2 talks from 7
    // to 13 s and again, briefly, from 33 to 34.7 s.
    const testsupport::SyntheticConversation conversation(
        {{0, 0.5, 6.5}, {2, 7, 13}, {1, 13.5, 19.5}, {0, 20, 26}, {1, 26.5, 32.5}, {2, 33, 34.7}, {0, 35.2, 41},
         {1, 41.5, 47.5}},
        50);
    const auto speakerAt = [](const DiarizationResult& result, double time) {
        for (const auto& segment : result.segments)
            if (segment.startTimeSeconds <= time && time < segment.endTimeSeconds) return segment.speakerId;
        return std::string("nobody");
    };
    auto plain = manager();
    const auto prepared = plain.prepare(conversation.samples());
    const auto tieBreak = plain.cluster(prepared);
    // Without re-embedding, the long turn at 10 s is named S2, but the short turn at 33.9 s falls
    // to S1.
    EXPECT_EQ(speakerAt(tieBreak, 10), "S2");
    EXPECT_EQ(speakerAt(tieBreak, 33.9), "S1");

    OfflineDiarizerConfig config;
    config.zeroVoteReembed.enabled = true;
    const testsupport::CapturedLog log("OfflineReconstruction");
    // The same prepared data is clustered again, with only re-embedding switched on, so any change
    // comes from clustering alone.
    const auto reembedded = manager(config).cluster(prepared);
    EXPECT_EQ(speakerAt(reembedded, 10), "S2");
    EXPECT_EQ(speakerAt(reembedded, 33.9), "S2");
    // Exactly one re-embed happens, for the short turn.
    const auto lines = offlinetest::startingWith(log.messages(), "Zero-vote re-embed [");
    ASSERT_EQ(lines.size(), 1u);
    // The run on the frame grid, and the cosines to the three centroids.
    const std::regex line("Zero-vote re-embed \\[([0-9]+\\.[0-9]{2})s\u2013([0-9]+\\.[0-9]{2})s\\]: assigned S2 "
                          "\\(cosines \\[(-?[01]\\.[0-9]{3}), (-?[01]\\.[0-9]{3}), (-?[01]\\.[0-9]{3})\\]\\)");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(lines.front(), parts, line)) << lines.front();
    // The run must span 33 to 34.7 s within 0.05 s. Its cosine to the second centroid must be
    // above 0.9, and to the other two below 0.2.
    EXPECT_NEAR(std::stod(parts[1]), 33, 0.05);
    EXPECT_NEAR(std::stod(parts[2]), 34.7, 0.05);
    EXPECT_LT(std::stod(parts[3]), 0.2);
    EXPECT_GT(std::stod(parts[4]), 0.9);
    EXPECT_LT(std::stod(parts[5]), 0.2);
}
