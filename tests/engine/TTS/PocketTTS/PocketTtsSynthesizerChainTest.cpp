/*
 * Runs one English chunk through each stage of the synthesizer in the order a caller must use
 * them: chunking, normalization, tokenization, embedding and KV-cache prefill, then, per frame, a
 * flow-LM step, a flow decode and a Mimi decode, with each latent fed back as the next step's
 * sequence. The expected audio is rebuilt separately from the list of first values that end up in
 * the cache. It is then compared bit for bit, so a change to stage order, position counting or
 * arithmetic anywhere in the chain makes this test fail.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

#include "engine/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/engine/TTS/PocketTTS/PocketTtsStepFixture.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"
#include "tests/support/PocketTtsScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace tessaro {
namespace {

using Synth = PocketTtsSynthesizer;
using namespace testsupport::pocket_tts;

// The first value of each of `count` rows of 1024 is first + row; the rest are 0.
std::vector<float> rows(std::size_t count, float first) {
    // Value-initialized, so every value except the first of each row is 0; rows(3, 100) gives 3072
    // floats with 100, 101 and 102 at offsets 0, 1024 and 2048.
    std::vector<float> values(count * 1024);
    for (std::size_t index = 0; index < count; ++index) values[index * 1024] = first + static_cast<float>(index);
    return values;
}

// One English chunk by hand, from text to audio, against what the scripted
// models must make of it: each conditioning row's first value lands at its
// position, each step reports its position and the sum of the written values,
// the flow decoder adds no noise at temperature 0, and the Mimi decoder tiles
// the latent and adds its frame counter.
TEST(PocketTtsSynthesizerChainTest, OneChunkThroughThreeFrames) {
    testsupport::TemporaryFolder folder;
    const auto condStep = loadScripted(folder.path(), conditionerFunction({.id = "chain_cond_step"}));
    const auto flowLm = loadScripted(folder.path(), flowLmStepFunction({.id = "chain_flowlm", .logits = {-5, -4, -3}}));
    const auto flowDecoder = loadScripted(folder.path(), flowDecoderFunction({.id = "chain_flow_decoder"}));
    const auto mimiDecoder = loadScripted(folder.path(), mimiDecoderFunction({.id = "chain_mimi"}));
    const auto& tokenizer = pocket_tts_steps::characterTokenizer();
    // The expected values below assume token id n embeds to a row whose first value is n, which
    // rows(100, 0) gives for ids under 100; rows(1, -1) is the bos-before-voice row, so -1 is the
    // first value written to the cache.
    const PocketTtsConstantsBundle constants{ramp(32, 0.5F), rows(100, 0), tokenizer, rows(1, -1)};
    // Three prompt frames whose rows start with 100, 101 and 102, and no snapshot, so prefill must
    // write them right after the bos row.
    const PocketTtsVoiceData voice{rows(3, 100), 3, std::nullopt};

    const int position = Synth::voiceCachePosition(voice);
    const int limit = Synth::effectiveMaxTokensPerChunk(PocketTtsConstants::maxTokensPerChunk, position);
    const auto chunks = Synth::chunkTextWithMetadata("hello world", tokenizer, limit, std::min(limit, 50), position,
                                                     PocketTtsLanguage::english);
    ASSERT_EQ(chunks, (std::vector<Synth::TextChunk>{{"hello world", false}}));
    const auto normalized = Synth::normalizeText(chunks[0].text, false, PocketTtsLanguage::english);
    EXPECT_EQ(normalized.framesAfterEos, 3);
    const auto ids = tokenizer.encode(normalized.text);
    const auto embeddings = Synth::embedTokens(ids, constants);
    // No batched prefill keys are given, so the conditioner runs once per row: bos, the three
    // voice rows, then each token, leaving the cache at 4 plus the token count.
    auto state = Synth::prefillKVCache(voice, embeddings, constants.bosBeforeVoice, *condStep,
                                       pocket_tts_steps::layerKeys(2, false, false), *condStep, std::nullopt, false);
    auto mimi = Synth::loadMimiInitialState(folder / "pack", pocket_tts_steps::mimiKeys());
    SeededRNG rng(5);
    const auto bos = Synth::createBosEmbedding(constants.bosEmbedding);
    // The first step is fed the NaN sequence; its first value is written to the cache like any
    // other but is left out of the sums below.
    auto sequence = Synth::createNaNSequence();
    std::vector<float> audio;
    std::vector<float> logits;
    // Each frame's latent becomes the next frame's sequence, so the frames must run in order and
    // share one cache state, Mimi state and generator.
    for (int frame = 0; frame < 3; ++frame) {
        const auto step =
            Synth::runFlowLMStep(sequence, bos, state, *flowLm, pocket_tts_steps::layerKeys(2, false, true));
        const auto latent = Synth::flowDecode(*step.transformerOut, 0, *flowDecoder, rng);
        const auto samples = Synth::runMimiDecoder(latent, mimi, *mimiDecoder, pocket_tts_steps::mimiKeys());
        audio.insert(audio.end(), samples.begin(), samples.end());
        logits.push_back(step.eosLogit);
        sequence = Synth::createSequenceFromLatent(latent);
    }

    std::vector<float> written{-1, 100, 101, 102};
    for (const int id : ids) written.push_back(static_cast<float>(id));
    // The position the first flow-LM step writes at; frame f writes at start + f.
    const auto start = static_cast<float>(written.size());
    written.push_back(std::nanf(""));
    std::vector<float> expected;
    for (int frame = 0; frame < 3; ++frame) {
        // The sum covers every non-NaN first value written so far, including the current frame's;
        // it is summed in double and then cast.
        double sum = 0;
        for (const float value : written) {
            if (!std::isnan(value)) sum += value;
        }
        std::vector<float> latent(32);
        // At temperature 0 the latent is the first 32 values of the step output: the position,
        // then the sum twice, then zeros.
        latent[0] = start + static_cast<float>(frame);
        latent[1] = latent[2] = static_cast<float>(sum);
        // Each frame gives 1920 samples, the 32-value latent tiled 60 times and each raised by the
        // frame index.
        for (int index = 0; index < 1920; ++index) expected.push_back(latent[index % 32] + static_cast<float>(frame));
        written.push_back(latent[0]);
    }
    ASSERT_EQ(audio.size(), 3U * 1920U);
    for (std::size_t index = 0; index < audio.size(); ++index) {
        // Compared as bit patterns, so even a sign of zero or a last-bit rounding difference
        // fails, reporting the index.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(audio[index]), std::bit_cast<std::uint32_t>(expected[index])) << index;
    }
    EXPECT_EQ(logits, (std::vector<float>{-5, -4, -3}));
    // Prefill left the cache at start, and each of the three steps took one more position.
    EXPECT_EQ(Synth::kvCachePosition(state), static_cast<int>(start) + 3);
}

}  // namespace
}  // namespace tessaro
