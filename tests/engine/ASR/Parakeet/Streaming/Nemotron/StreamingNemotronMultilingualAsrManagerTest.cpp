/*
 * Tests the multilingual Nemotron streaming recogniser through RecordingRecogniser, a subclass
 * whose per-chunk step copies each chunk and its look-ahead and emits scripted token ids instead
 * of running models. SetUp writes scripted model bundles and a small tokenizer into a temporary
 * folder. shared() loads them with a tiny config, and loaded() hands back a ready recogniser. Each
 * test drives process, appendAudio, finish, reset and the language settings. It then checks the
 * recorded calls, transcripts, timings, decode stats and the protected state exposed by the
 * ForTest accessors.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "tests/engine/ASR/Parakeet/Streaming/StreamingTestSupport.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/NemotronScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

using tessaro::ASRError;
using tessaro::NemotronMultilingualStreamingConfig;
using tessaro::NemotronMultilingualTokenizer;
using tessaro::SharedNemotronMultilingualModels;
using tessaro::StreamingNemotronMultilingualAsrManager;
using tessaro::TokenTiming;

namespace {

// Must equal config().chunkMelFrames, since L and every slice below are derived from it.
constexpr std::int64_t chunkMelFrames = 2;
// Samples per chunk, taking 160 samples per mel frame: 2 × 160 = 320. Audio is built and sliced in
// multiples of this so each recorded chunk can be compared exactly.
constexpr std::size_t L = chunkMelFrames * 160;

// A recogniser whose chunk step records what it is given and emits the
// scripted tokens of its n-th call (one 80 ms frame each).
class RecordingRecogniser : public StreamingNemotronMultilingualAsrManager {
public:
    // One recorded step: the chunk's samples, plus the look-ahead samples when the recogniser
    // passed any.
    struct Call {
        std::vector<float> chunk;
        std::optional<std::vector<float>> next;
    };

    std::vector<Call> calls;
    // Looked up with operator[] in processChunkTracked, so a call index without an entry inserts
    // an empty list and emits nothing.
    std::map<std::size_t, std::vector<std::int64_t>> tokensAtCall;  // 0-based call
    // Cleared before the throw, so the retried step with the same index succeeds.
    std::optional<std::size_t> failAtCall;                           // 0-based call that throws once

    std::int32_t lastTokenForTest() const { return lastToken_; }
    StreamingNemotronMultilingualAsrManager::Array hStateForTest() const { return hState_; }
    StreamingNemotronMultilingualAsrManager::Array cacheChannelForTest() const { return cacheChannel_; }
    std::int64_t batchedKForTest() const { return jointNoEncProjBatchedK_; }
    bool hasOptionsForTest() const { return encoderPredictionOptions_.has_value(); }
    StreamingNemotronMultilingualAsrManager::Array tokenLenForTest() const { return tokenLenBuf_; }

protected:
    // The index is calls.size() and a failing step records nothing, so its retry gets the same
    // index and the same scripted tokens.
    void processChunkTracked(std::span<const float> chunk, std::optional<std::span<const float>> next) override {
        const std::size_t index = calls.size();
        // An empty optional never equals an index, so no step fails unless a test sets this.
        if (failAtCall == index) {
            failAtCall.reset();
            // Tests see this id surviving as the "x" in "x guten".
            accumulatedTokenIds_.push_back(7);  // a failing step's tokens are not removed
            throw ASRError::processingFailed("scripted chunk failure");
        }
        calls.push_back({{chunk.begin(), chunk.end()},
                         next ? std::optional(std::vector<float>(next->begin(), next->end())) : std::nullopt});
        for (const auto token : tokensAtCall[index]) {
            accumulatedTokenIds_.push_back(token);
            // Each token gets its own 80 ms slot counted from the running frame base. After four
            // tokens the base is 4, so the next token starts at 0.32 s, as
            // FinishReportsTheUtteranceAndKeepsTheStream checks.
            const double start = static_cast<double>(absoluteFrameBase_) * 0.08;
            accumulatedTokenTimings_.push_back({"t" + std::to_string(token), token, start, start + 0.08, 1.0f});
            ++absoluteFrameBase_;
        }
        // FinishReportsTheUtteranceAndKeepsTheStream expects this count as the last DecodeStats
        // field: 2 after two steps and 3 after the third.
        ++processedChunks_;
    }
};

// Every sample differs from its neighbours, so a sample dropped, duplicated or shifted between
// chunks breaks the equality checks.
std::vector<float> ramp(std::size_t count, float from = 1.0f) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = from + static_cast<float>(i);
    return samples;
}

// Copies count samples starting at from. Callers keep from + count within the vector.
std::vector<float> slice(const std::vector<float>& samples, std::size_t from, std::size_t count) {
    return {samples.begin() + static_cast<std::ptrdiff_t>(from),
            samples.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

class StreamingNemotronMultilingualAsrManagerTest : public ::testing::Test {
protected:
    // Ids 101–103 are the language tags listed in config().langTagTokenIds, and 43 is the blank
    // index, so transcripts can show tags being left out of the text.
    void SetUp() override {
        testsupport::registerNemotronScriptedModels();
        for (const auto& [name, function] : testsupport::nemotronBundles({})) {
            platform::ml::writeScriptedBundle(folder / name, function);
        }
        streamingtest::writeText(folder / "tokenizer.json",
                                 R"({"5": "▁guten", "6": "▁tag", "7": "▁x", "101": "<de>", "102": "<fr>",
                                     "103": "<en>", "43": "<blank>"})");
    }

    // With bare false only the encoder is loaded, so a test must add a fused decoder-joint model
    // itself before the recogniser can decode.
    SharedNemotronMultilingualModels shared(bool bare = true) {
        SharedNemotronMultilingualModels models;
        models.encoder = platform::ml::MLModel::load(folder / "encoder/encoder_int8.mlmodelc");
        if (bare) {
            models.decoder = platform::ml::MLModel::load(folder / "decoder.mlmodelc");
            models.joint = platform::ml::MLModel::load(folder / "joint.mlmodelc");
        }
        // Set before the tokenizer, which is built from config.langTagTokenIds.
        models.config = config();
        models.tokenizer =
            std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json", models.config.langTagTokenIds);
        return models;
    }

    // The prompt dictionary maps language codes to prompt ids, with 0 as the default. blankIdx
    // equals vocabSize, one past the last ordinary id.
    static NemotronMultilingualStreamingConfig config() {
        NemotronMultilingualStreamingConfig config;
        config.chunkMelFrames = chunkMelFrames;
        config.chunkMs = 20;
        config.vocabSize = 43;
        config.blankIdx = 43;
        config.cacheChannelShape = {1, 2, 3, 4};
        config.cacheTimeShape = {1, 2, 4, 2};
        config.encoderDim = 8;
        config.defaultPromptId = 0;
        config.promptDictionary = {{"auto", 0}, {"en", 1}, {"en-US", 2}, {"fr", 3}, {"de", 4}};
        config.langTagTokenIds = {101, 102, 103};
        return config;
    }

    std::unique_ptr<RecordingRecogniser> loaded() {
        auto recogniser = std::make_unique<RecordingRecogniser>();
        recogniser->loadFromShared(shared());
        return recogniser;
    }

    // Fails the test when the call returns normally. An exception other than ASRError is not
    // caught and fails the test.
    template <class Call>
    static void expectKind(Call call, ASRError::Kind kind) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), kind);
        }
    }

    testsupport::TemporaryFolder folder;
};

// Before loading and after cleanup, decoding is refused with notInitialized, while
// getPartialTranscript still answers with an empty string. Reloading makes the same recogniser
// usable again.
TEST_F(StreamingNemotronMultilingualAsrManagerTest, ProcessingBeforeLoadingOrAfterCleanupIsRefused) {
    RecordingRecogniser recogniser;
    const auto samples = ramp(L);
    expectKind([&] { recogniser.process(samples); }, ASRError::Kind::notInitialized);
    expectKind([&] { recogniser.finish(); }, ASRError::Kind::notInitialized);
    expectKind([&] { recogniser.finishWithTokenTimings(); }, ASRError::Kind::notInitialized);
    EXPECT_EQ(recogniser.getPartialTranscript(), "");

    recogniser.loadFromShared(shared());
    // An empty buffer after loading is accepted but yields no chunk.
    recogniser.process(std::vector<float>{});
    EXPECT_TRUE(recogniser.calls.empty()) << "refused samples were kept";

    recogniser.cleanup();
    expectKind([&] { recogniser.process(samples); }, ASRError::Kind::notInitialized);
    expectKind([&] { recogniser.finish(); }, ASRError::Kind::notInitialized);
    recogniser.loadFromShared(shared());
    recogniser.process(samples);
    EXPECT_EQ(recogniser.calls.size(), 1u);
}

// Loading without the bare decoder and joint, or a fused argmax model, does not throw. Decoding is
// refused until decoderJointArgmax is supplied and the models are loaded again.
TEST_F(StreamingNemotronMultilingualAsrManagerTest, FusedOrBarePathMakesTheRecogniserReady) {
    RecordingRecogniser recogniser;
    auto models = shared(false);
    recogniser.loadFromShared(models);
    expectKind([&] { recogniser.process(ramp(L)); }, ASRError::Kind::notInitialized);
    models.decoderJointArgmax = platform::ml::MLModel::load(folder / "joint.mlmodelc");
    recogniser.loadFromShared(models);
    recogniser.process(ramp(L));
    EXPECT_EQ(recogniser.calls.size(), 1u);
}

// A chunk is decoded only once something follows it or it is the last whole chunk pending. With 2L
// pending, the first chunk gets the second as look-ahead, and the second is decoded with no
// look-ahead.
TEST_F(StreamingNemotronMultilingualAsrManagerTest, ChunksTakeTheNextWholeChunkAsLookAhead) {
    auto recogniser = loaded();
    const auto audio = ramp(3 * L);
    EXPECT_EQ(recogniser->process(slice(audio, 0, L - 1)), "");
    EXPECT_TRUE(recogniser->calls.empty());
    recogniser->process(slice(audio, L - 1, L + 1));  // exactly two chunks pending
    ASSERT_EQ(recogniser->calls.size(), 2u);
    EXPECT_EQ(recogniser->calls[0].chunk, slice(audio, 0, L));
    EXPECT_EQ(recogniser->calls[0].next, slice(audio, L, L));
    EXPECT_EQ(recogniser->calls[1].chunk, slice(audio, L, L));
    EXPECT_EQ(recogniser->calls[1].next, std::nullopt);
    // Only L - 1 samples remain pending, which is short of a chunk, so no new step runs.
    recogniser->process(slice(audio, 2 * L, L - 1));
    EXPECT_EQ(recogniser->calls.size(), 2u);
}

// appendAudio only buffers. The following process call, even with no samples, decodes both whole
// chunks and keeps the 5 extra samples.
TEST_F(StreamingNemotronMultilingualAsrManagerTest, AppendedAudioIsDecodedByTheNextProcess) {
    auto recogniser = loaded();
    const auto audio = ramp(2 * L + 5);
    recogniser->appendAudio(*streamingtest::monoBuffer(audio));
    EXPECT_TRUE(recogniser->calls.empty());
    recogniser->process(std::vector<float>{});
    ASSERT_EQ(recogniser->calls.size(), 2u);
    EXPECT_EQ(recogniser->calls[1].chunk, slice(audio, L, L));
}

// 97-sample pieces never line up with the 320-sample chunks, so every boundary falls inside a
// piece while the buffer is compacted. 40 × 320 + 17 samples give 40 whole chunks, and finish
// zero-pads the 17 left over into a 41st.
TEST_F(StreamingNemotronMultilingualAsrManagerTest, CompactionPastSixteenChunksKeepsEveryPendingSample) {
    auto recogniser = loaded();
    const auto audio = ramp(40 * L + 17);
    for (std::size_t at = 0; at < audio.size(); at += 97) {
        recogniser->process(slice(audio, at, std::min<std::size_t>(97, audio.size() - at)));
    }
    ASSERT_EQ(recogniser->calls.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) ASSERT_EQ(recogniser->calls[i].chunk, slice(audio, i * L, L)) << i;
    recogniser->finish();
    ASSERT_EQ(recogniser->calls.size(), 41u);
    auto tail = slice(audio, 40 * L, 17);
    tail.resize(L, 0.0f);
    EXPECT_EQ(recogniser->calls.back().chunk, tail);
}

// Step 1 throws after step 0 succeeded, so only one call is recorded. The next process retries
// chunk 1 with the same look-ahead and then decodes chunk 2.
TEST_F(StreamingNemotronMultilingualAsrManagerTest, AFailingStepLeavesItsChunkPending) {
    auto recogniser = loaded();
    recogniser->failAtCall = 1;
    const auto audio = ramp(3 * L);
    expectKind([&] { recogniser->process(audio); }, ASRError::Kind::processingFailed);
    ASSERT_EQ(recogniser->calls.size(), 1u);
    recogniser->process(std::vector<float>{});
    ASSERT_EQ(recogniser->calls.size(), 3u);
    EXPECT_EQ(recogniser->calls[1].chunk, slice(audio, L, L));
    EXPECT_EQ(recogniser->calls[1].next, slice(audio, 2 * L, L));
    EXPECT_EQ(recogniser->calls[2].chunk, slice(audio, 2 * L, L));
}

// 0 samples give no step. 1 sample gives one padded chunk, L gives one unpadded chunk, and 2L + 1
// gives two whole chunks plus a padded one. A second finish must decode nothing.
TEST_F(StreamingNemotronMultilingualAsrManagerTest, FinishPadsTheRestAfterEveryWholeChunk) {
    struct Case {
        std::size_t samples;
        std::size_t chunks;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{L, 1}, Case{2 * L + 1, 3}}) {
        auto recogniser = loaded();
        const auto audio = ramp(c.samples);
        recogniser->appendAudio(*streamingtest::monoBuffer(audio));
        recogniser->finish();
        ASSERT_EQ(recogniser->calls.size(), c.chunks) << c.samples;
        if (c.samples % L != 0) {
            auto last = slice(audio, c.samples / L * L, c.samples % L);
            last.resize(L, 0.0f);
            EXPECT_EQ(recogniser->calls.back().chunk, last);
            EXPECT_EQ(recogniser->calls.back().next, std::nullopt);
        }
        recogniser->finish();
        EXPECT_EQ(recogniser->calls.size(), c.chunks) << "a second finish decoded again";
    }
}

// Three samples never fill a chunk, so finish pads them to L. That step throws after emitting 7.
// The retry pads nothing new, reruns call 0 and adds 5, giving "x guten".
TEST_F(StreamingNemotronMultilingualAsrManagerTest, AFailedFinishKeepsItsPaddingForTheNextOne) {
    auto recogniser = loaded();
    recogniser->tokensAtCall[0] = {5};
    recogniser->failAtCall = 0;
    recogniser->process(ramp(3));
    expectKind([&] { recogniser->finish(); }, ASRError::Kind::processingFailed);
    EXPECT_EQ(recogniser->finish(), "x guten");
    ASSERT_EQ(recogniser->calls.size(), 1u);
    auto padded = ramp(3);
    padded.resize(L, 0.0f);
    EXPECT_EQ(recogniser->calls[0].chunk, padded);
}

// Tag ids 102 and 101 are timed like other tokens but left out of the text. The first tag, 102,
// sets the detected language to "fr", and the later 101 (<de>) does not replace it.
TEST_F(StreamingNemotronMultilingualAsrManagerTest, FinishReportsTheUtteranceAndKeepsTheStream) {
    auto recogniser = loaded();
    recogniser->setAppendTerminalPunctuation(true);
    recogniser->tokensAtCall[0] = {102, 5};
    recogniser->tokensAtCall[1] = {6, 101};
    recogniser->process(ramp(2 * L));
    EXPECT_EQ(recogniser->getPartialTranscript(), "guten tag");
    EXPECT_EQ(recogniser->detectedLanguage(), "fr");
    EXPECT_EQ(recogniser->getTokenTimings().size(), 4u);

    // With terminal punctuation on, the utterance is capitalised and given a full stop. Its
    // timings are handed over and cleared from the recogniser.
    const auto result = recogniser->finishWithTokenTimings();
    EXPECT_EQ(result.text, "Guten tag.");
    ASSERT_EQ(result.timings.size(), 4u);
    EXPECT_EQ(result.timings[3].tokenId, 101);
    EXPECT_TRUE(recogniser->getTokenTimings().empty());
    const StreamingNemotronMultilingualAsrManager::DecodeStats stats{4, "fr", 2};
    EXPECT_EQ(recogniser->lastDecodeStats(), stats);

    // A second finish reports an empty utterance with a token count of 0, but keeps the language
    // and the chunk count.
    EXPECT_EQ(recogniser->finish(), "");
    EXPECT_EQ(recogniser->lastDecodeStats(), (StreamingNemotronMultilingualAsrManager::DecodeStats{0, "fr", 2}));
    EXPECT_TRUE(recogniser->finishWithTokenTimings().timings.empty());

    // The clock and the language carry on until a reset.
    recogniser->tokensAtCall[2] = {7};
    recogniser->process(ramp(L));
    const auto next = recogniser->finishWithTokenTimings();
    ASSERT_EQ(next.timings.size(), 1u);
    EXPECT_DOUBLE_EQ(next.timings[0].startTime, 4 * 0.08);
    EXPECT_EQ(recogniser->lastDecodeStats(), (StreamingNemotronMultilingualAsrManager::DecodeStats{1, "fr", 3}));
    recogniser->reset();
    EXPECT_EQ(recogniser->detectedLanguage(), std::nullopt);
}

// Region codes are matched ignoring case, with "_" treated as "-". An unknown region ("en-GB")
// falls back to the base language, and unknown or empty codes fall back to the default prompt 0.
TEST_F(StreamingNemotronMultilingualAsrManagerTest, LanguagesChooseTheirPrompts) {
    auto recogniser = loaded();
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases{
        {std::nullopt, 0}, {"", 0}, {"ja", 0}, {"en", 1}, {"en_US", 2}, {"EN-us", 2}, {"en-GB", 1}, {"de", 4},
    };
    for (const auto& [code, prompt] : cases) {
        recogniser->setLanguage(code);
        EXPECT_EQ(recogniser->promptId(), prompt) << code.value_or("(none)");
    }
    // Any id within 32 bits is accepted, even one missing from the dictionary. Ids outside that
    // range throw and leave the previous prompt in place.
    recogniser->setPromptId(77);
    EXPECT_EQ(recogniser->promptId(), 77);
    EXPECT_THROW(recogniser->setPromptId(std::int64_t{1} << 31), std::invalid_argument);
    EXPECT_THROW(recogniser->setPromptId(std::numeric_limits<std::int64_t>::min()), std::invalid_argument);
    EXPECT_EQ(recogniser->promptId(), 77);
    recogniser->loadFromShared(shared());
    EXPECT_EQ(recogniser->promptId(), 0) << "loading restores the default prompt";
}

// The forced prefix feeds the language's tag token (101 for "de") to the decoder, and reset
// repeats the seed. A language without a tag leaves the blank id 43 as the last token and no
// detected language.
TEST_F(StreamingNemotronMultilingualAsrManagerTest, ForcedPrefixSeedsTheDecoderWithTheLanguageTag) {
    testsupport::CapturedLog log("NemotronMultilingualStreaming");
    auto recogniser = loaded();
    recogniser->setLanguage("de");
    recogniser->setForcedPrefix(true);
    EXPECT_EQ(recogniser->lastTokenForTest(), 101);
    recogniser->reset();
    EXPECT_EQ(recogniser->detectedLanguage(), "de");
    EXPECT_EQ(recogniser->lastTokenForTest(), 101);
    EXPECT_EQ(recogniser->hStateForTest()->value(0), 1) << "seeded once from a fresh state";

    // Prompt 3 is "fr" in the dictionary, yet the seed still follows the language set earlier.
    recogniser->setPromptId(3);  // the prompt alone: the prefix still seeds "de"
    recogniser->reset();
    EXPECT_EQ(recogniser->lastTokenForTest(), 101);
    EXPECT_EQ(recogniser->promptId(), 3);

    recogniser->setLanguage("it");
    recogniser->reset();
    EXPECT_EQ(recogniser->lastTokenForTest(), 43);
    EXPECT_EQ(recogniser->detectedLanguage(), std::nullopt);
    recogniser->setForcedPrefix(false);

    const auto messages = log.messages();
    for (const std::string line :
         {"Prompt id set to 4 for language de", "Forced prefix enabled",
          "Forced prefix: seeded decoder with lang-tag token id 101 for de",
          "Forced prefix: no lang-tag token for it; skipping seed", "Forced prefix disabled"}) {
        EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end()) << line;
    }
}

// With only a combined decoderJoint model, enabling the prefix seeds nothing: the last token stays
// blank and no language is detected.
TEST_F(StreamingNemotronMultilingualAsrManagerTest, ForcedPrefixNeedsTheBarePredictionNetwork) {
    RecordingRecogniser recogniser;
    auto models = shared(false);
    models.decoderJoint = platform::ml::MLModel::load(folder / "joint.mlmodelc");
    recogniser.loadFromShared(models);
    recogniser.setLanguage("de");
    recogniser.setForcedPrefix(true);
    EXPECT_EQ(recogniser.lastTokenForTest(), 43);
    EXPECT_EQ(recogniser.detectedLanguage(), std::nullopt);
}

// Two recognisers loaded from one SharedNemotronMultilingualModels get their own state arrays.
// Decoding on one leaves the other's transcript empty.
TEST_F(StreamingNemotronMultilingualAsrManagerTest, AdoptersShareModelsButNoState) {
    const auto models = shared();
    RecordingRecogniser first;
    RecordingRecogniser second;
    first.loadFromShared(models);
    second.loadFromShared(models);
    EXPECT_NE(first.hStateForTest(), second.hStateForTest());
    EXPECT_NE(first.cacheChannelForTest(), second.cacheChannelForTest());
    EXPECT_NE(first.tokenLenForTest(), second.tokenLenForTest());
    EXPECT_EQ(first.tokenLenForTest()->value(0), 1);
    EXPECT_EQ(first.batchedKForTest(), 8);
    first.tokensAtCall[0] = {5};
    first.process(ramp(L));
    EXPECT_EQ(second.getPartialTranscript(), "");
    EXPECT_EQ(first.finish(), "guten");
}

// The first two cases sit one past the signed 32-bit limits, 2^31 and −2^31 − 1. The third uses a
// chunk length far too large for 32 bits. Each load must fail with the config key in its message
// and leave the earlier config untouched.
TEST_F(StreamingNemotronMultilingualAsrManagerTest, ValuesBeyondThirtyTwoBitsAreRefusedBeforeAnythingChanges) {
    struct Case {
        void (*spoil)(NemotronMultilingualStreamingConfig&);
        std::string key;
    };
    const std::vector<Case> cases{
        {[](auto& c) { c.blankIdx = std::int64_t{1} << 31; }, "blank_idx"},
        {[](auto& c) { c.defaultPromptId = -(std::int64_t{1} << 31) - 1; }, "default_prompt_id"},
        {[](auto& c) { c.chunkMelFrames = std::numeric_limits<std::int64_t>::max() / 100; }, "chunk_mel_frames"},
    };
    for (const auto& c : cases) {
        auto recogniser = loaded();
        auto models = shared();
        c.spoil(models.config);
        try {
            recogniser->loadFromShared(models);
            ADD_FAILURE() << c.key;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_NE(error.message().find(c.key), std::string::npos) << error.message();
        }
        EXPECT_EQ(recogniser->config(), config());
    }
}

// The text is trimmed and its first character upper-cased in full, so "ß" becomes "SS". A full
// stop is added, or "。" for languages starting with "zh" or "ja", unless the text already ends in
// ".", "!", "?", "？" or "…". Text that is empty or only white space is returned unchanged.
TEST_F(StreamingNemotronMultilingualAsrManagerTest, TidiesTerminalPunctuation) {
    struct Case {
        std::string text;
        std::optional<std::string> language;
        std::string tidy;
    };
    const std::vector<Case> cases{
        {"hello world", "en", "Hello world."},
        {"你好", "zh", "你好。"},
        {"こんにちは", "ja-JP", "こんにちは。"},
        {"ni hao", "ZH", "Ni hao."},  // the prefix test is case-sensitive
        {"wow!", "en", "Wow!"},
        {"quoi？", "fr", "Quoi？"},
        {"well…", "en", "Well…"},
        {"done.", "en", "Done."},
        {"eh?", std::nullopt, "Eh?"},
        {"  padded text \n", "en", "Padded text."},
        {"   ", "en", "   "},  // white space alone comes back untouched
        {"", "en", ""},
        {"no language", std::nullopt, "No language."},
        {"ßtraße", "de", "SStraße."},  // full upper-casing may lengthen the first character
        {"élan", "fr", "Élan."},
        {"e\u0301lan", "fr", "E\u0301lan."},  // a combining mark stays with its letter
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(c.text, c.language), c.tidy)
            << c.text;
    }
}

// The match ignores case and a region suffix. "English" and "esperanto" also map to latin, while
// "nl", "xen", "e" and the empty code fall to multilingual.
TEST_F(StreamingNemotronMultilingualAsrManagerTest, MapsLanguagesToFamilyFolders) {
    for (const std::string code : {"en", "EN-us", "English", "de-AT", "pt_BR", "esperanto", "fr", "it", "Es"}) {
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::languageDirectory(code), "latin") << code;
    }
    for (const std::string code : {"ja", "zh", "ru", "nl", "", "e", "xen"}) {
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::languageDirectory(code), "multilingual") << code;
    }
}

}  // namespace
