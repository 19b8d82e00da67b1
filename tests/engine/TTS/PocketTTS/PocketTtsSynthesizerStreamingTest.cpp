/*
 * Checks synthesizeStreaming from text to frames: how chunks and frames are numbered, when a chunk
 * stops (an end-of-speech logit with its frame tail, the word estimate or the cache budget),
 * seeding, dropping a stream mid-generation, the state placement, the order of errors and what the
 * log may contain. Each test writes a pack of scripted models under a fresh prefix, loads a store,
 * binds it while the stream is created and drains frames with readAll. Model inputs recorded per
 * prefix let tests count steps and inspect caches, and framesConditionedAfresh rebuilds expected
 * frames from the synthesizer's own step functions.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "platform/ml/MLModel.hpp"
#include "engine/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/log/SystemLog.hpp"
#include "tests/engine/TTS/PocketTTS/PocketTtsStepFixture.hpp"
#include "tests/support/PocketTtsComputingPack.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <mutex>
#include <thread>

namespace tessaro {
namespace {

namespace pocket = testsupport::pocket_tts;
namespace steps = pocket_tts_steps;
using Frame = PocketTtsSynthesizer::AudioFrame;
using Synth = PocketTtsSynthesizer;
using Placement = PocketTtsModelPlacement;

constexpr auto english = PocketTtsLanguage::english;
// Rows append the position where conditioning ended and the capacity.
const std::string exhausted =
    "Processing failed: PocketTTS generation exhausted the KV cache before completing the text: conditioning ended "
    "at position ";

// What a stream gave: its frames in order and, if next threw, the error text.
struct Read {
    std::vector<Frame> frames;
    std::string error;  // empty: ended normally
};

// Pulls frames until next returns none; a throw ends the loop, so frames made before it are kept.
Read readAll(PocketTtsFrameStream stream) {
    Read read;
    try {
        while (auto frame = stream.next()) read.frames.push_back(std::move(*frame));
    } catch (const std::exception& error) {
        read.error = error.what();
    }
    return read;
}

// Token count of the normalized text under the test's character tokenizer, used to place where a
// chunk's prefill ends.
int tokensOf(const std::string& text) {
    return static_cast<int>(steps::characterTokenizer().encode(Synth::normalizeText(text, false, english).text).size());
}

// A cloned voice of `rows` conditioning rows: it takes rows + 1 cache positions.
PocketTtsVoiceData promptVoice(int rows) {
    // Each row is 1024 floats of a ramp from 0.25 in steps of 0.001, so no two rows are alike.
    return {pocket::ramp(static_cast<std::size_t>(rows) * 1024, 0.25F, 0.001F), rows, std::nullopt};
}

// A cloned voice after which `text`'s prefill ends at `position`.
PocketTtsVoiceData voiceEndingAt(int position, const std::string& text) {
    // Prefill ends at rows + 1 + tokens, so rows = position − 1 − tokens; a 6-token text ending at
    // 482 takes 475 rows.
    return promptVoice(position - 1 - tokensOf(text));
}

// Puts the first logit above −4 at index step: logitsWithEndAt(2) is {−10, −10, 0, −10}.
std::vector<float> logitsWithEndAt(int step) {
    std::vector<float> logits(static_cast<std::size_t>(step), -10.0F);
    logits.push_back(0);
    logits.push_back(-10);
    return logits;
}

class PocketTtsSynthesizerStreamingTest : public ::testing::Test {
protected:
    ~PocketTtsSynthesizerStreamingTest() override { platform::log::SystemLog::setCapture({}); }

    std::shared_ptr<PocketTtsModelStore> loadPack(pocket::PackScript script, Placement placement = Placement::gpu) {
        // Kept so stepCalls and the recorded-call lookups address this pack's models.
        script.prefix = "stream" + std::to_string(++made);
        prefix = script.prefix;
        script.withState = placement == Placement::aneState;
        pocket::writeComputingPack(root, script);
        auto store = std::make_shared<PocketTtsModelStore>(english, root.path(), PocketTtsPrecision::int8, placement,
                                                           PocketTtsComputeUnits{});
        store->loadIfNeeded();
        return store;
    }

    // Binds the store for the call; seed 7 and a 512-token chunk limit unless given.
    Read speak(const std::shared_ptr<PocketTtsModelStore>& store, const std::string& text,
               const PocketTtsVoiceData& voice = {}, std::optional<std::uint64_t> seed = 7, int limit = 512) {
        Synth::Context::Binding binding(store);
        return readAll(Synth::synthesizeStreaming(text, voice, 0.7F, seed, limit, english));
    }

    // Calls of the flowlm step model under this pack's prefix.
    std::size_t stepCalls() const { return pocket::recordedCalls(prefix + "_step").size(); }

    // The synthesiser's lines, or every line of every category.
    void captureLog(bool everyCategory = false) {
        platform::log::SystemLog::setCapture([this, everyCategory](const platform::log::LogEntry& entry) {
            std::lock_guard lock(logMutex);
            if (everyCategory || entry.category == "PocketTtsSynthesizer") logged.push_back(entry.message);
        });
    }
    std::vector<std::string> logLines() {
        std::lock_guard lock(logMutex);
        return logged;
    }

    testsupport::TemporaryFolder root;
    std::string prefix;
    static inline int made = 0;  // recorded calls outlive a test
    std::mutex logMutex;
    std::vector<std::string> logged;
};

TEST_F(PocketTtsSynthesizerStreamingTest, OneChunkCountsItsFramesFromZero) {
    captureLog();
    auto store = loadPack({.logits = logitsWithEndAt(2)});
    const auto read = speak(store, "Hello there.");
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.frames.size(), 7U);  // end of speech at 2, 3 frames after it for a short chunk, 2 more
    for (std::size_t index = 0; index < read.frames.size(); ++index) {
        EXPECT_EQ(read.frames[index].frameIndex, static_cast<int>(index));
        EXPECT_EQ(read.frames[index].chunkIndex, 0);
        EXPECT_EQ(read.frames[index].chunkCount, 1);
        EXPECT_EQ(read.frames[index].utteranceIndex, std::nullopt);
        EXPECT_EQ(read.frames[index].samples.size(), 1920U);
    }
    const auto lines = logLines();
    const auto normalized = Synth::normalizeText("Hello there.", false, english).text;
    // The chunk is logged by the length of its normalized text and numbered from 1 out of the
    // chunk count.
    const std::string chunkLine = "Stream chunk 1/1: '<" + std::to_string(normalized.size()) + " characters>'";
    EXPECT_NE(std::find(lines.begin(), lines.end(), chunkLine), lines.end());
    // The end-of-speech line names the 1-based chunk and the 0-based step.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Stream chunk 1 EOS at step 2"), lines.end());
}

TEST_F(PocketTtsSynthesizerStreamingTest, EveryChunkRestartsItsFramesAndTheMimiStateRunsOn) {
    captureLog();
    // End of speech at the first step; three long sentences become three chunks.
    auto store = loadPack({.logits = {0}});
    const auto read = speak(store, "The first sentence is rather long indeed. The second one is just as long as that. "
                                   "A third sentence follows them both here.");
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.frames.size(), 9U);  // end of speech at once, one frame after it for a long chunk, 2 more
    for (std::size_t index = 0; index < read.frames.size(); ++index) {
        const auto& frame = read.frames[index];
        EXPECT_EQ(frame.chunkIndex, static_cast<int>(index / 3));
        // frameIndex restarts in each chunk while chunkIndex counts chunks: frame 7 is chunk 7 / 3
        // = 2, frame 7 % 3 = 1.
        EXPECT_EQ(frame.frameIndex, static_cast<int>(index % 3));
        EXPECT_EQ(frame.chunkCount, 3);
    }
    // The decoder's frame counter never restarts, and each frame is what the decoder made of its step.
    const auto counters = pocket::mimiDecoderFrameCounters(prefix + "_mimi");
    const auto decoded = pocket::recordedCalls(prefix + "_flow");
    ASSERT_EQ(counters.size(), 9U);
    ASSERT_EQ(decoded.size(), 9U);
    for (std::size_t index = 0; index < counters.size(); ++index) {
        EXPECT_EQ(counters[index], static_cast<float>(index));
        const auto& inputs = decoded[index];
        // The flow decoder's latent is transformer_out + latent_init; sample 37 is value 5 of the
        // second 32-value tile, so it equals that latent value plus the frame's counter.
        const float latent = inputs.at("transformer_out").values[5] + inputs.at("latent_init").values[5];
        EXPECT_EQ(read.frames[index].samples[37], latent + static_cast<float>(index));
    }
    const auto lines = logLines();
    const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Stream chunk ") && line.find(": '") != std::string::npos;
    });
    ASSERT_NE(first, lines.end());
    // The first chunk is announced as 1 of 3.
    EXPECT_TRUE(first->starts_with("Stream chunk 1/3: '<")) << *first;
}

TEST_F(PocketTtsSynthesizerStreamingTest, EndOfSpeechLeavesTheTailTheChunkAllows) {
    struct Row {
        const char* text;
        std::vector<float> logits;
        std::size_t frames;
    };
    const Row rows[] = {
        {"One two three four five six.", logitsWithEndAt(40), 43},  // long chunk: 1 frame after, 2 more
        {"Hi there.", logitsWithEndAt(10), 15},                      // short chunk: 3 frames after, 2 more
        {"One two three four five six.", {-10, -4, -4.0F, 0}, 6},    // exactly -4 is no end of speech
        {"One two three four five six.", {-10, -3.5F, -10, 5}, 4},   // the first one above -4 counts
    };
    // Frames are the end-of-speech step plus the tail after it plus 2: 40 + 1 + 2 = 43 for the
    // long chunk, 10 + 3 + 2 = 15 for the short one, and 3 + 1 + 2 = 6 where the first logit above
    // −4 sits at index 3.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // A fresh pack per row, so stepCalls counts only this row's calls.
        auto store = loadPack({.logits = row.logits});
        const auto read = speak(store, row.text);
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(read.frames.size(), row.frames);
        EXPECT_EQ(stepCalls(), row.frames + 1);  // the step that ends the chunk is discarded
    }
}

TEST_F(PocketTtsSynthesizerStreamingTest, ACacheBudgetWithoutEndOfSpeechEndsInTheExhaustionError) {
    const std::string six = "One two three four five six.";
    const std::string one = "Hello.";
    struct Row {
        std::string text;
        int room;
        std::vector<float> logits;
        std::size_t frames;
        std::string error;
    };
    const Row rows[] = {
        // Six words need 63 positions by the chunker's estimate, so their room is at least that.
        {six, 70, logitsWithEndAt(10), 13, ""},
        {one, 30, {-10}, 30, exhausted + "482, capacity 512"},  // one word: the chunker keeps it whole
        {one, 30, logitsWithEndAt(10), 15, ""},
        {one, 0, {0}, 0, exhausted + "512, capacity 512"},
    };
    // room is the cache positions left after prefill in a capacity of 512. With no end of speech,
    // one word with 30 positions gives 30 frames and then the exhaustion error at 512 − 30 = 482;
    // with no room, no frame is made and conditioning ends at 512.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text + " room " + std::to_string(row.room));
        auto store = loadPack({.logits = row.logits});
        // The voice is sized so this text's prefill ends at 512 − room.
        const auto read = speak(store, row.text, voiceEndingAt(512 - row.room, row.text));
        EXPECT_EQ(read.frames.size(), row.frames);
        EXPECT_EQ(read.error, row.error);
        if (!read.frames.empty()) {
            // Every row stays a single chunk.
            EXPECT_EQ(read.frames.front().chunkCount, 1);
        }
    }
}

// Equal when both arrays hold the same byte count and identical raw bytes.
bool sameBytes(const platform::ml::MLMultiArray& left, const platform::ml::MLMultiArray& right) {
    return left.byteCount() == right.byteCount() &&
           std::memcmp(left.dataPointer(), right.dataPointer(), left.byteCount()) == 0;
}

// The frames of `text` made chunk by chunk with the synthesiser's own steps, every
// chunk's cache conditioned afresh on the voice and its text; end of speech at once.
std::vector<Frame> framesConditionedAfresh(const PocketTtsModelStore& store, const std::string& text,
                                           const PocketTtsVoiceData& voice, std::uint64_t seed) {
    // Mirrors the stream's setup: the voice's cache position sets the effective chunk limit used
    // for chunking. One RNG and one Mimi state carry across chunks, while each chunk prefills a
    // new cache from the voice and its own tokens.
    const auto constants = store.constants();
    const int position = Synth::voiceCachePosition(voice);
    const int limit = Synth::effectiveMaxTokensPerChunk(512, position);
    const auto chunks = Synth::chunkTextWithMetadata(text, constants->tokenizer, limit, std::min(limit, 50), position,
                                                     english);
    const auto condKeys = store.condStepLayerKeys();
    const auto stepKeys = store.flowLMStepLayerKeys();
    auto mimiState = Synth::loadMimiInitialState(store.repoDir(), store.mimiDecoderKeys());
    const auto bos = Synth::createBosEmbedding(constants->bosEmbedding);
    SeededRNG rng(seed);
    std::vector<Frame> frames;
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        const auto normalized = Synth::normalizeText(chunks[index].text, chunks[index].isMidSentence, english);
        auto state = Synth::prefillKVCache(voice, Synth::embedTokens(constants->tokenizer.encode(normalized.text), *constants),
                                           constants->bosBeforeVoice, *store.condStep(), condKeys,
                                           *store.condPrefill(), store.condPrefillStepLayerKeys(), true);
        auto sequence = Synth::createNaNSequence();
        // With end of speech at step 0, a chunk gives framesAfterEos plus 2 frames.
        for (int step = 0; step < normalized.framesAfterEos + 2; ++step) {
            const auto out = Synth::runFlowLMStep(sequence, bos, state, *store.flowlmStep(), stepKeys).transformerOut;
            const auto latent = Synth::flowDecode(*out, 0.7F, *store.flowDecoder(), rng);
            // Fields in order: samples, frameIndex, chunkIndex, chunkCount, and no utterance
            // index.
            frames.push_back({Synth::runMimiDecoder(latent, mimiState, *store.mimiDecoder(), store.mimiDecoderKeys()),
                              step, static_cast<int>(index), static_cast<int>(chunks.size()), std::nullopt});
            // Each step's latent is the next step's input; a chunk starts from the NaN sequence.
            sequence = Synth::createSequenceFromLatent(latent);
        }
    }
    return frames;
}

TEST_F(PocketTtsSynthesizerStreamingTest, EveryChunkStartsFromOneVoiceCacheLeftAsItWasAndSpeaksAsIfConditionedAfresh) {
    auto store = loadPack({.logits = {0}});
    const auto voice = promptVoice(7);
    const std::string text = "The first sentence is rather long indeed. The second one is just as long as that. "
                             "A third sentence follows them both here.";
    // A cache prefilled with the voice and no text: the bytes the shared voice cache should still
    // hold later.
    const auto voiceOnly =
        Synth::prefillKVCache(voice, {}, store->constants()->bosBeforeVoice, *store->condStep(),
                              store->condStepLayerKeys(), *store->condPrefill(), store->condPrefillStepLayerKeys(), true);
    // Drops the conditioning calls voiceOnly made, so only the stream's are inspected.
    pocket::clearRecordedCalls(prefix + "_cond");
    pocket::holdMimiDecoderCall(prefix + "_mimi", 8);  // the third chunk's second frame
    std::optional<PocketTtsFrameStream> stream;
    {
        // The binding ends before any frame is pulled; the stream goes on without it.
        Synth::Context::Binding binding(store);
        stream.emplace(Synth::synthesizeStreaming(text, voice, 0.7F, 3, 512, english));
    }
    std::vector<Frame> frames;
    // Seven frames: three from each earlier chunk and the third chunk's first, after which the
    // held decoder call blocks.
    for (int frame = 0; frame < 7; ++frame) frames.push_back(*stream->next());
    // Generation waits in the third chunk: its voice cache is still alive.
    const auto conditioned = pocket::recordedCalls(prefix + "_cond");
    ASSERT_EQ(conditioned.size(), 4U);  // the voice once, then each chunk's text
    // The voice is conditioned from position 0 and each chunk's text from position 8, the 7 voice
    // rows plus one.
    EXPECT_EQ(conditioned[0].at("position0").values, std::vector<float>{0});
    for (std::size_t chunk = 1; chunk < conditioned.size(); ++chunk) {
        EXPECT_EQ(conditioned[chunk].at("position0").values, std::vector<float>{8}) << chunk;
        for (std::size_t layer = 0; layer < 6; ++layer) {
            const auto* cache = conditioned[chunk].at("cache" + std::to_string(layer)).array;
            // Every chunk is handed the very arrays chunk 1 got: one voice cache for all.
            EXPECT_EQ(cache, conditioned[1].at("cache" + std::to_string(layer)).array) << chunk;
            // Its bytes still equal the voice-only prefill, so no chunk's text had written into
            // it.
            EXPECT_TRUE(sameBytes(*cache, *voiceOnly.caches[layer])) << chunk << " " << layer;
        }
    }
    pocket::releaseMimiDecoder(prefix + "_mimi");
    while (auto frame = stream->next()) frames.push_back(std::move(*frame));
    ASSERT_EQ(frames.size(), 9U);
    // The streamed frames equal ones built with a fresh prefill per chunk on the same seed.
    EXPECT_EQ(frames, framesConditionedAfresh(*store, text, voice, 3));
}

TEST_F(PocketTtsSynthesizerStreamingTest, TheWordEstimateEndsAChunkQuietly) {
    // With no end of speech, the chunk stops at the word estimate without error.
    auto store = loadPack({.logits = {-10}});
    const auto read = speak(store, "Hi.");
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(static_cast<int>(read.frames.size()), Synth::estimateMaxFrames("Hi."));
}

TEST_F(PocketTtsSynthesizerStreamingTest, OneSeedGivesEqualSamplesAndAnotherSeedOthers) {
    auto store = loadPack({.logits = {0}});  // the model counts its calls across streams
    const auto first = speak(store, "Hello there.", {}, 11);
    const auto again = speak(store, "Hello there.", {}, 11);
    const auto other = speak(store, "Hello there.", {}, 12);
    ASSERT_FALSE(first.frames.empty());
    EXPECT_EQ(first.frames, again.frames);
    ASSERT_EQ(other.frames.size(), first.frames.size());
    // A different seed changes the samples.
    EXPECT_NE(other.frames.front().samples, first.frames.front().samples);
    // With no seed each stream draws its own, so two runs differ.
    const auto drawn = speak(store, "Hello there.", {}, std::nullopt);
    const auto drawnAgain = speak(store, "Hello there.", {}, std::nullopt);
    ASSERT_EQ(drawn.frames.size(), drawnAgain.frames.size());
    EXPECT_NE(drawn.frames.front().samples, drawnAgain.frames.front().samples);
}

TEST_F(PocketTtsSynthesizerStreamingTest, AnEmptyTextIsSpokenAsItsPaddedFormWithinTheNoWordEstimate) {
    auto store = loadPack({.logits = {-10}});
    const auto read = speak(store, "");
    EXPECT_EQ(read.error, "");
    // Empty text is padded to eight spaces and spoken, giving 25 frames within the no-word
    // estimate.
    EXPECT_EQ(read.frames.size(), 25U);
    EXPECT_EQ(Synth::normalizeText("", false, english).text, "        ");
    const auto conditioned = pocket::recordedCalls(prefix + "_cond");
    ASSERT_EQ(conditioned.size(), 1U);  // the shipped voice needs none; the eight spaces are tokenised
    // Its valid_len is the token count of the padded text.
    EXPECT_EQ(conditioned[0].at("valid_len").values, std::vector<float>{static_cast<float>(tokensOf(""))});
}

TEST_F(PocketTtsSynthesizerStreamingTest, DroppingTheStreamAfterItsFirstFrameStopsGeneration) {
    auto store = loadPack({.logits = {-10}});
    // Holds the second decoder call, so generation is paused in its second frame when the stream
    // is dropped.
    pocket::holdMimiDecoderCall(prefix + "_mimi", 2);
    std::optional<PocketTtsFrameStream> stream;
    {
        Synth::Context::Binding binding(store);
        stream.emplace(Synth::synthesizeStreaming("One two three four five six.", PocketTtsVoiceData{}, 0.7F, 1, 512,
                                                  english));
    }
    ASSERT_TRUE(stream->next().has_value());
    // The latch lets the main thread release the decoder only once the dropper is about to reset
    // the stream.
    std::latch dropping(1);
    std::thread dropper([&] {
        dropping.count_down();
        stream.reset();  // returns once generation has stopped
    });
    dropping.wait();
    pocket::releaseMimiDecoder(prefix + "_mimi");
    dropper.join();
    // The generator was held in its second frame; it stops long before the chunk's 100 steps.
    const auto steps = stepCalls();
    EXPECT_GE(steps, 2U);
    EXPECT_LT(steps, 10U);
    // Each flow decode was followed by a Mimi decode, so generation stopped between frames.
    EXPECT_EQ(pocket::mimiDecoderFrameCounters(prefix + "_mimi").size(),
              pocket::recordedCalls(prefix + "_flow").size());
}

TEST_F(PocketTtsSynthesizerStreamingTest, TheStatePlacementSpeaksThroughAStateSession) {
    // The state script ends speech at step 2, giving seven frames as in the single-chunk case.
    auto store = loadPack({.state = {.logits = {-10, -10, 0}}}, Placement::aneState);
    const auto read = speak(store, "Hello there.");
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.frames.size(), 7U);
    // Frames from the state session carry utterance index 0, where the step path leaves it empty.
    for (const auto& frame : read.frames) EXPECT_EQ(frame.utteranceIndex, 0);
    // Neither the step nor the flow model runs in this placement.
    EXPECT_TRUE(pocket::recordedCalls(prefix + "_step").empty());
    EXPECT_TRUE(pocket::recordedCalls(prefix + "_flow").empty());
    // Whitespace-only text gives no frames here either.
    EXPECT_TRUE(speak(store, " \n\t ").frames.empty());
}

TEST_F(PocketTtsSynthesizerStreamingTest, ErrorsBeforeTheStreamAreThrownByTheCall) {
    // An empty voice string selects the voice-data overload, any other the named-voice one.
    const auto call = [](const std::string& voice, int limit = 512) {
        return steps::failureText([&] {
            if (voice.empty()) {
                Synth::synthesizeStreaming("Hi.", PocketTtsVoiceData{}, 0.7F, 1, limit, english);
            } else {
                Synth::synthesizeStreaming("Hi.", voice, 0.7F, 1, limit, english);
            }
        });
    };
    const std::string noContext = "Processing failed: PocketTtsSynthesizer requires a model store context.";
    // Without a bound store both overloads fail first on the context.
    EXPECT_EQ(call(""), noContext);
    EXPECT_EQ(call("alba"), noContext);
    Synth::Context::Binding unloaded(std::make_shared<PocketTtsModelStore>(
        english, root.path(), PocketTtsPrecision::int8, Placement::gpu, PocketTtsComputeUnits{}));
    // Bound but unloaded: the named voice fails on the repository.
    EXPECT_EQ(call("alba"), "Model PocketTTS repository not loaded not found");
    // A zero chunk limit is refused before the constants are looked up.
    EXPECT_EQ(call("", 0), "Processing failed: PocketTTS maxTokensPerChunk must be greater than zero");
    EXPECT_EQ(call(""), "Model PocketTTS constants not loaded not found");  // before every model
}

TEST_F(PocketTtsSynthesizerStreamingTest, MissingStoreItemsAreNamedInOrder) {
    // The models load, then the constants fail: the constants are named, not the models after them.
    auto script = pocket::PackScript{};
    script.prefix = "stream" + std::to_string(++made);
    const auto pack = pocket::writeComputingPack(root, script);
    // Without the tokenizer file the constants fail to load.
    std::filesystem::remove(pack / "constants_bin/tokenizer.model");
    auto store = std::make_shared<PocketTtsModelStore>(english, root.path(), PocketTtsPrecision::int8, Placement::gpu,
                                                       PocketTtsComputeUnits{});
    // Loading throws, yet the store can still be bound; both overloads then report the constants.
    EXPECT_THROW(store->loadIfNeeded(), std::exception);
    Synth::Context::Binding binding(store);
    EXPECT_EQ(steps::failureText([&] {
                  Synth::synthesizeStreaming("Hi.", PocketTtsVoiceData{}, 0.7F, 1, 512, english);
              }),
              "Model PocketTTS constants not loaded not found");
    EXPECT_EQ(steps::failureText([&] { Synth::synthesizeStreaming("Hi.", "alba", 0.7F, 1, 512, english); }),
              "Model PocketTTS constants not loaded not found");
}

TEST_F(PocketTtsSynthesizerStreamingTest, AModelFailureMidwayEndsTheStreamAfterTheFramesBeforeIt) {
    // The fourth step call fails: three frames come through, then the model's error text.
    auto store = loadPack({.logits = {-10}, .stepFailAtCall = 4});
    const auto read = speak(store, "One two three four five six.");
    EXPECT_EQ(read.frames.size(), 3U);
    EXPECT_NE(read.error.find("scripted flowlm failure at call 4"), std::string::npos) << read.error;
}

TEST_F(PocketTtsSynthesizerStreamingTest, AVoiceNarrowerThanTheConditioningIsRefusedAtItsPrefill) {
    auto store = loadPack({.logits = {0}});
    // Rows of 512 floats, 6656 in all, where 1024 per row are expected.
    const auto read = speak(store, "Hi.", PocketTtsVoiceData{pocket::ramp(13 * 512), 13, std::nullopt});
    EXPECT_TRUE(read.frames.empty());
    // The refusal arrives from the stream's next rather than from synthesizeStreaming, which speak
    // would let escape.
    EXPECT_EQ(read.error, "Processing failed: voice prompt has 6656 floats, expected 13 × 1024");
}

TEST_F(PocketTtsSynthesizerStreamingTest, TheLogCarriesLengthsInPlaceOfTheWords) {
    // Every category is captured, so no logger may carry the words.
    captureLog(true);
    auto store = loadPack({.logits = {0}});
    const std::string secret = "Confidential plans for the merger remain private.";
    speak(store, secret);
    const auto lines = logLines();
    // The raw text is announced by its length alone.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "PocketTTS streaming synthesis with custom voice: '<" +
                                                        std::to_string(secret.size()) + " characters>'"),
              lines.end());
    for (const auto& line : lines) {
        for (const char* word : {"Confidential", "plans", "merger", "private"}) {
            EXPECT_EQ(line.find(word), std::string::npos) << line;
        }
    }
}

}  // namespace
}  // namespace tessaro
