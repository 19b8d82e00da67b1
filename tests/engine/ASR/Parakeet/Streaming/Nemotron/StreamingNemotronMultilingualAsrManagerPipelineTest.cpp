/*
 * Runs the streaming multilingual Nemotron recogniser end to end against scripted models from the
 * pipeline fixture. Each script maps a key whose second part is a frame to the token ids the
 * decode emits at that frame. Tests build options with withScript, load a recogniser through the
 * fixture, feed audio through process or processChunk, and read the result with finished. They
 * check text, token timings, the detected language, step counts and the encoder calls.
 * ScopedEnvironment sets the energy gate, its hangover, token preallocation and next-chunk
 * prefetch for one test or one loop turn. Several tests run the same audio under two settings and
 * require identical outcomes and encoder inputs.
 */
#include "tests/engine/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineSupport.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/support/CapturedLog.hpp"

#include <algorithm>
#include <thread>

using nemotrontest::chunkSamples;
using nemotrontest::windowsOfRms;
using platform::foundation::ScopedEnvironment;
using tessaro::ASRError;
using tessaro::StreamingNemotronMultilingualAsrManager;
using tessaro::TokenTiming;
using testsupport::MultilingualModelOptions;

namespace {

using Script = testsupport::FrameScript;

// Builds model options for a scripted load. The default assets are only the bare decoder and
// joint, so decoding runs on that pair unless a test passes other assets.
MultilingualModelOptions withScript(Script script, std::set<std::string> assets = {"decoder", "joint"}) {
    MultilingualModelOptions options;
    options.script = std::move(script);
    options.assets = std::move(assets);
    return options;
}

std::vector<float> silence(std::size_t count) { return std::vector<float>(count, 0.0f); }

// Collects what a finished stream reports, so two whole runs can be compared with one ==. That
// comparison checks timings exactly, element by element.
struct Outcome {
    std::string text;
    std::vector<TokenTiming> timings;
    std::optional<std::string> language;
    bool operator==(const Outcome&) const = default;
};

// Reads the language only after finishing, so it also covers anything the finish step decodes.
Outcome finished(StreamingNemotronMultilingualAsrManager& recogniser) {
    auto result = recogniser.finishWithTokenTimings();
    return {result.text, result.timings, recogniser.detectedLanguage()};
}

class StreamingNemotronMultilingualAsrManagerPipelineTest : public nemotrontest::MultilingualPipelineFixture {};

TEST_F(StreamingNemotronMultilingualAsrManagerPipelineTest, EmitsTheScriptWithFrameTimingsAndTheFirstLanguage) {
    // Frames 3, 20 and 22 carry ids, and 42 and 41 act as language tags. The first tag seen sets
    // the language, even though a later frame carries a different one.
    auto recogniser = load(withScript({{{0, 3}, {42, 5, 6}}, {{0, 20}, {41, 7}}, {{0, 22}, {12}}}));
    recogniser->process(silence(2 * chunkSamples));
    EXPECT_EQ(recogniser->processedChunks(), 2);
    EXPECT_EQ(recogniser->tokenIds(), (std::vector<std::int64_t>{42, 5, 6, 41, 7, 12}));
    EXPECT_EQ(recogniser->lastToken(), 12);
    const auto outcome = finished(*recogniser);
    // The tags appear in tokenIds but add no text.
    EXPECT_EQ(outcome.text, "guten tag x");
    EXPECT_EQ(outcome.language, "en");
    // Tags get no timing; a token without a piece gets an empty one.
    const std::vector<TokenTiming> expected{{"▁guten", 5, 0.24, 0.32, 1.0f},
                                            {"▁tag", 6, 0.24, 0.32, 1.0f},
                                            {"▁x", 7, 1.6, 1.6800000000000002, 1.0f},
                                            {"", 12, 1.76, 1.84, 1.0f}};
    // Each timing spans one frame of 0.08 s. Frame 3 gives 0.24 to 0.32, and both of its tokens
    // share that span. Frame 20 gives 1.6 to 1.68, and frame 22 gives 1.76 to 1.84.
    ASSERT_EQ(outcome.timings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(outcome.timings[i].token, expected[i].token);
        EXPECT_EQ(outcome.timings[i].tokenId, expected[i].tokenId);
        EXPECT_DOUBLE_EQ(outcome.timings[i].startTime, expected[i].startTime);
        EXPECT_DOUBLE_EQ(outcome.timings[i].endTime, expected[i].endTime);
        EXPECT_EQ(outcome.timings[i].confidence, 1.0f);
    }
    // The token count includes all six emitted ids, tags among them.
    EXPECT_EQ(recogniser->lastDecodeStats().tokenCount, 6);
}

TEST_F(StreamingNemotronMultilingualAsrManagerPipelineTest, EveryStepTakesTheFirstUsablePath) {
    struct Case {
        std::set<std::string> assets;
        bool projection;
        std::string role;  // the counted role that runs the steps; empty: no path
    };
    // A fused model is chosen over the bare pair whenever it can run. The no-projection fused
    // model (b3) needs the projection; without it the bare pair is used. When there is no bare
    // pair to fall back to, processing fails. decoder_joint (b1) runs with or without the
    // projection.
    const std::vector<Case> cases{
        {{"decoder_joint_noencproj", "decoder", "joint"}, true, "b3"},
        {{"decoder_joint_noencproj", "decoder", "joint"}, false, "decoder"},
        {{"decoder_joint_noencproj"}, false, ""},
        {{"decoder_joint_argmax", "decoder", "joint"}, true, "b2"},
        {{"decoder_joint", "decoder", "joint"}, false, "b1"},
        {{"decoder_joint"}, true, "b1"},
        {{"decoder", "joint"}, true, "decoder"},
    };
    int index = 0;
    for (const auto& c : cases) {
        auto options = withScript({{{0, 2}, {5}}}, c.assets);
        options.projection = c.projection;
        options.log = logName(std::to_string(++index));
        auto recogniser = load(options);
        SCOPED_TRACE(options.log);
        if (c.role.empty()) {
            try {
                recogniser->process(silence(chunkSamples));
                ADD_FAILURE() << "no error";
            } catch (const ASRError& error) {
                EXPECT_STREQ(error.what(), "ASR processing failed: No decode path: need a fused decoder_joint "
                                           "(B1/B3/B2) or bare decoder+joint");
            }
            // A chunk that fails for lack of a path does not move the frame clock.
            EXPECT_EQ(recogniser->absoluteFrameBase(), 0);
            continue;
        }
        recogniser->process(silence(chunkSamples));
        EXPECT_EQ(recogniser->finish(), "guten");
        // 14 frames, one of them with a token: 15 steps on the chosen path.
        EXPECT_EQ(testsupport::scriptedCallCount(options.log, c.role), 15);
        // On the bare path, each decoder step also runs the joint once.
        if (c.role == "decoder") {
            EXPECT_EQ(testsupport::scriptedCallCount(options.log, "joint"), 15);
        }
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerPipelineTest, AFrameStopsAfterItsTenthSymbol) {
    auto recogniser = load(withScript({{{0, 1}, std::vector<std::int64_t>(12, 5)}, {{0, 2}, {6}}}));
    recogniser->process(silence(chunkSamples));
    // The next frame starts from the state after the tenth symbol.
    EXPECT_EQ(recogniser->tokenIds(), (std::vector<std::int64_t>{5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6}));
    // Frame 1 takes 10 steps and stops there, without a closing blank step. Frame 2 takes 2 steps
    // (token 6, then blank). The other 12 frames take 1 step each, so 10 + 2 + 12 = 24.
    EXPECT_EQ(testsupport::scriptedCallCount(logName(), "decoder"), 10 + 2 + 12);
}

TEST_F(StreamingNemotronMultilingualAsrManagerPipelineTest, ABlankChunkCostsOneStepPerFrameAndChangesNothing) {
    // With an empty script every step returns blank, so the single fused model runs once per
    // frame: 14 times for one chunk.
    auto recogniser = load(withScript({}, {"decoder_joint"}));
    std::vector<std::string> partials;
    recogniser->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    const auto before = recogniser->streamObjects();
    recogniser->processChunk(silence(chunkSamples), std::nullopt);
    EXPECT_EQ(testsupport::scriptedCallCount(logName(), "b1"), 14);
    EXPECT_EQ(recogniser->lastToken(), testsupport::multilingualBlank);
    // Blank steps must leave the decoder state untouched, so stream object 5 is unchanged.
    EXPECT_EQ(recogniser->streamObjects()[5], before[5]);  // hState
    // No text is produced, so the partial callback never fires.
    EXPECT_TRUE(partials.empty());
}

TEST_F(StreamingNemotronMultilingualAsrManagerPipelineTest, ReadsEncoderOutputsOfAnyWidthAndHalfPrecision) {
    const Script script{{{0, 2}, {5}}, {{0, 9}, {42, 6}}};
    struct Case {
        std::int64_t width;
        std::set<std::string> float16;
        std::set<std::string> assets;
    };
    // The cases vary the encoder output width and which output comes back in half precision:
    // encoded on the decoder_joint path, and encoder_proj or logits on the no-projection path.
    const std::vector<Case> cases{{8, {}, {"decoder", "joint"}},
                                  {6, {}, {"decoder", "joint"}},
                                  {8, {"encoded"}, {"decoder_joint"}},
                                  {8, {"encoder_proj"}, {"decoder_joint_noencproj"}},
                                  {8, {"logits"}, {"decoder_joint_noencproj"}}};
    int index = 0;
    for (const auto& c : cases) {
        auto options = withScript(script, c.assets);
        options.encodedWidth = c.width;
        options.float16Outputs = c.float16;
        options.projection = true;
        options.log = logName(std::to_string(++index));
        auto recogniser = load(options);
        recogniser->process(silence(chunkSamples));
        // The tag 42 at frame 9 adds no text, so every case reads "guten tag".
        EXPECT_EQ(recogniser->finish(), "guten tag") << options.log;
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerPipelineTest, FreshTokenArraysDecodeTheSame) {
    // Runs once with the variable unset and once set to "0". The log name treats any set value as
    // the fresh-array mode, and both runs must decode the same.
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("0")}) {
        ScopedEnvironment prealloc("TESSARO_DISABLE_TOKEN_PREALLOC", value);
        auto options = withScript({{{0, 2}, {5, 6}}, {{0, 3}, {7}}}, {"decoder_joint_argmax"});
        options.log = logName(value ? "fresh" : "reused");
        auto recogniser = load(options);
        recogniser->process(silence(chunkSamples));
        EXPECT_EQ(recogniser->finish(), "guten tag x");
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerPipelineTest, TheEnergyGateSkipsLowChunksAfterItsHangover) {
    ScopedEnvironment threshold("TESSARO_VAD_RMS_THRESHOLD", "0.5");
    auto recogniser = load(withScript({}));
    // Against a threshold of 0.5, the low run counts 1, 2, 3 and resets on the loud chunk. The
    // first low chunk of the run still decodes and the next two are skipped, so 3 of the 5 chunks
    // reach the encoder.
    const std::vector<float> levels{0.6f, 0.1f, 0.1f, 0.1f, 0.6f};
    const std::vector<std::int64_t> runs{0, 1, 2, 3, 0};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        recogniser->process(windowsOfRms(std::vector<float>(14, levels[i]), static_cast<unsigned>(i)));
        EXPECT_EQ(recogniser->vadConsecutiveLowChunks(), runs[i]) << i;
    }
    const auto counters = recogniser->counters();
    EXPECT_EQ(counters.chunkCount, 5);
    EXPECT_EQ(counters.vadSkipCount, 2);
    EXPECT_EQ(recogniser->processedChunks(), 3);
    // Skipped chunks still move the frame base by their 14 frames each: 5 × 14 = 70.
    EXPECT_EQ(recogniser->absoluteFrameBase(), 5 * 14);
    EXPECT_EQ(testsupport::multilingualEncoderCalls(logName()).size(), 3u);

    // With a hangover of 1 every low chunk is skipped: an empty one, a short
    // one (which moves the clock by its whole frames only), never one at the
    // threshold.
    ScopedEnvironment hangover("TESSARO_VAD_HANGOVER_CHUNKS", "1");
    // An empty chunk counts as a skip.
    recogniser->processChunk({}, std::nullopt);
    // 0.5 equals the threshold, so the chunk is not low. It decodes and keeps the run at zero.
    recogniser->processChunk(std::vector<float>(chunkSamples, 0.5f), std::nullopt);
    EXPECT_EQ(recogniser->vadConsecutiveLowChunks(), 0);
    EXPECT_EQ(recogniser->counters().vadSkipCount, 3);
    // 1279 samples hold no whole frame. The base therefore stays at 70 + 14 = 84 from the 0.5
    // chunk, and the short chunk is counted as a skip, not a decoded chunk.
    recogniser->processChunk(std::vector<float>(1279, 0.0f), std::nullopt);
    EXPECT_EQ(recogniser->counters().vadSkipCount, 4);
    EXPECT_EQ(recogniser->absoluteFrameBase(), 6 * 14);
    EXPECT_EQ(recogniser->processedChunks(), 4);
}

TEST_F(StreamingNemotronMultilingualAsrManagerPipelineTest, TheGateIsOffUnlessItsThresholdLiesBetweenZeroAndOne) {
    // A threshold of 1 or more, 0 or less, or one that does not parse turns the gate off, so all
    // three silent chunks decode.
    for (const auto* value : {"1", "1.5", "0", "-0.2", "abc", ""}) {
        ScopedEnvironment threshold("TESSARO_VAD_RMS_THRESHOLD", value);
        auto options = withScript({});
        options.log = logName(value);
        auto recogniser = load(options);
        recogniser->process(silence(3 * chunkSamples));
        EXPECT_EQ(recogniser->counters().vadSkipCount, 0) << value;
        EXPECT_EQ(recogniser->vadConsecutiveLowChunks(), 0) << value;
        EXPECT_EQ(recogniser->processedChunks(), 3) << value;
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerPipelineTest, ThePrefetchChangesNothingButWhoRunsTheEncoder) {
    Script script;
    // Puts tokens every 37 frames from frame 3, plus the tag 41 at frame 5, which the test expects
    // to set the language to fr.
    for (std::int64_t frame = 3; frame < 750; frame += 37) script[{1, frame}] = {5 + frame % 3};
    script[{1, 5}] = {41, 7};
    std::vector<float> levels;
    for (std::size_t w = 0; w < 750; ++w) levels.push_back(0.05f + 0.01f * static_cast<float>(w % 7));
    const auto audio = windowsOfRms(levels);  // 60 s
    struct Run {
        Outcome outcome;
        std::vector<testsupport::MultilingualEncoderCall> inputs;
        std::int64_t chunks;
    };
    const auto run = [&](bool prefetch) {
        // Setting the variable, even to "0", turns prefetch off; leaving it unset keeps prefetch
        // on.
        ScopedEnvironment triple("TESSARO_DISABLE_TRIPLE_STAGE", prefetch ? std::nullopt : std::optional<std::string>("0"));
        auto options = withScript(script);
        options.projection = true;
        options.log = logName(prefetch ? "on" : "off");
        auto recogniser = load(options);
        // Feeds 5 s blocks of 80000 samples; the last block is shorter.
        for (std::size_t from = 0; from < audio.size(); from += 80000) {
            recogniser->process(std::span<const float>(audio).subspan(from, std::min<std::size_t>(80000, audio.size() - from)));
        }
        const auto chunks = recogniser->processedChunks();
        return Run{finished(*recogniser), testsupport::multilingualEncoderCalls(options.log), chunks};
    };
    const Run without = run(false);
    const Run with = run(true);
    EXPECT_FALSE(without.outcome.timings.empty());
    EXPECT_EQ(with.outcome, without.outcome);
    EXPECT_EQ(with.outcome.language, "fr");
    ASSERT_EQ(with.inputs.size(), without.inputs.size());
    // Prefetch may change only which thread runs the encoder, never its inputs or the result.
    EXPECT_TRUE(with.inputs == without.inputs);
    // Every 5 s block of 80000 samples decodes the whole chunks it completes;
    // each of them but the last of a block had the next one as look-ahead.
    std::int64_t ownCalls = 0;
    std::size_t buffered = 0;
    bool lookAheadBefore = false;
    for (std::size_t from = 0; from < audio.size(); from += 80000) {
        buffered += std::min<std::size_t>(80000, audio.size() - from);
        // A chunk is encoded on the caller only when the chunk before it had no look-ahead. A
        // chunk has look-ahead when at least one more whole chunk is buffered behind it. The flag
        // carries across blocks: the last chunk of a block never has look-ahead, so the first
        // chunk of the next block runs on the caller.
        for (; buffered >= chunkSamples; buffered -= chunkSamples) {
            if (!lookAheadBefore) ++ownCalls;
            lookAheadBefore = buffered >= 2 * chunkSamples;
        }
    }
    ++ownCalls;  // the padded last chunk of finish
    const auto onCaller = [](const std::vector<testsupport::MultilingualEncoderCall>& calls) {
        return std::count_if(calls.begin(), calls.end(),
                             [](const auto& call) { return call.thread == std::this_thread::get_id(); });
    };
    EXPECT_EQ(onCaller(with.inputs), ownCalls);
    // With prefetch off, every encoder call runs on the caller thread.
    EXPECT_EQ(onCaller(without.inputs), static_cast<std::int64_t>(without.inputs.size()));
    EXPECT_EQ(with.chunks, without.chunks);
}

TEST_F(StreamingNemotronMultilingualAsrManagerPipelineTest, TheNextChunkIsEncodedWhileThisOneIsDecoded) {
    auto options = withScript({{{0, 1}, {5}}});
    options.latchCall = 2;  // the prefetch of the second chunk waits for a decode step
    auto recogniser = load(options);
    recogniser->process(silence(2 * chunkSamples));
    // Passes only if a decode step of the first chunk released the prefetch's waiting encoder
    // call, which shows the two ran at the same time.
    EXPECT_TRUE(testsupport::multilingualLatchReleasedByDecode(logName()));
    EXPECT_EQ(recogniser->finish(), "guten");
}

TEST_F(StreamingNemotronMultilingualAsrManagerPipelineTest, NoPrefetchWhereItCannotHelp) {
    struct Case {
        std::string name;
        std::optional<std::string> tripleStage;
        bool stateful;
        std::optional<std::string> gate;
        float nextLevel;
        std::set<std::string> omit;
        std::int64_t failingCall;
        std::size_t encoderInputs;  // recorded encoder calls, a prefetch's included
    };
    // Only the first case may prefetch. Prefetch stays off when disabled, for a stateful encoder,
    // when the next chunk is below the gate, when a cache output is missing, and when the prefetch
    // itself fails. A hangover of 5 still lets a low next chunk decode.
    const std::vector<Case> cases{{"prefetched", std::nullopt, false, std::nullopt, 0.3f, {}, 0, 2},
                                  {"disabled", "", false, std::nullopt, 0.3f, {}, 0, 2},
                                  {"stateful", std::nullopt, true, std::nullopt, 0.3f, {}, 0, 2},
                                  {"low next chunk", std::nullopt, false, "0.2", 0.1f, {}, 0, 2},
                                  {"a cache output missing", std::nullopt, false, std::nullopt, 0.3f, {"cache_time_out"}, 0, 3},
                                  {"a failing prefetch", std::nullopt, false, std::nullopt, 0.3f, {}, 2, 2}};
    for (const auto& c : cases) {
        ScopedEnvironment triple("TESSARO_DISABLE_TRIPLE_STAGE", c.tripleStage);
        ScopedEnvironment gate("TESSARO_VAD_RMS_THRESHOLD", c.gate);
        ScopedEnvironment hangover("TESSARO_VAD_HANGOVER_CHUNKS", "5");
        testsupport::CapturedLog log("NemotronMultilingualStreaming");
        auto options = withScript({});
        options.stateful = c.stateful;
        options.omit = c.omit;
        options.failingModel = c.failingCall ? "encoder" : "";
        options.failAtCall = c.failingCall;
        options.log = logName(c.name);
        auto recogniser = load(options);
        const auto first = windowsOfRms(std::vector<float>(14, 0.3f), 1);
        const auto next = windowsOfRms(std::vector<float>(14, c.nextLevel), 2);
        // The first chunk gets the next one as look-ahead, so a prefetch can start while it is
        // being decoded.
        recogniser->processChunk(first, next);
        EXPECT_EQ(recogniser->hasPrefetched(), c.name == "prefetched") << c.name;
        EXPECT_EQ(recogniser->processedChunks(), 1) << c.name;
        EXPECT_EQ(recogniser->absoluteFrameBase(), 14) << c.name;
        recogniser->processChunk(next, std::nullopt);
        // Two calls mean each chunk was encoded once. The missing-cache case records three: a
        // prefetch ran but was not kept, and the next chunk was encoded again.
        EXPECT_EQ(testsupport::multilingualEncoderCalls(options.log).size(), c.encoderInputs) << c.name;
        EXPECT_EQ(recogniser->processedChunks(), 2) << c.name;
        const auto warnings = log.messages();
        const bool warned = std::any_of(warnings.begin(), warnings.end(), [](const std::string& line) {
            return line.starts_with("Next-chunk prefetch failed; encoding the chunk in its own step: ");
        });
        // Only the failing prefetch logs the fallback warning. The chunk still decodes in its own
        // step, as the count of 2 shows.
        EXPECT_EQ(warned, c.failingCall != 0) << c.name;
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerPipelineTest, ThePromptReachesTheNextChunkTheEncoderRuns) {
    auto recogniser = load(withScript({}));
    recogniser->setLanguage("fr");
    recogniser->process(silence(chunkSamples));
    recogniser->setLanguage("de");
    recogniser->process(silence(chunkSamples));
    const auto calls = testsupport::multilingualEncoderCalls(logName());
    ASSERT_EQ(calls.size(), 2u);
    // The language set before a chunk is the prompt that chunk's encoder call receives: fr gives 3
    // and de gives 4.
    EXPECT_EQ(calls[0].promptId, 3);
    EXPECT_EQ(calls[1].promptId, 4);
}

TEST_F(StreamingNemotronMultilingualAsrManagerPipelineTest, AStatefulEncoderKeepsItsCachesInItsState) {
    auto options = withScript({{{0, 16}, {6}}});
    options.stateful = true;
    auto recogniser = load(options);
    recogniser->process(silence(2 * chunkSamples));
    EXPECT_EQ(recogniser->finish(), "tag");
    const auto calls = testsupport::multilingualEncoderCalls(logName());
    ASSERT_EQ(calls.size(), 2u);  // both chunks in its own steps
    // Only the second call is checked for the cache length left by the first chunk.
    EXPECT_EQ(calls[1].cacheLen, 2);
}

TEST_F(StreamingNemotronMultilingualAsrManagerPipelineTest, AFailingStepLeavesTheRecogniserAsBeforeIt) {
    // Four chunks at level 0.2, with tokens in each. Decoder failures at calls 1, 20, 31 and 40
    // land at different points in the run.
    Script script{{{1, 2}, {5}}, {{1, 16}, {42, 6}}, {{1, 30}, {7}}, {{1, 44}, {5}}};
    const auto audio = windowsOfRms(std::vector<float>(4 * 14, 0.2f));
    const auto clean = [&] {
        auto options = withScript(script);
        options.log = logName("clean");
        auto recogniser = load(options);
        recogniser->process(audio);
        return std::pair(finished(*recogniser), testsupport::multilingualEncoderCalls(options.log));
    }();
    for (const std::int64_t failAt : {1, 20, 31, 40}) {
        auto options = withScript(script);
        options.failingModel = "decoder";
        options.failAtCall = failAt;
        options.log = logName(std::to_string(failAt));
        auto recogniser = load(options);
        // The failing step throws out of process. An empty process then resumes with the audio
        // still buffered, and the final result must match the clean run.
        EXPECT_ANY_THROW(recogniser->process(audio)) << failAt;
        recogniser->process(std::vector<float>{});
        EXPECT_EQ(finished(*recogniser), clean.first) << failAt;
        // A retried chunk is encoded again from the same inputs, so without
        // repeats the encoder saw what it saw in the clean run.
        std::vector<testsupport::MultilingualEncoderCall> distinct;
        for (const auto& call : testsupport::multilingualEncoderCalls(options.log)) {
            if (std::find(distinct.begin(), distinct.end(), call) == distinct.end()) distinct.push_back(call);
        }
        EXPECT_TRUE(distinct == clean.second) << failAt;
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerPipelineTest, RandomBlocksGiveTheResultOfOneBlock) {
    // Tokens at frames 2, 40 and 50 read "guten x tag". Windows 30 to 44 are silent, which puts
    // frame 40's token inside the silence.
    Script script{{{1, 2}, {42, 5}}, {{0, 40}, {7}}, {{1, 50}, {6}}};
    std::vector<float> levels(60, 0.1f);
    std::fill(levels.begin() + 30, levels.begin() + 45, 0.0f);
    const auto audio = windowsOfRms(levels);
    const auto decode = [&](const std::string& name, const std::vector<std::size_t>& blocks) {
        auto options = withScript(script);
        options.projection = true;
        options.log = logName(name);
        auto recogniser = load(options);
        std::size_t from = 0;
        for (std::size_t b = 0; from < audio.size(); ++b) {
            const std::size_t size = std::min(blocks[b % blocks.size()], audio.size() - from);
            recogniser->process(std::span<const float>(audio).subspan(from, size));
            from += size;
        }
        return finished(*recogniser);
    };
    const Outcome whole = decode("whole", {audio.size()});
    EXPECT_EQ(whole.text, "guten x tag");
    EXPECT_EQ(whole.language, "en");
    std::mt19937 random(11);
    std::vector<std::size_t> blocks;
    // Forty block sizes between 1 and 30000 samples, from a fixed seed, are reused in turn until
    // the audio runs out. Any such split must give the single-block result.
    for (int i = 0; i < 40; ++i) blocks.push_back(1 + random() % 30000);
    EXPECT_EQ(decode("random", blocks), whole);
}

TEST_F(StreamingNemotronMultilingualAsrManagerPipelineTest, AdoptersOfOneSetDecodeOnTwoThreadsAsAlone) {
    const auto path = folder / "shared";
    auto options = withScript({{{1, 3}, {5}}, {{1, 20}, {6}}, {{1, 33}, {40, 7}}});
    options.projection = true;
    options.log = logName();
    testsupport::writeMultilingualScriptedFolder(path, options, nemotrontest::pipelineVocabulary());
    // One preload serves both recognisers. Each adopts it and decodes the same audio in
    // 4000-sample blocks, one of them on a second thread, and the two outcomes must match.
    const auto shared = StreamingNemotronMultilingualAsrManager::preloadShared(path);
    const auto audio = windowsOfRms(std::vector<float>(3 * 14, 0.1f));
    const auto decode = [&] {
        StreamingNemotronMultilingualAsrManager recogniser;
        recogniser.loadFromShared(shared);
        for (std::size_t from = 0; from < audio.size(); from += 4000) {
            recogniser.process(std::span<const float>(audio).subspan(from, std::min<std::size_t>(4000, audio.size() - from)));
        }
        return finished(recogniser);
    };
    Outcome first;
    Outcome second;
    std::thread other([&] { second = decode(); });
    first = decode();
    other.join();
    EXPECT_EQ(first.text, "guten tag x");
    EXPECT_EQ(first.language, "de");
    EXPECT_EQ(second, first);
}

}  // namespace
