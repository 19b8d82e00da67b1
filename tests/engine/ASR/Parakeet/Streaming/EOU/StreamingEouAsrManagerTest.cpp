/*
 * Exercises the streaming end-of-utterance recognizer against fixture models whose scripts emit
 * chosen token ids at given chunk and frame positions. Audio enters through append, appendAudio,
 * process or injectSilence. processBufferedAudio cuts it into overlapping chunks and runs encoder,
 * decoder and joint on each. finish decodes what is left plus a padded tail. The tests check chunk
 * boundaries and mel features, token times and pieces, end-of-utterance debounce, retries after
 * failures, loading errors, reset, cleanup, callbacks and the environment-selected fused decoder,
 * reading model call counts from calls() and log lines from linesWith or logCapture.
 */
#include "tests/engine/ASR/Parakeet/Streaming/EOU/EouTestSupport.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "platform/ml/MLError.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <system_error>
#include <limits>
#include <random>
#include <stdexcept>

using namespace eoutest;
using tessaro::ASRError;

namespace {

using StreamingEouAsrManagerTest = EouFixture;

// Has the manager write its recorded features, then reads the JSON back. The count field must
// equal the length of mel_features, and the returned values are the chunks' feature blocks
// concatenated in decode order, which is how the tests compare them.
std::vector<float> savedFeatures(StreamingEouAsrManager& manager, const fs::path& file) {
    manager.saveDebugFeatures(file);
    std::ifstream in(file);
    const auto document = nlohmann::json::parse(in);
    EXPECT_EQ(document["count"].get<std::size_t>(), document["mel_features"].size());
    return document["mel_features"].get<std::vector<float>>();
}

// The features of samples [start, start + chunk) of the speech-like stream,
// from the transposed computation laid band-major.
std::vector<float> expectedFeatures(std::size_t start, std::size_t chunk) {
    tessaro::AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
                                     tessaro::AudioMelSpectrogram::LogFloorMode::additive, false);
    const auto flat = mel.computeFlatTransposed(streamingtest::speechLike(chunk, start), 0.0f);
    std::vector<float> bandMajor(flat.mel.size());
    const auto frames = static_cast<std::size_t>(flat.numFrames);
    for (std::size_t band = 0; band < 128; ++band) {
        // Frame-major to band-major: with 17 frames, band 2 of frame 3 moves from flat index 3 *
        // 128 + 2 = 386 to 2 * 17 + 3 = 37.
        for (std::size_t frame = 0; frame < frames; ++frame) bandMajor[band * frames + frame] = flat.mel[frame * 128 + band];
    }
    return bandMajor;
}

TEST_F(StreamingEouAsrManagerTest, NamesAndInitialLine) {
    struct Case {
        StreamingChunkSize size;
        std::string name;
    };
    for (const Case& entry : {Case{StreamingChunkSize::ms160, "Parakeet EOU 120M (160ms)"},
                              Case{StreamingChunkSize::ms320, "Parakeet EOU 120M (630ms)"},
                              Case{StreamingChunkSize::ms1280, "Parakeet EOU 120M (1280ms)"}}) {
        const StreamingEouAsrManager manager({}, entry.size, 640);
        EXPECT_EQ(manager.displayName(), entry.name);
    }
    // Each construction logs its settings, and all three used a 640 ms debounce, so this line
    // comes only from the ms320 case.
    EXPECT_EQ(linesWith("Initialized with chunk size: 630ms, EOU debounce: 640ms").size(), 1u);
    // A default-constructed manager has the small chunk size, a 1280 ms debounce, debugFeatures
    // false and an empty transcript.
    StreamingEouAsrManager manager;
    EXPECT_EQ(manager.chunkSize(), StreamingChunkSize::ms160);
    EXPECT_EQ(manager.eouDebounceMs(), 1280);
    EXPECT_FALSE(manager.debugFeatures());
    EXPECT_EQ(manager.getPartialTranscript(), "");
}

TEST_F(StreamingEouAsrManagerTest, ChunksStartEveryShiftAndTheirFeaturesAreTheFrontEnds) {
    struct Case {
        StreamingChunkSize size;
        std::size_t chunk;
        std::size_t shift;
    };
    // Chunk length and shift in samples per size; the largest size has equal chunk and shift, so
    // its chunks do not overlap.
    for (const Case& entry : {Case{StreamingChunkSize::ms160, 2560, 1280}, Case{StreamingChunkSize::ms320, 10080, 5120},
                              Case{StreamingChunkSize::ms1280, 20480, 20480}}) {
        auto manager = loaded(EouModelOptions().withChunkSize(entry.size), 1280, true);
        // Two chunks and a tail that is one sample short of the third.
        const std::size_t first = entry.chunk + entry.shift + entry.shift - 1;
        // For the small size this is 2560 + 1280 + 1280 - 1 = 5119 samples: chunks 0-2559 and
        // 1280-3839 decode, and the third, 2560-5119, lacks its last sample.
        append(*manager, first);
        manager->processBufferedAudio();
        EXPECT_EQ(calls().encoder, 2);
        std::vector<float> expected = expectedFeatures(0, entry.chunk);
        const auto second = expectedFeatures(entry.shift, entry.chunk);
        expected.insert(expected.end(), second.begin(), second.end());
        // Each block is computed on its own chunk's samples alone, not cut from a spectrogram of
        // the whole stream.
        EXPECT_EQ(savedFeatures(*manager, temporary / "features.json"), expected);
        // The missing sample is taken from offset first, so the speech-like stream stays
        // continuous and completes the third chunk.
        append(*manager, 1, first);
        manager->processBufferedAudio();
        EXPECT_EQ(calls().encoder, 3);
        const auto third = expectedFeatures(2 * entry.shift, entry.chunk);
        expected.insert(expected.end(), third.begin(), third.end());
        EXPECT_EQ(savedFeatures(*manager, temporary / "features.json"), expected);
    }
    // Saving features logs a line starting with "Dumped ".
    EXPECT_FALSE(linesWith("Dumped ").empty());
}

TEST_F(StreamingEouAsrManagerTest, AppendingAndProcessingTheSmallChunkSize) {
    auto manager = loaded(EouModelOptions(), 1280, true);
    append(*manager, 4000);
    manager->processBufferedAudio();
    EXPECT_EQ(calls().encoder, 2);  // samples 0-2559 and 1280-3839; 1440 from 2560 on stay
    // Now 1440 + 1119 = 2559 samples lie from 2560 on, one short of the third chunk, 2560-5119.
    append(*manager, 1119, 4000);
    manager->processBufferedAudio();
    EXPECT_EQ(calls().encoder, 2);
    append(*manager, 1, 5119);
    manager->processBufferedAudio();
    EXPECT_EQ(calls().encoder, 3);
    const auto features = savedFeatures(*manager, temporary / "f.json");
    const auto third = expectedFeatures(2560, 2560);
    // Only the last block is compared; it must equal the features of samples 2560-5119 taken
    // alone.
    EXPECT_TRUE(std::equal(third.begin(), third.end(), features.end() - static_cast<std::ptrdiff_t>(third.size())));
}

TEST_F(StreamingEouAsrManagerTest, TokensTimesAndRawPieces) {
    // Script entries map a chunk and frame to token ids; the ms320 size shifts by 5120 samples
    // between chunks.
    auto manager = loaded(EouModelOptions()
                              .withChunkSize(StreamingChunkSize::ms320)
                              .withScript({{{0, 0}, {10}}, {{0, 3}, {11, 12}}, {{1, 1}, {500}}, {{1, 2}, {14}}}));
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    append(*manager, 10080 + 5120);
    manager->processBufferedAudio();
    // The times fit 80 ms per frame with chunks 320 ms apart: chunk 0 frame 3 gives 240 ms, and
    // chunk 1 frame 2 gives 320 + 160 = 480 ms. Two tokens from one frame share its time.
    EXPECT_EQ(manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{0, 240, 240, 400, 480}));
    // Pieces keep their word-start mark, and an id missing from the vocabulary appears as
    // <id:500>. That id adds nothing to the transcript, and the comma joins without a space.
    EXPECT_EQ(manager->getRawTokenStrings(),
              (std::vector<std::string>{"\u2581hello", "\u2581wor", "ld", "<id:500>", ","}));
    EXPECT_EQ(manager->getPartialTranscript(), "hello world,");
    // The callback fires once per decoded chunk with the whole transcript so far.
    EXPECT_EQ(partials, (std::vector<std::string>{"hello world", "hello world,"}));
    // finish returns at least the decoded text, then clears times, pieces and the partial
    // transcript.
    EXPECT_EQ(manager->finish().substr(0, 12), "hello world,");
    EXPECT_TRUE(manager->getTokenTimestampsMs().empty());
    EXPECT_TRUE(manager->getRawTokenStrings().empty());
    EXPECT_EQ(manager->getPartialTranscript(), "");
}

TEST_F(StreamingEouAsrManagerTest, ProcessAppendsDecodesAndReturnsNothing) {
    auto manager = loaded(EouModelOptions().withScript({{{0, 0}, {10}}}));
    // process returns empty; the decoded text reaches only the partial transcript.
    EXPECT_EQ(manager->process(*streamingtest::monoBuffer(streamingtest::speechLike(2560))), "");
    EXPECT_EQ(manager->getPartialTranscript(), "hello");
}

TEST_F(StreamingEouAsrManagerTest, EndOfUtteranceDebounce) {
    struct Case {
        std::string name;
        EouScript script;
        std::int64_t debounceMs;
        std::size_t chunks;
        std::vector<std::int64_t> eouTimes;
        std::string confirmedLine;  // empty: none
    };
    // A 1280 ms debounce is 20480 samples, 16 shifts of 1280. A signal in chunk 2 is therefore
    // confirmed in chunk 18, at 24320 samples = 1520 ms, and the 18-chunk case, which ends at
    // chunk 17, never confirms. With no debounce, the signal is confirmed in its own chunk at 3840
    // samples = 240 ms.
    const std::vector<Case> cases{
        // Signalled in chunk 2 (position 3840): confirmed 20480 samples later, at chunk 18.
        {"debounced", {{{0, 0}, {10}}, {{2, 0}, {1024}}}, 1280, 20, {1520}, "EOU confirmed at chunk 18 (1520ms)"},
        {"one chunk short", {{{0, 0}, {10}}, {{2, 0}, {1024}}}, 1280, 18, {}, ""},
        {"no debounce", {{{2, 1}, {1024}}}, 0, 4, {240}, "EOU confirmed at chunk 2 (240ms)"},
        // A token in the chunk of the signal cancels it; nothing is pending afterwards.
        {"word then signal", {{{2, 0}, {10, 1024}}}, 0, 25, {}, ""},
        // A later token cancels the pending signal before it is confirmed.
        {"cancelled", {{{2, 0}, {1024}}, {{10, 0}, {13}}}, 1280, 25, {}, ""},
    };
    for (const Case& entry : cases) {
        auto manager = loaded(EouModelOptions().withScript(entry.script), entry.debounceMs);
        std::vector<std::string> ends;
        manager->setEouCallback([&](const std::string& text) { ends.push_back(text); });
        // 2560 samples make the first chunk and each further 1280 one more, so exactly
        // entry.chunks encoder calls run with nothing left over.
        append(*manager, 2560 + 1280 * (entry.chunks - 1));
        manager->processBufferedAudio();
        EXPECT_EQ(calls().encoder, static_cast<std::int64_t>(entry.chunks)) << entry.name;
        EXPECT_EQ(manager->getEouTimestampsMs(), entry.eouTimes) << entry.name;
        // The detected flag and the callback count must both agree with the recorded times.
        EXPECT_EQ(manager->eouDetected(), !entry.eouTimes.empty()) << entry.name;
        EXPECT_EQ(ends.size(), entry.eouTimes.size()) << entry.name;
        if (!entry.confirmedLine.empty()) {
            EXPECT_EQ(linesWith(entry.confirmedLine).size(), 1u) << entry.name;
        }
    }
    // Guards the boundary: no case confirms one chunk early.
    EXPECT_TRUE(linesWith("EOU confirmed at chunk 17").empty());
}

TEST_F(StreamingEouAsrManagerTest, AConfirmationStaysUntilReset) {
    // With no debounce, the chunk-1 signal confirms at once at 160 ms. The second signal in chunk
    // 5, after the chunk-3 token, adds neither a time nor a callback.
    auto manager = loaded(EouModelOptions().withScript({{{0, 0}, {10}}, {{1, 0}, {1024}}, {{3, 0}, {13}}, {{5, 0}, {1024}}}), 0);
    std::vector<std::string> ends;
    manager->setEouCallback([&](const std::string& text) { ends.push_back(text); });
    append(*manager, 2560 + 1280 * 7);
    manager->processBufferedAudio();
    EXPECT_TRUE(manager->eouDetected());
    EXPECT_EQ(ends, std::vector<std::string>{"hello"});  // once only, though signalled again
    EXPECT_EQ(manager->getEouTimestampsMs(), std::vector<std::int64_t>{160});
    EXPECT_EQ(manager->getPartialTranscript(), "hello again");
    // reset clears the confirmation, its times and the transcript.
    manager->reset();
    EXPECT_FALSE(manager->eouDetected());
    EXPECT_TRUE(manager->getEouTimestampsMs().empty());
    EXPECT_EQ(manager->getPartialTranscript(), "");
}

TEST_F(StreamingEouAsrManagerTest, FinishDecodesWholeChunksThenThePaddedTail) {
    struct Case {
        std::size_t samples;
        std::int64_t encoderCalls;
    };
    // An empty buffer decodes nothing; 100 samples one padded chunk; audio never
    // processed is decoded chunk by chunk before its tail.
    for (const Case& entry : {Case{0, 0}, Case{100, 1}, Case{2560 + 1280 * 3 + 10, 5}}) {
        // The longest case holds four whole chunks and a 10-sample tail. Four decoded chunks plus
        // the padded tail make five encoder calls, and its chunk-3 token appends "again".
        auto manager = loaded(EouModelOptions().withScript({{{0, 0}, {10}}, {{3, 1}, {13}}}));
        append(*manager, entry.samples);
        EXPECT_EQ(manager->finish(), entry.encoderCalls == 5 ? "hello again" : entry.encoderCalls ? "hello" : "");
        EXPECT_EQ(calls().encoder, entry.encoderCalls) << entry.samples;
        // A second finish has nothing buffered, so it returns empty and runs the encoder no more.
        EXPECT_EQ(manager->finish(), "");
        EXPECT_EQ(calls().encoder, entry.encoderCalls) << entry.samples;
    }
}

TEST_F(StreamingEouAsrManagerTest, FinishKeepsTheStreamGoing) {
    auto manager = loaded(EouModelOptions().withScript({{{0, 0}, {10}}, {{2, 0}, {13}}}));
    append(*manager, 2560);
    EXPECT_EQ(manager->finish(), "hello");
    append(*manager, 2560);
    manager->processBufferedAudio();
    // Positions and caches went on: chunk 2 decoded its token at 2 x 2 x 40 ms.
    EXPECT_EQ(manager->getPartialTranscript(), "again");
    // The transcript restarts empty after finish, but the time keeps counting from the stream
    // start instead of from zero.
    EXPECT_EQ(manager->getTokenTimestampsMs(), std::vector<std::int64_t>{160});
}

TEST_F(StreamingEouAsrManagerTest, RandomBufferSizesDecodeAsOneBuffer) {
    // Signals fall in chunks 3 and 30. The chunk-24 token comes after the first is confirmed,
    // while the chunk-33 token cancels the second before 640 ms pass.
    const EouScript script{{{0, 0}, {10}}, {{1, 1}, {11, 12}}, {{3, 0}, {1024}}, {{24, 0}, {13}}, {{30, 1}, {1024}},
                           {{33, 0}, {14}}};
    const std::vector<float> audio = streamingtest::speechLike(2560 + 1280 * 50 + 700);
    auto whole = loaded(EouModelOptions().withScript(script), 640);
    whole->appendAudio(*streamingtest::monoBuffer(audio));
    whole->processBufferedAudio();

    // The fixed seed makes the piece sizes, each 1 to 3000 samples, the same on every run.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> size(1, 3000);
    auto pieces = loaded(EouModelOptions().withScript(script), 640);
    for (std::size_t at = 0; at < audio.size();) {
        // The last piece is clamped to what remains of the audio.
        const std::size_t count = std::min(size(random), audio.size() - at);
        pieces->appendAudio(*streamingtest::monoBuffer(std::span<const float>(audio).subspan(at, count)));
        pieces->processBufferedAudio();
        at += count;
    }
    EXPECT_EQ(pieces->getTokenTimestampsMs(), whole->getTokenTimestampsMs());
    EXPECT_EQ(pieces->getRawTokenStrings(), whole->getRawTokenStrings());
    EXPECT_EQ(pieces->getEouTimestampsMs(), whole->getEouTimestampsMs());
    // Signalled at position 5120, confirmed 640 ms (10240 samples) later.
    EXPECT_EQ(whole->getEouTimestampsMs(), (std::vector<std::int64_t>{960}));
    // Both decode their 700-sample tail the same way.
    EXPECT_EQ(pieces->finish(), whole->finish());
}

TEST_F(StreamingEouAsrManagerTest, AFailingChunkIsRetriedAsACleanRunDecodesIt) {
    const EouScript script{{{0, 0}, {10}}, {{1, 0}, {11, 12}}, {{1, 1}, {13}}, {{2, 1}, {15}}};
    // This clean run fixes the text that every failing run must still reach.
    auto clean = loaded(EouModelOptions().withScript(script));
    append(*clean, 2560 + 1280 * 3);
    clean->processBufferedAudio();
    const std::string expected = clean->finish();
    ASSERT_EQ(expected, "hello world again now");
    struct Case {
        std::string model;
        std::int64_t call;
    };
    for (const Case& entry : {Case{"joint", 3}, Case{"joint", 4}, Case{"joint", 7}, Case{"decoder", 5},
                              Case{"encoder", 2}}) {
        // Each case makes one numbered call of the named model throw, so some failures land
        // partway through a chunk's decoding and one lands in the encoder.
        auto manager = loaded(EouModelOptions().withScript(script).failingAt(entry.model, entry.call));
        append(*manager, 2560 + 1280 * 3);
        EXPECT_THROW(manager->processBufferedAudio(), std::runtime_error) << entry.model << entry.call;
        // The second pass retries the failed chunk; the final text matches the clean run, so the
        // failed attempt left behind no tokens and no changed state.
        manager->processBufferedAudio();
        EXPECT_EQ(manager->finish(), expected) << entry.model << entry.call;
    }
}

TEST_F(StreamingEouAsrManagerTest, BadEncoderOutputsFailTheChunkAndLoseNothing) {
    struct Case {
        EouModelOptions options;
        std::string message;
    };
    // The cases share one script and differ only in which encoder output is missing or stored as
    // Float16.
    const EouModelOptions base = EouModelOptions().withScript({{{0, 0}, {10}}, {{1, 0}, {13}}}).failingAt("encoder", 0);
    const std::vector<Case> cases{
        {base.omitting("encoded_output"), "Missing encoder output"},
        {base.inFloat16("new_cache_last_channel"),
         "Unexpected encoder output new_cache_last_channel: [17, 1, 70, 512] Float16, expected [17, 1, 70, 512] Float32"},
        {base.inFloat16("new_pre_cache"), "Unexpected encoder output new_pre_cache: [1, 128, 16] Float16, expected [1, 128, 16] Float32"},
        {base.inFloat16("encoded_output"), "Unsupported encoder output type: Float16"},
    };
    for (const Case& entry : cases) {
        auto manager = loaded(entry.options);
        append(*manager, 2560);
        try {
            manager->processBufferedAudio();
            ADD_FAILURE() << entry.message;
        } catch (const ASRError& error) {
            // Spoiled outputs surface as processingFailed errors carrying exactly these messages.
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_EQ(error.message(), entry.message);
        }
        // The chunk is still buffered: finish tries it again.
        EXPECT_THROW(manager->finish(), ASRError);
        // There are two encoder calls: the failed pass and the retry inside finish.
        EXPECT_EQ(calls().encoder, 2);
    }
}

TEST_F(StreamingEouAsrManagerTest, MissingCacheOutputsKeepTheOldTensors) {
    for (const std::string output : {"new_pre_cache", "new_cache_last_channel", "new_cache_last_time",
                                     "new_cache_last_channel_len"}) {
        auto manager =
            loaded(EouModelOptions().withScript({{{0, 0}, {10}}, {{0, 1}, {13}}, {{1, 0}, {15}}}).omitting(output));
        append(*manager, 2560 + 1280 * 2);
        manager->processBufferedAudio();
        // Without the length output the encoder keeps reading chunk count 0.
        EXPECT_EQ(manager->finish(), output == "new_cache_last_channel_len" ? "hello again" : "hello again now") << output;
    }
}

TEST_F(StreamingEouAsrManagerTest, ProcessingNeedsLoadedModels) {
    StreamingEouAsrManager manager;
    append(manager, 100);
    manager.processBufferedAudio();  // less than a chunk: nothing to do
    append(manager, 2560);
    try {
        manager.processBufferedAudio();
        ADD_FAILURE();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
        EXPECT_STREQ(error.what(), "AsrManager not initialized. Call initialize() first.");
    }
    // finish fails the same way while no models are loaded.
    EXPECT_THROW(manager.finish(), ASRError);

    auto loadedManager = loaded(EouModelOptions().withScript({{{0, 0}, {10}}}));
    append(*loadedManager, 2560);
    loadedManager->processBufferedAudio();
    // cleanup drops the models and the transcript and logs once; later processing throws as if
    // nothing had been loaded.
    loadedManager->cleanup();
    EXPECT_EQ(loadedManager->getPartialTranscript(), "");
    EXPECT_EQ(linesWith("StreamingEouAsrManager resources cleaned up").size(), 1u);
    append(*loadedManager, 2560);
    EXPECT_THROW(loadedManager->processBufferedAudio(), ASRError);
}

TEST_F(StreamingEouAsrManagerTest, ABadModelFolderLoadsNothing) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> spoil;
        std::function<bool(const std::exception&)> expected;
    };
    // Each case breaks the folder in one way. The loader's own exception type escapes, not an
    // ASRError: a system_error for a missing vocabulary, an nlohmann exception for bad JSON, a
    // TokenizerError for an array, and an MLError for a missing joint model.
    const std::vector<Case> cases{
        {"no vocabulary", [](const fs::path& folder) { fs::remove(folder / "vocab.json"); },
         [](const std::exception& error) { return dynamic_cast<const std::system_error*>(&error) != nullptr; }},
        {"not JSON", [](const fs::path& folder) { streamingtest::writeText(folder / "vocab.json", "{\"1\":"); },
         [](const std::exception& error) { return dynamic_cast<const nlohmann::json::exception*>(&error) != nullptr; }},
        {"an array", [](const fs::path& folder) { streamingtest::writeText(folder / "vocab.json", "[\"a\"]"); },
         [](const std::exception& error) { return dynamic_cast<const tessaro::TokenizerError*>(&error) != nullptr; }},
        {"no joint", [](const fs::path& folder) { fs::remove_all(folder / "joint_decision.mlmodelc"); },
         [](const std::exception& error) { return dynamic_cast<const platform::ml::MLError*>(&error) != nullptr; }},
    };
    for (const Case& entry : cases) {
        const fs::path folder = writeSet(EouModelOptions().withScript({{{0, 0}, {10}}}));
        entry.spoil(folder);
        StreamingEouAsrManager manager;
        try {
            manager.loadModelsFrom(folder);
            ADD_FAILURE() << entry.name;
        } catch (const std::exception& error) {
            EXPECT_TRUE(entry.expected(error)) << entry.name << ": " << error.what();
        }
        // A failed load leaves the manager unloaded, so a full chunk cannot be processed.
        append(manager, 2560);
        EXPECT_THROW(manager.processBufferedAudio(), ASRError) << entry.name;
        EXPECT_EQ(manager.getPartialTranscript(), "") << entry.name;
    }
}

TEST_F(StreamingEouAsrManagerTest, ConversionAndSilence) {
    auto manager = loaded(EouModelOptions().withScript({{{0, 0}, {10}}}));
    // 48 kHz stereo: 7680 frames become one 2560-sample chunk.
    const auto stereo = streamingtest::bufferOf(platform::audio::AudioFormat::standard(48000, 2), 7680,
                                                [](std::uint32_t c, std::uint32_t f) { return (c ? 0.1f : 0.2f) * std::sin(f * 0.01f); });
    manager->appendAudio(*stereo);
    manager->processBufferedAudio();
    EXPECT_EQ(calls().encoder, 1);
    // A near-zero rate with three channels cannot be converted, so appendAudio throws.
    const auto bad = streamingtest::bufferOf(platform::audio::AudioFormat::standard(1e-6, 3), 5, [](auto, auto) { return 0.5f; });
    EXPECT_THROW(manager->appendAudio(*bad), tessaro::AudioConverterError);

    // Negative, NaN, infinite and overly large durations are each rejected.
    for (double seconds : {-0.5, std::nan(""), std::numeric_limits<double>::infinity(), 1e15, 6e14}) {
        EXPECT_THROW(manager->injectSilence(seconds), std::invalid_argument) << seconds;
    }
    // Nothing was buffered by the failures: 1280 samples of silence complete the next chunk.
    manager->injectSilence(0.08);
    manager->processBufferedAudio();
    EXPECT_EQ(calls().encoder, 2);
    manager->injectSilence(0.0799999);  // 1279 samples: one short
    // 0.0799999 s is 1279.998 samples, which the test expects to be counted as 1279, so the next
    // shift stays incomplete.
    manager->processBufferedAudio();
    EXPECT_EQ(calls().encoder, 2);
}

TEST_F(StreamingEouAsrManagerTest, ResetForgetsTheStreamButKeepsModelsAndCallbacks) {
    const EouScript script{{{0, 0}, {10}}, {{1, 1}, {13}}};
    auto manager = loaded(EouModelOptions().withScript(script), 1280, true);
    std::vector<std::string> partials;
    manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    append(*manager, 2560 + 1280 + 500);
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "hello again");
    manager->reset();
    EXPECT_EQ(manager->getPartialTranscript(), "");
    // reset also empties the recorded features.
    EXPECT_TRUE(savedFeatures(*manager, temporary / "f.json").empty());
    // The same audio again decodes as the first time: caches, decoder and buffer were reset.
    append(*manager, 2560 + 1280 + 500);
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "hello again");
    // Times restart at zero; chunk 1 frame 1 gives 1 * 2 * 40 + 40 = 120 ms.
    EXPECT_EQ(manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{0, 120}));
    // The callback outlived reset and fired for both runs.
    EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello again", "hello", "hello again"}));
}

TEST_F(StreamingEouAsrManagerTest, ACallbackCallingBackGetsALogicError) {
    auto manager = loaded(EouModelOptions().withScript({{{0, 0}, {10}}}));
    bool refused = false;
    // The callback re-enters the manager during decoding; the getter refuses with logic_error
    // instead of running.
    manager->setPartialCallback([&](const std::string&) {
        try {
            manager->getPartialTranscript();
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    append(*manager, 2560);
    manager->processBufferedAudio();
    EXPECT_TRUE(refused);
    // Outside a callback, the same getter works.
    EXPECT_EQ(manager->getPartialTranscript(), "hello");
}

TEST_F(StreamingEouAsrManagerTest, FusedDecoderFollowsTheVariableAtEveryLoad) {
    struct Case {
        std::optional<std::string> value;
        bool fusedFile;
        bool fusedPath;
        bool warning;
    };
    const EouScript script{{{0, 0}, {10}}, {{1, 0}, {13}}};
    // Only the value "1" with the fused model present takes the fused path, and "1" without the
    // model warns and falls back. "true", empty and unset all keep the reference path even when
    // the file exists.
    for (const Case& entry : {Case{"1", true, true, false}, Case{"1", false, false, true}, Case{"true", true, false, false},
                              Case{"", true, false, false}, Case{std::nullopt, true, false, false}}) {
        // The variable holds the case's value while this object lives.
        const platform::foundation::ScopedEnvironment fused("VESK_EOU_FUSED", entry.value);
        // Lines logged before this load are skipped, so each case checks only its own messages.
        const auto before = logCapture.lines().size();
        EouModelOptions options = EouModelOptions().withScript(script);
        if (entry.fusedFile) options = options.withFused();
        auto manager = loaded(options);
        append(*manager, 2560 + 1280);
        EXPECT_EQ(manager->finish(), "hello again");
        const auto counts = calls();
        // Three chunks of two decoded frames; a token's frame takes a second step.
        EXPECT_EQ(counts.fused, entry.fusedPath ? 8 : 0) << entry.value.value_or("unset");
        // 2560 + 1280 samples give two chunks and finish adds a padded third; six frames plus the
        // second steps of two token frames make eight calls, all on one path.
        EXPECT_EQ(counts.joint, entry.fusedPath ? 0 : 8);
        EXPECT_EQ(counts.decoder, entry.fusedPath ? 0 : 8);
        const auto lines = logCapture.lines();
        const std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
        const auto has = [&](const std::string& text) {
            return std::any_of(fresh.begin(), fresh.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
        };
        EXPECT_EQ(has("VESK_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)"), entry.fusedPath);
        EXPECT_EQ(has("VESK_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in " +
                      (temporary / log).string() + "; using reference decoder+joint path"),
                  entry.warning);
        // Every case logs the load start and its success, whichever path it takes.
        EXPECT_TRUE(has("Loading CoreML models from " + (temporary / log).string() + "..."));
        EXPECT_TRUE(has("Models loaded successfully."));
    }
}

}  // namespace
