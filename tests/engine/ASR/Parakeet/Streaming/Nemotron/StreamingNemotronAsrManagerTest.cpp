/*
 * Tests StreamingNemotronAsrManager against scripted model folders. Each set is written to its own
 * log-named folder, so encoderCalls and nemotronCalls report only what that set's models saw, and
 * entry 0 of encoderCalls is always the load-time probe. The tests cover load logging and geometry
 * taken from metadata, the encoder input made of the mel cache plus the chunk's frames, feedback
 * of the cache outputs, the ten-symbol limit per frame, timings measured from the stream origin,
 * partial callbacks, finish, reset, and error paths. They also check that a failed chunk and
 * arbitrary buffer splits give the same tokens and timings as a clean, single-buffer run.
 */
#include "tests/engine/ASR/Parakeet/Streaming/Nemotron/NemotronTestSupport.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"

#include <random>

using namespace nemotrontest;
using tessaro::ASRError;
using tessaro::TokenTiming;

namespace {

class StreamingNemotronAsrManagerTest : public NemotronFixture {
protected:
    // 24 mel frames of 160 samples each, and 8 mel frames per encoder frame; 1280 samples per
    // encoder frame is the 0.08 s step that every timing below uses.
    static constexpr std::size_t chunk = 3840;  // 24 mel frames, 3 encoder frames

    // The test fails if no ASRError is thrown; the message is compared only when a non-empty one
    // is given, and any other exception type propagates out of the test.
    template <class Call>
    static void expectAsrError(Call call, ASRError::Kind kind, const std::string& message = {}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), kind);
            if (!message.empty()) {
                EXPECT_EQ(error.message(), message);
            }
        }
    }

    // Sums the 128 mel bands of each frame in [first, first + count), giving one number per frame
    // to compare with the column sums the scripted encoder records.
    static std::vector<double> columnSums(const platform::ml::MLMultiArray& features, std::int64_t first,
                                          std::int64_t count) {
        std::vector<double> sums;
        for (std::int64_t frame = first; frame < first + count; ++frame) {
            double sum = 0;
            for (std::int64_t band = 0; band < 128; ++band) sum += features.valueAt({0, band, frame});
            sums.push_back(sum);
        }
        return sums;
    }
};

// Before loading, the name and config are the built-in 2240ms defaults even though 560ms was
// requested; the requested size is only stored.
TEST_F(StreamingNemotronAsrManagerTest, ConstructionAndTheNameFollowTheLoadedMetadata) {
    StreamingNemotronAsrManager manager(std::nullopt, tessaro::NemotronChunkSize::ms560);
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (2240ms)");
    EXPECT_EQ(manager.config(), tessaro::NemotronStreamingConfig());
    EXPECT_EQ(manager.requestedChunkSize(), tessaro::NemotronChunkSize::ms560);
    const auto configuration = manager.mlConfiguration();
    EXPECT_EQ(configuration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(manager.getPartialTranscript(), "");

    manager.loadModelsFrom(writeSet(NemotronModelOptions().withChunk(56, 65)));
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (560ms)");
    // 56 mel frames × 160 samples = 8960 samples per chunk.
    EXPECT_EQ(manager.config().chunkSamples(), 8960);
}

TEST_F(StreamingNemotronAsrManagerTest, LoadingLogsInOrderAndProbesTheEncoderOnce) {
    const auto manager = loaded(NemotronModelOptions().withFused());
    const fs::path folder = temporary / log;
    std::vector<std::string> lines;
    for (const auto& line : logCapture.lines()) {
        if (line.find("Nemotron") != std::string::npos || line.find("Loaded") != std::string::npos) lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Loading Nemotron CoreML models from " + folder.string() + "...",
                                                "Loaded config: 240ms chunks, 24 mel frames",
                                                "Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled",
                                                "Nemotron models loaded successfully (240ms chunks)."}));
    // The probe: (i mod 17) x 0.01 + 0.1 at row-major position i, over fresh caches.
    const auto calls = encoderCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cacheLen, 1);
    EXPECT_EQ(calls[0].cacheChannel, 0);
    // The probe input is 128 bands by 33 columns (9 cache columns plus 24 chunk frames), so
    // row-major position i is band × 33 + column; the sum repeats the same float arithmetic to
    // stay within 1e-4.
    for (std::int64_t column : {0, 5, 32}) {
        double sum = 0;
        for (std::int64_t band = 0; band < 128; ++band) {
            sum += static_cast<float>((band * 33 + column) % 17) * 0.01f + 0.1f;
        }
        EXPECT_NEAR(calls[0].columnSums[static_cast<std::size_t>(column)], sum, 1e-4) << column;
    }
}

TEST_F(StreamingNemotronAsrManagerTest, AFolderWithoutMetadataKeepsTheBuiltInGeometry) {
    const auto manager = loaded(NemotronModelOptions().withoutMetadata().withScript({{1, {10}}}));
    EXPECT_EQ(manager->config(), tessaro::NemotronStreamingConfig());
    EXPECT_EQ(manager->displayName(), "Nemotron 0.6B (2240ms)");
    EXPECT_TRUE(linesWith("Loaded config").empty());
    // Without metadata the chunk is the built-in 35840 samples, so one sample short leaves the
    // buffer waiting.
    append(*manager, 35840 - 1);
    manager->processBufferedAudio();
    EXPECT_EQ(encoderCalls().size(), 1u);  // less than a chunk runs no model
    append(*manager, 1);
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "hello");
}

// Decoder calls: frame 0 makes a token step and a blank step (2), frame 1 makes two tokens and a
// blank (3), and frame 2 makes one blank step (1), for 6 in total. The fused model makes these
// same 6 calls in place of the decoder and joint pairs. Decoder steps of 3 and Float16 logits
// change nothing.
TEST_F(StreamingNemotronAsrManagerTest, TheFusedModelHalvesThePredictionsAndIsOptional) {
    const testsupport::NemotronScript script{{0, {10}}, {1, {11, 12}}};
    struct Case {
        NemotronModelOptions options;
        testsupport::NemotronCallCounts calls;
    };
    // Frame 0: token, blank; frame 1: two tokens, blank; frame 2: blank.
    const std::vector<Case> cases{
        {NemotronModelOptions().withScript(script), {2, 6, 6, 0}},
        {NemotronModelOptions().withScript(script).withDecoderSteps(3), {2, 6, 6, 0}},
        {NemotronModelOptions().withScript(script).inFloat16("logits"), {2, 6, 6, 0}},
        {NemotronModelOptions().withScript(script).withFused(), {2, 0, 0, 6}},
    };
    for (const auto& row : cases) {
        const auto manager = loaded(row.options);
        // process returns the empty string here while the partial transcript holds the decoded
        // text.
        EXPECT_EQ(manager->process(*streamingtest::monoBuffer(streamingtest::speechLike(chunk))), "");
        EXPECT_EQ(manager->getPartialTranscript(), "hello world");
        const auto calls = nemotronCalls();
        EXPECT_EQ(calls.encoder, row.calls.encoder);
        EXPECT_EQ(calls.decoder, row.calls.decoder);
        EXPECT_EQ(calls.joint, row.calls.joint);
        EXPECT_EQ(calls.fused, row.calls.fused);
    }
}

TEST_F(StreamingNemotronAsrManagerTest, TheEncoderSeesTheMelCacheThenTheChunksFrames) {
    const auto manager = loaded(NemotronModelOptions().english());
    const auto first = streamingtest::speechLike(35840);
    const auto second = streamingtest::speechLike(35840, 35840);
    manager->appendAudio(*streamingtest::monoBuffer(first));
    manager->appendAudio(*streamingtest::monoBuffer(second));
    manager->processBufferedAudio();
    const tessaro::NemotronMelExtractor mel(128);
    const auto firstFeatures = mel.melSpectrogram(first);
    const auto secondFeatures = mel.melSpectrogram(second);
    // 35840 samples at a 160-sample hop give 224 frames plus one, so each buffer's own spectrogram
    // has 225 frames.
    ASSERT_EQ(firstFeatures->shape()[2], 225);
    const auto calls = encoderCalls();
    ASSERT_EQ(calls.size(), 3u);  // the probe and two chunks
    const auto& seen = calls[1].columnSums;
    // 233 columns: 9 cache columns, all zero for the first chunk, then the chunk's 224 frames.
    ASSERT_EQ(seen.size(), 233u);
    EXPECT_EQ(std::vector<double>(seen.begin(), seen.begin() + 9), std::vector<double>(9, 0.0));
    const auto expected = columnSums(*firstFeatures, 0, 224);
    for (std::size_t j = 0; j < 224; ++j) EXPECT_NEAR(seen[9 + j], expected[j], 1e-3) << j;
    // The next chunk starts with the first chunk's frames 216 to 224.
    const auto cached = columnSums(*firstFeatures, 216, 9);
    const auto next = columnSums(*secondFeatures, 0, 224);
    for (std::size_t j = 0; j < 9; ++j) EXPECT_NEAR(calls[2].columnSums[j], cached[j], 1e-3) << j;
    for (std::size_t j = 0; j < 224; ++j) EXPECT_NEAR(calls[2].columnSums[9 + j], next[j], 1e-3) << j;
    // Each cache output is fed back.
    EXPECT_EQ(calls[1].cacheLen, 1);
    EXPECT_EQ(calls[2].cacheLen, 2);
    EXPECT_EQ(calls[2].cacheChannel, 1);
    EXPECT_EQ(calls[2].cacheTime, 1);
}

TEST_F(StreamingNemotronAsrManagerTest, AMissingCacheOutputKeepsTheCacheItReplaces) {
    // Without these two outputs, cacheLen stays at its initial 1 and cacheTime at 0 on every
    // chunk, while the channel cache still counts 0, 1, 2.
    const auto manager = loaded(NemotronModelOptions().omitting("cache_len_out").omitting("cache_time_out"));
    append(*manager, 3 * chunk);
    manager->processBufferedAudio();
    const auto calls = encoderCalls();
    ASSERT_EQ(calls.size(), 4u);
    for (std::size_t chunkIndex = 1; chunkIndex < 4; ++chunkIndex) {
        EXPECT_EQ(calls[chunkIndex].cacheLen, 1);
        EXPECT_EQ(calls[chunkIndex].cacheTime, 0);
        EXPECT_EQ(calls[chunkIndex].cacheChannel, static_cast<double>(chunkIndex - 1));  // the channel cache still flows
    }
}

TEST_F(StreamingNemotronAsrManagerTest, AFrameEndsAtItsBlankOrAfterTenSymbols) {
    // Frame 1 offers twelve copies of id 14, but only ten are taken before decoding moves to frame
    // 2.
    const auto manager = loaded(NemotronModelOptions().withScript({{1, std::vector<std::int64_t>(12, 14)}, {2, {10}}}));
    append(*manager, chunk);
    manager->processBufferedAudio();
    const auto timings = manager->getTokenTimings();
    ASSERT_EQ(timings.size(), 11u);
    // Frame 1 starts at 1 × 0.08 s.
    for (std::size_t i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(timings[i].startTime, 0.08) << i;
    EXPECT_EQ(timings[10].tokenId, 10);
    EXPECT_DOUBLE_EQ(timings[10].startTime, 2 * 0.08);
    // Frame 0: one blank step; frame 1: ten symbols, no blank step; frame 2: token and blank.
    EXPECT_EQ(nemotronCalls().decoder, 1 + 10 + 2);
}

// With 56-frame chunks there are 7 encoder frames per chunk, so 9 chunks cover frames 0 to 62 and
// frame 59 lies in the ninth chunk; its time 59 × 0.08 = 4.72 s is counted from the stream start,
// not from the chunk.
TEST_F(StreamingNemotronAsrManagerTest, TimingsCountFromTheStreamsFrameBase) {
    const auto manager = loaded(NemotronModelOptions().withChunk(56, 65).withScript({{59, {13}}, {60, {500}}}));
    append(*manager, 9 * 8960);
    manager->processBufferedAudio();
    const auto timings = manager->getTokenTimings();
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_EQ(timings[0], (TokenTiming{"\u2581again", 13, 59 * 0.08, 59 * 0.08 + 0.08, 1.0f}));
    EXPECT_DOUBLE_EQ(timings[0].startTime, 4.72);
    EXPECT_DOUBLE_EQ(timings[0].endTime, 4.80);
    // Id 500 has no piece, so its timing has an empty token and adds nothing to the transcript.
    EXPECT_EQ(timings[1].token, "");  // an id the vocabulary lacks
    EXPECT_EQ(manager->getPartialTranscript(), "again");
}

TEST_F(StreamingNemotronAsrManagerTest, ThePartialCallbackComesOnlyForChunksThatEmitted) {
    // With 3 encoder frames per chunk, frame 0 falls in the first chunk and frame 7 in the third;
    // the second chunk emits nothing, so there are only two callbacks.
    const auto manager = loaded(NemotronModelOptions().withScript({{0, {10}}, {7, {11, 12}}}));
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    append(*manager, 3 * chunk);
    manager->processBufferedAudio();
    EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello world"}));
    // The one slot: the newer callback replaces it.
    std::vector<std::string> later;
    // The newer callback replaces the older one; finish's padded tail emits no token, so neither
    // callback fires.
    manager->setPartialCallback([&](const std::string& text) { later.push_back(text); });
    append(*manager, 100);
    EXPECT_EQ(manager->finish(), "hello world");
    EXPECT_TRUE(later.empty());
    EXPECT_EQ(partials.size(), 2u);
}

TEST_F(StreamingNemotronAsrManagerTest, FinishDecodesWholeChunksThenThePaddedTailAndClears) {
    const auto manager = loaded(NemotronModelOptions().withScript({{0, {10}}, {6, {13}}, {9, {10}}}));
    // Two whole chunks plus a 100-sample tail, which finish pads to a third chunk, giving 1 + 3
    // encoder calls.
    append(*manager, 2 * chunk + 100);  // appended, never processed
    const auto [text, timings] = manager->finishWithTokenTimings();
    EXPECT_EQ(text, "hello again");
    ASSERT_EQ(timings.size(), 2u);
    // Frame 6 is the first frame of the padded third chunk, so its token shows that the tail was
    // decoded.
    EXPECT_DOUBLE_EQ(timings[1].startTime, 6 * 0.08);
    EXPECT_EQ(encoderCalls().size(), 1u + 3u);
    // The stream carries on: times from the same origin.
    append(*manager, chunk);
    const auto next = manager->finishWithTokenTimings();
    // The second finish returns only the text decoded since the previous finish; frame 9, in the
    // fourth chunk, keeps its time 9 × 0.08 because the frame count is not reset.
    EXPECT_EQ(next.text, "hello");
    ASSERT_EQ(next.timings.size(), 1u);
    EXPECT_DOUBLE_EQ(next.timings[0].startTime, 9 * 0.08);
    // Nothing buffered: no chunk, the empty text and no timings.
    const auto again = manager->finishWithTokenTimings();
    EXPECT_EQ(again.text, "");
    EXPECT_TRUE(again.timings.empty());
    // The empty finish adds no encoder call.
    EXPECT_EQ(encoderCalls().size(), 1u + 4u);
}

TEST_F(StreamingNemotronAsrManagerTest, ResetStartsTheStreamAfresh) {
    const auto manager = loaded(NemotronModelOptions().withScript({{0, {10}}, {3, {11}}}));
    // Frames 0 and 3 fall in the two whole chunks, and the 50 extra samples stay buffered.
    append(*manager, 2 * chunk + 50);
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "hello wor");
    manager->reset();
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_TRUE(manager->getTokenTimings().empty());
    append(*manager, chunk);
    manager->processBufferedAudio();  // the 50 samples were dropped: exactly one chunk
    const auto calls = encoderCalls();
    ASSERT_EQ(calls.size(), 4u);
    // After reset, the encoder caches start fresh (cacheLen 1, channel 0) and the mel cache is
    // zeros again.
    EXPECT_EQ(calls[3].cacheLen, 1);
    EXPECT_EQ(calls[3].cacheChannel, 0);
    EXPECT_EQ(std::vector<double>(calls[3].columnSums.begin(), calls[3].columnSums.begin() + 9),
              std::vector<double>(9, 0.0));
    // Frame 0 again, from time 0, with the blank as the token fed.
    const auto timings = manager->getTokenTimings();
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_EQ(timings[0].tokenId, 10);
    EXPECT_DOUBLE_EQ(timings[0].startTime, 0);
}

// Buffering needs no model, but processing, finish and process all fail with notInitialized until
// a set is loaded, and reset is allowed in either state.
TEST_F(StreamingNemotronAsrManagerTest, ProcessingNeedsLoadedModels) {
    StreamingNemotronAsrManager manager;
    append(manager, chunk);  // buffering needs no model
    expectAsrError([&] { manager.processBufferedAudio(); }, ASRError::Kind::notInitialized);
    expectAsrError([&] { manager.finish(); }, ASRError::Kind::notInitialized);
    expectAsrError([&] { manager.process(*streamingtest::monoBuffer(streamingtest::speechLike(10))); },
                   ASRError::Kind::notInitialized);
    manager.reset();

    const auto ready = loaded(NemotronModelOptions().withScript({{0, {10}}}));
    append(*ready, chunk);
    ready->processBufferedAudio();
    // cleanup unloads the models and clears the transcript.
    ready->cleanup();
    EXPECT_EQ(ready->getPartialTranscript(), "");
    append(*ready, chunk);
    expectAsrError([&] { ready->processBufferedAudio(); }, ASRError::Kind::notInitialized);
    EXPECT_EQ(linesWith("StreamingNemotronAsrManager resources cleaned up").size(), 1u);
    // Loading again makes it ready.
    ready->loadModelsFrom(writeSet(NemotronModelOptions().withScript({{0, {10}}})));
    ready->reset();
    append(*ready, chunk);
    EXPECT_EQ(ready->finish(), "hello");
}

TEST_F(StreamingNemotronAsrManagerTest, MissingOrMistypedOutputsFailWithTheirTexts) {
    struct Case {
        NemotronModelOptions options;
        std::string message;
    };
    // A Float16 logits output is accepted (see the fused test), but Float16 decoder_out and h_out
    // are refused with their shape in the message.
    const NemotronModelOptions base = NemotronModelOptions().withScript({{0, {10}}});
    const std::vector<Case> cases{
        {base.omitting("decoder_out"), "Decoder failed"},
        {base.omitting("h_out"), "Decoder failed"},
        {base.omitting("c_out"), "Decoder failed"},
        {base.omitting("logits"), "Joint failed"},
        {base.withFused().omitting("logits"), "Fused decoder_joint failed"},
        {base.withFused().omitting("c_out"), "Fused decoder_joint failed"},
        {base.inFloat16("decoder_out"), "Unexpected output decoder_out: [1, 640, 1] Float16"},
        {base.inFloat16("h_out"), "Unexpected output h_out: [2, 1, 640] Float16"},
    };
    for (const auto& row : cases) {
        const auto manager = loaded(row.options);
        append(*manager, chunk);
        expectAsrError([&] { manager->processBufferedAudio(); }, ASRError::Kind::processingFailed, row.message);
        EXPECT_EQ(manager->getPartialTranscript(), "") << row.message;
    }
    // Without "encoded" the load-time probe already fails.
    StreamingNemotronAsrManager manager;
    // The probe runs inside loadModelsFrom, so a set without "encoded" fails before any audio
    // arrives.
    expectAsrError([&] { manager.loadModelsFrom(writeSet(base.omitting("encoded"))); },
                   ASRError::Kind::processingFailed, "Encoder probe produced no `encoded` output");
}

TEST_F(StreamingNemotronAsrManagerTest, AnAllZeroEncoderIsRefusedAtLoadingAndNothingIsInstalled) {
    StreamingNemotronAsrManager manager;
    try {
        manager.loadModelsFrom(writeSet(NemotronModelOptions().withZeroEncoder()));
        ADD_FAILURE();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::encoderInstantiationFailed);
        const std::string text =
            "Nemotron int8 encoder returned all-zero output on a load-time probe \u2014 the ANE program did not "
            "instantiate (see CoreML ANEProgramProcessRequestDirect status=0x12). This is the iPadOS cold-start "
            "failure; re-download or update the encoder model.";
        EXPECT_EQ(error.message(), text);
        // what() is the fixed prefix followed by message().
        EXPECT_EQ(std::string(error.what()), "Encoder ANE program failed to instantiate: " + text);
    }
    append(manager, chunk);
    // The refused load leaves the manager unloaded.
    expectAsrError([&] { manager.processBufferedAudio(); }, ASRError::Kind::notInitialized);
}

TEST_F(StreamingNemotronAsrManagerTest, AChunkWithoutSamplesIsRefusedAtLoading) {
    StreamingNemotronAsrManager manager;
    // A chunk of zero mel frames would give zero samples per chunk, so the metadata value is
    // refused at loading.
    expectAsrError([&] { manager.loadModelsFrom(writeSet(NemotronModelOptions().withChunk(0, 9))); },
                   ASRError::Kind::processingFailed, "metadata.json value of chunk_mel_frames is out of range");
}

TEST_F(StreamingNemotronAsrManagerTest, AFailedChunkLeavesTheStreamAsBeforeSoTheRetryDecodesItOnce) {
    // Frames 0 and 3/4 fall in the first and second chunks, so the clean run emits "hello" from
    // chunk 1 and "world again" from chunk 2.
    const testsupport::NemotronScript script{{0, {10}}, {3, {11, 12}}, {4, {13}}};
    const auto clean = loaded(NemotronModelOptions().withScript(script));
    append(*clean, 2 * chunk);
    clean->processBufferedAudio();
    const auto expected = clean->finishWithTokenTimings();
    ASSERT_EQ(expected.text, "hello world again");

    for (const std::int64_t failing : {5, 6, 8}) {  // before, between and after the second chunk's tokens
        const auto manager = loaded(NemotronModelOptions().withScript(script).failingAt("joint", failing));
        std::vector<std::string> partials;
        manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
        append(*manager, 2 * chunk);
        EXPECT_THROW(manager->processBufferedAudio(), std::exception) << failing;
        // After the throw, the transcript and timings hold only the first chunk, whichever joint
        // call failed.
        EXPECT_EQ(manager->getPartialTranscript(), "hello") << failing;
        EXPECT_EQ(manager->getTokenTimings().size(), 1u) << failing;
        manager->processBufferedAudio();  // the failed chunk stayed buffered
        const auto retried = manager->finishWithTokenTimings();
        EXPECT_EQ(retried.text, expected.text) << failing;
        EXPECT_EQ(retried.timings, expected.timings) << failing;
        // The failed attempt published nothing; only the retry's result follows "hello".
        EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello world again"})) << failing;
        const auto calls = encoderCalls();
        ASSERT_EQ(calls.size(), 4u);
        // Entry 3 is the retry: cacheLen 2 means it received the first chunk's cache outputs, not
        // those of the failed run.
        EXPECT_EQ(calls[3].cacheLen, 2) << failing;  // the caches of the failed run were not kept
        EXPECT_EQ(calls[3].columnSums, calls[2].columnSums) << failing;  // nor its mel cache
    }
}

// Splitting the audio into random pieces of 1 to 5000 samples must give exactly the tokens and
// timings of a single buffer, including the 1234-sample tail that finish pads.
TEST_F(StreamingNemotronAsrManagerTest, RandomBufferSizesGiveTheTokensAndTimingsOfOneBuffer) {
    const testsupport::NemotronScript script{{0, {10}}, {4, {11, 12}}, {8, {14}}, {13, {13}}, {17, {10}}};
    const auto samples = streamingtest::speechLike(6 * chunk + 1234);
    const auto whole = loaded(NemotronModelOptions().withScript(script));
    whole->process(*streamingtest::monoBuffer(samples));
    const auto expected = whole->finishWithTokenTimings();
    ASSERT_EQ(expected.text, "hello world, again hello");

    // A fixed seed keeps the splits the same on every run.
    std::mt19937 random(20261213);
    for (int run = 0; run < 3; ++run) {
        const auto manager = loaded(NemotronModelOptions().withScript(script));
        std::size_t at = 0;
        while (at < samples.size()) {
            const std::size_t size = std::min<std::size_t>(samples.size() - at, 1 + random() % 5000);
            manager->process(*streamingtest::monoBuffer(std::span<const float>(samples).subspan(at, size)));
            at += size;
        }
        const auto streamed = manager->finishWithTokenTimings();
        EXPECT_EQ(streamed.text, expected.text);
        EXPECT_EQ(streamed.timings, expected.timings);
    }
}

}  // namespace
