/*
 * Exercises AsrManager's transcription entry points on scripted models: the 0.3-second minimum,
 * frame alignment of short input, a single-window decode that carries the caller's decoder state,
 * the chunked path for longer audio with its progress stream, the choice between in-memory and
 * disk-backed reading of files, conversion of PCM buffers, and transcribeChunk's handling of the
 * seam with the previous sliding window. seamSet builds a joint whose table maps encoder frames to
 * emitted tokens, so each seam case fixes exactly which tokens appear where. fill puts a
 * recognisable value into a decoder state so a test can tell whether a call read, advanced or left
 * it alone.
 */
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/ParakeetTestSupport.hpp"

#include "engine/Shared/AudioSourceFactory.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PcmBuffer.hpp"
#include "tests/platform/audio/TestAudioFiles.hpp"

#include <gtest/gtest.h>

#include <sndfile.h>

using namespace parakeettest;
using tessaro::ASRConfig;
using tessaro::ASRError;
using tessaro::TdtDecoderState;
using testsupport::PreprocessorCall;
using testsupport::TdtScriptStep;

namespace {

// Vocabulary pieces of the seam cases.
enum Piece : std::int64_t { again = 102, now = 103, I = 110, went = 111, ho = 112, home = 113, wor = 114, ld = 115 };

// Adds the seam vocabulary to the shared words; wor and ld lack the boundary mark, so they
// continue the word before them.
std::map<std::int64_t, std::string> seamWords() {
    auto all = words();
    all.insert({{I, "\u2581I"}, {went, "\u2581went"}, {ho, "\u2581ho"}, {home, "\u2581home"}, {wor, "wor"}, {ld, "ld"}});
    return all;
}

// Copies the defaults with streaming turned off, the fifth constructor argument, so no file takes
// the disk-backed road whatever its length.
ASRConfig withoutStreaming() {
    const ASRConfig& d = ASRConfig::defaultConfig();
    return ASRConfig(d.sampleRate(), d.tdtConfig(), d.encoderHiddenSize(), d.parallelChunkConcurrency(), false,
                     d.streamingThreshold(), d.melChunkContextOverride(), d.dualDecodeArbitration(), d.seamGapRepair(),
                     d.seamGapRepairMinGapSeconds(), d.seamTimingRealignment());
}

// Bursts every three seconds, one word each.
std::vector<float> speechOf(std::int64_t samples) {
    Recording recording(samples);
    // Bursts fit only where the whole half second fits; 240,000 samples (15 s) get five, starting
    // at 1, 4, 7, 10 and 13 s.
    for (std::int64_t start = 16000; start + 8000 <= samples; start += 48000) recording.burst(start, start + 8000);
    return recording.samples();
}

// Reads the stream's values until it ends or holds nothing more for now.
struct StreamRead {
    std::vector<double> values;
    bool ended = false;
    std::exception_ptr error;
};
// With wait false the stop token is already triggered, so next yields only what is ready and the
// read cannot tell whether the stream ended, leaving ended false; an exception from next means the
// stream ended with a failure, which is kept for the test to rethrow.
StreamRead drain(tessaro::ProgressStream& stream, bool wait) {
    StreamRead read;
    std::stop_source stopNow;
    if (!wait) stopNow.request_stop();
    try {
        while (const auto value = stream.next(stopNow.get_token())) read.values.push_back(*value);
        read.ended = wait;
    } catch (...) {
        read.error = std::current_exception();
        read.ended = true;
    }
    return read;
}

class AsrManagerTranscriptionTest : public ParakeetFixture {
protected:
    // Copies the set and swaps in a preprocessor that logs each call under the "transcription"
    // tag; clearing the tag first leaves preprocessorCalls with only the calls made after this.
    std::shared_ptr<AsrManager> loggedManager(const ParakeetModelSet& set, const ASRConfig& config = ASRConfig::defaultConfig()) {
        ParakeetModelSet logged = set;
        testsupport::ParakeetFrontEndOptions options;
        options.log = "transcription";
        testsupport::clearPreprocessorCalls("transcription");
        logged.bundles[std::string(AsrModels::preprocessorFile)] = testsupport::parakeetPreprocessor(options);
        return manager(logged, config);
    }
    ParakeetModelSet seamSet(const std::map<std::int64_t, TdtScriptStep>& table) {
        // Default joint options; the table alone decides which token the joint emits at each
        // frame.
        ParakeetJointOptions options;
        return testsupport::scriptedParakeetSet(AsrModelVersion::v3, testsupport::parakeetTableJoint(table, options),
                                                seamWords());
    }
    fs::path wav(const std::string& name, const std::vector<float>& samples, int rate = 16000) const {
        const fs::path file = temporary / name;
        // Writes mono 32-bit float WAV at the given rate into the temporary directory.
        testing_audio::writeAudioFile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, samples);
        return file;
    }
    // Marks every hidden value, sets the last token to 100 and clears the cached predictor output
    // and time jump, so a later check shows whether a call read or changed the state.
    static void fill(TdtDecoderState& state, float value) {
        for (std::int64_t index = 0; index < state.hiddenState->count(); ++index) state.hiddenState->setValue(index, value);
        state.lastToken = 100;
        state.predictorOutput.reset();
        state.timeJump.reset();
    }
};

// Passes only on an ASRError with the exact kind and message; any other exception escapes and
// fails the test.
template <class Call>
void expectError(Call call, ASRError::Kind kind, const std::string& text) {
    try {
        call();
        FAIL() << "no error";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), kind);
        EXPECT_STREQ(error.what(), text.c_str());
    }
}

// One message for every too-short input, whichever entry point rejects it.
const std::string invalidAudio = "Invalid audio data provided. Must be at least 300ms of 16kHz audio.";

}  // namespace

TEST_F(AsrManagerTranscriptionTest, TheMinimumLengthIsThreeTenthsOfASecond) {
    const auto manager = this->manager(wordSet(AsrModelVersion::v3));
    TdtDecoderState state = TdtDecoderState::make(2);
    // 4,799 samples is one short of 0.3 s at 16 kHz, which is 4,800.
    expectError([&] { manager->transcribe(std::vector<float>(4799, 0.1f), state); }, ASRError::Kind::invalidAudioData,
                invalidAudio);
    expectError([&] { manager->transcribeWithState(std::vector<float>(4799, 0.1f), state); },
                ASRError::Kind::invalidAudioData, invalidAudio);
    // Exactly 4,800 samples passes, even though they are silence.
    EXPECT_NO_THROW(manager->transcribe(std::vector<float>(4800, 0.0f), state));
    AsrManager empty;
    // A long enough input on a recogniser without models fails as not initialized instead.
    expectError([&] { empty.transcribeWithState(std::vector<float>(4800, 0.0f), state); },
                ASRError::Kind::notInitialized, "AsrManager not initialized. Call initialize() first.");
}

TEST_F(AsrManagerTranscriptionTest, ShortAudioIsFrameAlignedAndFilledUpToOneWindow) {
    const auto manager = loggedManager(wordSet(AsrModelVersion::v3));
    struct Case {
        std::int64_t count;
        std::int64_t declared;
    };
    // 4,800 samples are declared to the preprocessor as 5,120, four whole 1,280-sample frames;
    // 5,120 is already aligned; 239,361 and 240,000 are declared at their own length.
    for (const Case& c : std::vector<Case>{{4800, 5120}, {2560 * 2, 5120}, {239361, 239361}, {240000, 240000}}) {
        testsupport::clearPreprocessorCalls("transcription");
        TdtDecoderState state = TdtDecoderState::make(2);
        const auto result = manager->transcribe(std::vector<float>(static_cast<std::size_t>(c.count), 0.0f), state);
        EXPECT_EQ(testsupport::preprocessorCalls("transcription"), (std::vector<PreprocessorCall>{{c.declared, 0}}))
            << c.count;
        // Duration reflects the caller's sample count, not the padded length.
        EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(c.count) / 16000.0);
    }
    // 1,281 samples (too short to transcribe) would be aligned the same way.
    EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(1281), true).frameAlignedLength, 2560);
}

TEST_F(AsrManagerTranscriptionTest, OneWindowOfSpeechBecomesTextTimingsAndConfidence) {
    const auto manager = this->manager(wordSet(AsrModelVersion::v3));
    TdtDecoderState state = TdtDecoderState::make(2);
    // 24,000 samples is 1.5 s; the bursts begin at samples 2,560 and 14,080, frames 2 and 11 of
    // 1,280 samples.
    const auto result = manager->transcribe(Recording(24000).burst(2560, 9600).burst(14080, 20000).samples(), state);
    EXPECT_EQ(result.text, "hello world");
    EXPECT_DOUBLE_EQ(result.duration, 1.5);
    EXPECT_FLOAT_EQ(result.confidence, 0.95f);
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), 2u);
    // Onsets at frames 2 and 11, reported one frame early.
    EXPECT_NEAR((*result.tokenTimings)[0].startTime, 0.08, 1e-9);
    EXPECT_NEAR((*result.tokenTimings)[1].startTime, 0.80, 1e-9);
    EXPECT_EQ((*result.tokenTimings)[0].token, " hello");
    EXPECT_GE(result.processingTime, 0.0);
    // No performance metrics or CTC term lists are attached to this result.
    EXPECT_FALSE(result.performanceMetrics);
    EXPECT_FALSE(result.ctcDetectedTerms);
    EXPECT_FALSE(result.ctcAppliedTerms);
    // Consecutive calls continue one decoding through the caller's state.
    EXPECT_EQ(state.lastToken, 101);
    // With the state left at token 101, the same first burst alone now yields "again".
    EXPECT_EQ(manager->transcribe(Recording(24000).burst(2560, 9600).samples(), state).text, "again");
}

TEST_F(AsrManagerTranscriptionTest, LongAudioGoesToTheChunkedPathWhoseProgressReachesTheEmitter) {
    const auto manager = this->manager(wordSet(AsrModelVersion::v3));
    // Taken right after construction; a single-window call keeps this stream, a chunked call
    // replaces it.
    const auto constructionStream = manager->transcriptionProgressStream();
    TdtDecoderState state = TdtDecoderState::make(2);
    // Filled so the end of the test can show whether the chunked path touched the state.
    fill(state, 7.0f);

    // 240,000 samples is one window, so this runs the single-window decode and adds nothing to the
    // stream beyond its initial 0.0.
    manager->transcribe(speechOf(240000), state);
    const StreamRead oneWindow = drain(*constructionStream, false);
    EXPECT_EQ(oneWindow.values, std::vector<double>{0.0});
    EXPECT_EQ(manager->transcriptionProgressStream(), constructionStream);

    // Refilled because the single-window call above advanced the state.
    fill(state, 7.0f);
    // One sample more than a window sends the audio down the chunked path.
    const auto result = manager->transcribe(speechOf(240001), state);
    EXPECT_FALSE(result.text.empty());
    // Waiting returns because the chunked run completes the construction stream, which ends at 1.0
    // without an error.
    const StreamRead longer = drain(*constructionStream, true);
    ASSERT_FALSE(longer.values.empty());
    EXPECT_EQ(longer.values.back(), 1.0);
    EXPECT_FALSE(longer.error);
    for (double value : longer.values) {
        EXPECT_GE(value, 0.0);
        EXPECT_LE(value, 1.0);
    }
    // The chunked path neither reads nor changes the caller's state.
    EXPECT_EQ(state.lastToken, 100);
    EXPECT_EQ(state.hiddenState->value(0), 7.0);
    // After a chunked run the recogniser hands out a new stream.
    EXPECT_NE(manager->transcriptionProgressStream(), constructionStream);
}

TEST_F(AsrManagerTranscriptionTest, AFailingLongTranscriptionEndsTheStreamWithItsError) {
    const auto manager = this->manager(wordSet(AsrModelVersion::v3));
    const auto stream = manager->transcriptionProgressStream();
    std::stop_source stop;
    // Stopped before the call, so the 400,000-sample chunked run is cancelled.
    stop.request_stop();
    TdtDecoderState state = TdtDecoderState::make(2);
    EXPECT_THROW(manager->transcribe(speechOf(400000), state, std::nullopt, stop.get_token()), tessaro::CancellationError);
    // The progress stream ends by rethrowing the same cancellation.
    const StreamRead read = drain(*stream, true);
    ASSERT_TRUE(read.error);
    EXPECT_THROW(std::rethrow_exception(read.error), tessaro::CancellationError);
}

TEST_F(AsrManagerTranscriptionTest, FilesTakeTheInMemoryRoadUpToTheStreamingThreshold) {
    const auto manager = this->manager(wordSet(AsrModelVersion::v3));
    struct Case {
        std::int64_t samples;
        int rate;
        bool diskBacked;
    };
    // At 16 kHz, 480,000 samples (30 s) stay in memory and one more goes to disk; the 32 kHz pair
    // straddles the same 30-second length.
    const std::vector<Case> cases{{480000, 16000, false}, {480001, 16000, true}, {960000, 32000, false},
                                  {960002, 32000, true}};
    for (const Case& c : cases) {
        const std::size_t before = linesWith("Streaming audio total samples=").size();
        TdtDecoderState state = TdtDecoderState::make(2);
        const auto file = wav("recording.wav", speechOf(c.samples), c.rate);
        const auto result = manager->transcribe(file, state);
        // The log line marks a disk-backed run; subtracting the earlier count isolates this case.
        EXPECT_EQ(linesWith("Streaming audio total samples=").size() - before, c.diskBacked ? 1u : 0u) << c.samples;
        EXPECT_NEAR(result.duration, static_cast<double>(c.samples) / c.rate, 1e-3);
        // No run, in memory or disk-backed, leaves a temporary file behind.
        EXPECT_EQ(temporaryFiles(), 0u);
    }
    // With streaming disabled, even a file above the threshold is read in memory.
    const auto inMemory = this->manager(wordSet(AsrModelVersion::v3), withoutStreaming());
    TdtDecoderState state = TdtDecoderState::make(2);
    const std::size_t before = linesWith("Streaming audio total samples=").size();
    inMemory->transcribe(wav("long.wav", speechOf(480001)), state);
    EXPECT_EQ(linesWith("Streaming audio total samples=").size(), before);
}

TEST_F(AsrManagerTranscriptionTest, TheDiskBackedRoadChecksItsInputAndLeavesNoTemporaryFile) {
    const auto manager = this->manager(wordSet(AsrModelVersion::v3));
    TdtDecoderState state = TdtDecoderState::make(2);
    fill(state, 3.0f);
    // Calling the disk-backed road directly still applies the 0.3-second minimum.
    expectError([&] { manager->transcribeDiskBacked(wav("short.wav", std::vector<float>(4799, 0.1f)), state); },
                ASRError::Kind::invalidAudioData, invalidAudio);
    EXPECT_EQ(temporaryFiles(), 0u);
    EXPECT_NO_THROW(manager->transcribeDiskBacked(wav("enough.wav", std::vector<float>(4800, 0.1f)), state));
    EXPECT_EQ(temporaryFiles(), 0u);
    std::stop_source stop;
    stop.request_stop();
    // A stop requested in advance cancels the run, and no temporary file remains afterwards.
    EXPECT_THROW(manager->transcribeDiskBacked(wav("long.wav", speechOf(300000)), state, std::nullopt, stop.get_token()),
                 tessaro::CancellationError);
    EXPECT_EQ(temporaryFiles(), 0u);
    // None of the three disk-backed calls read or changed the caller's state.
    EXPECT_EQ(state.lastToken, 100);
    EXPECT_EQ(state.hiddenState->value(0), 3.0);

    AsrManager empty;
    // Without models the disk-backed road fails and leaves no temporary file.
    expectError([&] { empty.transcribeDiskBacked(wav("any.wav", speechOf(300000)), state); },
                ASRError::Kind::notInitialized, "AsrManager not initialized. Call initialize() first.");
    EXPECT_EQ(temporaryFiles(), 0u);
}

TEST_F(AsrManagerTranscriptionTest, FileAndBufferErrorsComeFirstAndUnchanged) {
    AsrManager empty;
    TdtDecoderState state = TdtDecoderState::make(2);
    const auto text = temporary.write("not-audio.wav", "this is not audio");
    // In both configurations a file that is not audio, or does not exist, raises the file reader's
    // own error, even on a recogniser without models.
    for (const auto& config : {ASRConfig::defaultConfig(), withoutStreaming()}) {
        AsrManager manager(config);
        EXPECT_THROW(manager.transcribe(text, state), platform::audio::AudioFileError);
        EXPECT_THROW(manager.transcribe(temporary / "missing.wav", state), platform::audio::AudioFileError);
    }
    // Called directly, the disk-backed road reports missing models for the same bad file, and with
    // models loaded the file surfaces as an audio source error.
    EXPECT_THROW(empty.transcribeDiskBacked(text, state), ASRError);
    const auto loaded = this->manager(wordSet(AsrModelVersion::v3));
    EXPECT_THROW(loaded->transcribeDiskBacked(text, state), tessaro::AudioSourceError);
    EXPECT_EQ(temporaryFiles(), 0u);
}

TEST_F(AsrManagerTranscriptionTest, BuffersAreConvertedUnlessAlreadyInTheTargetFormat) {
    const auto manager = this->manager(wordSet(AsrModelVersion::v3));
    const auto samples = Recording(24000).burst(2560, 9600).burst(14080, 20000).samples();
    const auto target = platform::audio::AudioFormat::standard(16000);
    // Already 16 kHz mono, the target format, so no conversion is needed.
    auto buffer = platform::audio::PcmBuffer::create(target, 24000);
    std::copy(samples.begin(), samples.end(), buffer->samples(0));
    buffer->setFrameLength(24000);
    TdtDecoderState state = TdtDecoderState::make(2);
    EXPECT_EQ(manager->transcribe(*buffer, state).text, "hello world");

    auto stereo = platform::audio::PcmBuffer::create(platform::audio::AudioFormat::standard(48000, 2), 72000);
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        // Each sample is repeated three times in both channels, turning 1.5 s at 16 kHz into 1.5 s
        // of 48 kHz stereo (72,000 frames) that must be converted back.
        for (std::size_t index = 0; index < 72000; ++index) stereo->samples(channel)[index] = samples[index / 3];
    }
    stereo->setFrameLength(72000);
    TdtDecoderState fresh = TdtDecoderState::make(2);
    EXPECT_EQ(manager->transcribe(*stereo, fresh).text, "hello world");
}

TEST_F(AsrManagerTranscriptionTest, AFirstSlidingWindowContinuesTheCallersState) {
    // The table emits hello, world and again at frames 3, 6 and 9.
    const auto manager = this->manager(seamSet({{3, {100, 1, 0.9f, {}}}, {6, {101, 1, 0.9f, {}}}, {9, {again, 1, 0.9f, {}}}}));
    TdtDecoderState state = TdtDecoderState::make(2);
    fill(state, 50.0f);
    // No previous tokens, so every scripted token is kept with its frame and the state continues
    // from the caller's filled values.
    const auto first = manager->transcribeChunk(Recording(16000).burst(0, 16000).samples(), state, {}, std::nullopt, 0, false);
    EXPECT_EQ(first.tokens, (std::vector<std::int64_t>{100, 101, again}));
    EXPECT_EQ(first.timestamps, (std::vector<std::int64_t>{3, 6, 9}));
    EXPECT_EQ(first.confidences.size(), 3u);
    EXPECT_EQ(first.droppedPreviousTokens, 0);
    EXPECT_GT(state.hiddenState->value(0), 50.0);

    // Previous tokens without frames: no boundary, duplicates matched by id alone.
    fill(state, 50.0f);
    const auto second =
        manager->transcribeChunk(Recording(16000).burst(0, 16000).samples(), state, {100, 101}, std::nullopt, 500, false);
    // The repeated hello and world are removed from this window's tokens, while
    // droppedPreviousTokens stays 0.
    EXPECT_EQ(second.tokens, (std::vector<std::int64_t>{again}));
    EXPECT_EQ(second.timestamps, (std::vector<std::int64_t>{9}));
    EXPECT_EQ(second.droppedPreviousTokens, 0);
    EXPECT_GT(state.hiddenState->value(0), 50.0);
}

TEST_F(AsrManagerTranscriptionTest, ALaterSlidingWindowRestartsBeforeThePreviousWindowsLastWord) {
    const std::vector<float> samples = Recording(48000).burst(0, 48000).samples();
    {
        // ▁I ▁went ▁ho at 10, 14, 20 and offset 18: boundary 20, no emission limit.
        const auto manager = this->manager(seamSet({{0, {again, 1, 0.9f, {}}}, {2, {home, 1, 0.9f, {}}}, {6, {now, 1, 0.9f, {}}}}));
        TdtDecoderState state = TdtDecoderState::make(2);
        fill(state, 50.0f);
        // The result is exactly the scripted tokens with their own frames, and the hidden state
        // ends below 50, so it did not continue from the caller's values.
        const auto chunk = manager->transcribeChunk(samples, state, {I, went, ho}, std::vector<std::int64_t>{10, 14, 20}, 18, false);
        EXPECT_EQ(chunk.tokens, (std::vector<std::int64_t>{again, home, now}));
        EXPECT_EQ(chunk.timestamps, (std::vector<std::int64_t>{0, 2, 6}));
        EXPECT_EQ(chunk.droppedPreviousTokens, 0);
        EXPECT_LT(state.hiddenState->value(0), 50.0);
    }
    {
        // ▁hello wor ld at 3, 5, 6: no marked piece after the first, boundary 6, limit 1.
        const auto manager = this->manager(seamSet({{0, {again, 1, 0.9f, {}}}, {3, {now, 1, 0.9f, {}}}}));
        TdtDecoderState state = TdtDecoderState::make(2);
        fill(state, 50.0f);
        // Only "now" survives from the table, and no seam line is logged.
        const auto chunk = manager->transcribeChunk(samples, state, {100, wor, ld}, std::vector<std::int64_t>{3, 5, 6}, 0, false);
        EXPECT_EQ(chunk.tokens, (std::vector<std::int64_t>{now}));
        EXPECT_EQ(chunk.droppedPreviousTokens, 0);
        EXPECT_LT(state.hiddenState->value(0), 50.0);
        EXPECT_TRUE(linesWith("Window seam").empty());
    }
}

TEST_F(AsrManagerTranscriptionTest, DuplicatesAreSoughtOnlyBeforeThePreviousTrailingWord) {
    struct Case {
        std::int64_t lastFrame;
        std::int64_t droppedPrevious;
    };
    // ▁now ▁went ▁ho ▁again after ▁I ▁went ▁ho: "went ho" repeats the previous
    // window's end, but the trailing word ho is not among the tokens compared.
    for (const Case& c : std::vector<Case>{{24, 0}, {30, 1}}) {
        // With again at frame 24 the previous tokens stay whole; at frame 30 one trailing previous
        // token is dropped, and all four current tokens stay.
        const auto manager = this->manager(seamSet({{15, {now, 1, 0.9f, {}}},
                                                    {16, {went, 1, 0.9f, {}}},
                                                    {21, {ho, 1, 0.9f, {}}},
                                                    {c.lastFrame, {again, 1, 0.9f, {}}}}));
        TdtDecoderState state = TdtDecoderState::make(2);
        const auto chunk = manager->transcribeChunk(Recording(48000).burst(0, 48000).samples(), state, {I, went, ho},
                                                    std::vector<std::int64_t>{10, 14, 20}, 0, false);
        EXPECT_EQ(chunk.tokens, (std::vector<std::int64_t>{now, went, ho, again})) << c.lastFrame;
        EXPECT_EQ(chunk.timestamps, (std::vector<std::int64_t>{15, 16, 21, c.lastFrame}));
        EXPECT_EQ(chunk.droppedPreviousTokens, c.droppedPrevious);
    }
    // Only the frame-30 case writes the seam line.
    EXPECT_EQ(linesWith("Window seam: dropped 1 trailing previous token(s), 0 leading current token(s)").size(), 1u);
}

TEST_F(AsrManagerTranscriptionTest, ASlidingWindowWithoutModelsFailsNotInitialized) {
    AsrManager empty;
    TdtDecoderState state = TdtDecoderState::make(2);
    // A recogniser without models rejects a sliding window with the same error as the other entry
    // points.
    expectError([&] { empty.transcribeChunk(std::vector<float>(100, 0.0f), state, {}, std::nullopt, 0, true); },
                ASRError::Kind::notInitialized, "AsrManager not initialized. Call initialize() first.");
}
