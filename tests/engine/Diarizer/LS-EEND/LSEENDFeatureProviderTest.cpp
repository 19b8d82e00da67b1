/*
 * Tests the LS-EEND feature provider, which buffers audio, turns it into overlapping mel blocks
 * and decoder masks, and hands each block out through one shared input holder. Each test queues
 * audio with enqueueAudio and pulls inputs with emitNextChunk until it returns null. The helpers
 * copy every emitted mel block, mask and warm-up count, because the holder is reused for the next
 * block. takeSnapshot exposes the audio and mel StreamingChunkQueues, so tests can check block
 * geometry, draining, rollback and reset against a fresh provider. A last test drives a bare
 * StreamingChunkQueue to show how its blocks overlap by their context.
 */
#include "engine/Diarizer/LS-EEND/LSEENDError.hpp"
#include "engine/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "tests/support/LSEENDScriptedModel.hpp"
#include "tests/support/SyntheticConversation.hpp"

#include <gtest/gtest.h>

#include <span>

namespace {

using tessaro::LSEENDFeatureProvider;
using tessaro::StreamingChunkQueue;

// One emitted model input, copied out of the shared holder.
struct EmittedInput {
    // The members are copies rather than views, so a later emission that overwrites the holder
    // cannot change an input already collected. The defaulted equality compares all three members,
    // which lets whole input sequences be compared with EXPECT_EQ.
    std::vector<float> mel;
    std::vector<float> mask;
    std::int64_t warmup = 0;
    bool operator==(const EmittedInput&) const = default;
};

// Reads the first count() floats of the backing storage in storage order; strides are not
// consulted.
std::vector<float> valuesOf(const platform::ml::MLMultiArray& array) {
    const auto values = array.storage<float>();
    return {values.begin(), values.begin() + array.count()};
}

// Returns nullopt once the provider has no complete block left; otherwise it copies the mel block,
// the decoder mask and the warm-up frame count.
std::optional<EmittedInput> next(LSEENDFeatureProvider& provider) {
    const tessaro::LSEENDInput* input = provider.emitNextChunk();
    if (!input) return std::nullopt;
    return EmittedInput{valuesOf(*input->melFeatures()), valuesOf(*input->decoderMask()), input->warmupFrames()};
}

// Drains the provider until emitNextChunk reports nothing, so the result is every input the queued
// audio can make at that moment.
std::vector<EmittedInput> everyInput(LSEENDFeatureProvider& provider) {
    std::vector<EmittedInput> inputs;
    while (auto input = next(provider)) inputs.push_back(*input);
    return inputs;
}

std::vector<float> conversation(double seconds) {
    return testsupport::SyntheticConversation({{0, 0.2, 1.1}, {1, 0.9, seconds}}, seconds).samples();
}

class LSEENDFeatureProviderTest : public ::testing::Test {
protected:
    // Built from the small test metadata, whose encoding test shows chunkSize 10, subsampling 4,
    // hopLength 160, nMels 23, contextSize 7 and convDelay 2.
    LSEENDFeatureProvider provider{lseendtest::smallMetadata(), std::nullopt};
};

// Checks the geometry before any audio arrives. Mel figures are divided by 23, the nMels of the
// small metadata, to turn floats into frames. The audio chunk of 6400 equals chunkSize 10 ×
// subsampling 4 × hopLength 160, and the mel chunk of 40 frames equals 10 × 4. Each padded block
// is its chunk plus its context: 6400 + 352 = 6752 and 40 + 7 + 4 = 51.
TEST_F(LSEENDFeatureProviderTest, ExampleGeometry) {
    const auto snapshot = provider.takeSnapshot();
    const StreamingChunkQueue& audio = snapshot.audioQueue;
    const StreamingChunkQueue& mel = snapshot.melQueue;
    const struct {
        std::int64_t actual;
        std::int64_t expected;
        const char* what;
    } rows[] = {
        {audio.chunkFloats(), 6400, "audio chunk"},
        {audio.leftContextFloats(), 256, "audio left context"},
        {audio.contextFloats(), 352, "audio context"},
        {audio.paddedChunkFloats(), 6752, "audio block"},
        {static_cast<std::int64_t>(audio.buffer().size()), 256, "audio zeros at the start"},
        {mel.chunkFloats() / 23, 40, "mel chunk frames"},
        {mel.leftContextFloats() / 23, 7, "mel left context frames"},
        {mel.contextFloats() / 23 - 7, 4, "mel right context frames"},
        {mel.paddedChunkFloats() / 23, 51, "mel block frames"},
        {static_cast<std::int64_t>(mel.buffer().size()) / 23, 7, "mel zero frames at the start"},
        {provider.flushSampleCount(), 2656, "flush samples"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.what;
    // The floats that prime both queues are all zeros, so the first block's left context is
    // silence.
    EXPECT_TRUE(std::all_of(audio.buffer().begin(), audio.buffer().end(), [](float v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(mel.buffer().begin(), mel.buffer().end(), [](float v) { return v == 0; }));
    // The pattern has 12 entries, two more than the 10-frame mask an input carries. Its two
    // leading zeros are the two that blank the first input's mask.
    EXPECT_EQ(provider.decoderMaskPattern(), (std::vector<float>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

// Probes the threshold one sample either side. At 16 kHz, 12895 samples give no ready block and
// 12896 give exactly one, checked both by readyChunks and by actually emitting.
TEST_F(LSEENDFeatureProviderTest, OneInputNeedsTwelveThousandEightHundredNinetySixSamples) {
    const auto audio = conversation(1.0);
    for (const auto& [samples, inputs] : {std::pair{12895, 0}, std::pair{12896, 1}}) {
        // A new provider per size, so the two probes do not share queued audio.
        LSEENDFeatureProvider fresh(lseendtest::smallMetadata(), std::nullopt);
        fresh.enqueueAudio(std::span(audio).first(samples), 16000.0, true);
        EXPECT_EQ(fresh.readyChunks(), inputs) << samples;
        EXPECT_EQ(everyInput(fresh).size(), static_cast<std::size_t>(inputs)) << samples;
    }
}

// Only the first input blanks frames. Its mask starts with two zeros and its warm-up count is 2,
// while the second input has an all-ones mask and no warm-up.
TEST_F(LSEENDFeatureProviderTest, TheFirstInputBlanksTheDelayedFrames) {
    provider.enqueueAudio(conversation(1.5), std::nullopt, true);
    const auto inputs = everyInput(provider);
    ASSERT_EQ(inputs.size(), 2U);
    EXPECT_EQ(inputs[0].mask, (std::vector<float>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(inputs[0].warmup, 2);
    EXPECT_EQ(inputs[1].mask, std::vector<float>(10, 1.0F));
    EXPECT_EQ(inputs[1].warmup, 0);
}

// For lengths from empty up to several chunks, draining the right context with silence must leave
// the unread audio as context plus a whole number of chunks. It must also add at least
// flushSampleCount (2656) samples beyond the 256 priming zeros and the real audio. For 100
// samples, unread minus 256 must reach at least 2756.
TEST_F(LSEENDFeatureProviderTest, DrainingEndsOnAChunkBoundary) {
    for (const std::int64_t samples : {0, 1, 100, 6400, 9999, 20000}) {
        LSEENDFeatureProvider fresh(lseendtest::smallMetadata(), std::nullopt);
        fresh.enqueueAudio(std::vector<float>(static_cast<std::size_t>(samples), 0.1F), std::nullopt, false);
        fresh.drainRightContextWithSilence(false);
        const auto queue = fresh.takeSnapshot().audioQueue;
        EXPECT_EQ((queue.unreadFloats() - queue.contextFloats()) % queue.chunkFloats(), 0) << samples;
        EXPECT_GE(queue.unreadFloats() - 256, samples + 2656) << samples;
    }
}

// Audio at 48 kHz must go through the same AudioConverter resampling to 16 kHz, and the return
// value must be the converted sample count. The queue then holds exactly those samples after the
// 256 priming zeros.
TEST_F(LSEENDFeatureProviderTest, OtherRatesAreConvertedAndEmptyAudioQueuesNothing) {
    const auto audio48k = std::vector<float>(48000, 0.25F);
    const auto expected = tessaro::AudioConverter(16000.0).resample(audio48k, 48000.0);
    EXPECT_EQ(provider.enqueueAudio(audio48k, 48000.0, false), static_cast<std::int64_t>(expected.size()));
    const auto queue = provider.takeSnapshot().audioQueue;
    EXPECT_EQ(std::vector<float>(queue.buffer().begin() + 256, queue.buffer().end()), expected);

    LSEENDFeatureProvider fresh(lseendtest::smallMetadata(), std::nullopt);
    // Empty input returns 0 and leaves only the priming zeros.
    EXPECT_EQ(fresh.enqueueAudio({}, 48000.0, true), 0);
    EXPECT_EQ(fresh.takeSnapshot().audioQueue.buffer().size(), 256U);
}

// For a second of digital silence, even the first emitted mel block, not just later ones, comes
// out as exact zeros.
TEST_F(LSEENDFeatureProviderTest, IdenticalFramesNormaliseToZeroFromTheFirstOn) {
    provider.enqueueAudio(std::vector<float>(16000, 0.0F), std::nullopt, true);
    const auto input = next(provider);
    ASSERT_TRUE(input);
    EXPECT_TRUE(std::all_of(input->mel.begin(), input->mel.end(), [](float v) { return v == 0; }));
}

// Three seconds queued in one call give six inputs. Feeding the same audio in pieces of 1 or 257
// samples must yield the identical sequence, so the blocks cannot depend on how the audio arrives.
TEST_F(LSEENDFeatureProviderTest, PiecesOfAnySizeGiveTheSameInputs) {
    const auto audio = conversation(3.0);
    provider.enqueueAudio(audio, 16000.0, true);
    const auto whole = everyInput(provider);
    ASSERT_EQ(whole.size(), 6U);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{257}}) {
        LSEENDFeatureProvider pieces(lseendtest::smallMetadata(), std::nullopt);
        std::vector<EmittedInput> inputs;
        for (std::size_t start = 0; start < audio.size(); start += piece) {
            pieces.enqueueAudio(std::span(audio).subspan(start, std::min(piece, audio.size() - start)), 16000.0,
                                true);
            // Drains after every 64th piece, so emission is interleaved with enqueuing instead of
            // left to the end.
            if (start % (piece * 64) == 0) {
                for (auto& input : everyInput(pieces)) inputs.push_back(std::move(input));
            }
        }
        // Collects whatever the tail of the audio completed after the last interleaved drain.
        for (auto& input : everyInput(pieces)) inputs.push_back(std::move(input));
        EXPECT_EQ(inputs, whole) << piece;
    }
}

// The snapshot is taken after the first input is emitted, so it captures queues and state just
// before the second. After more audio, further emissions and a changed encoder state value,
// rollback must bring back both the same second input and the zeroed state.
TEST_F(LSEENDFeatureProviderTest, RollbackReturnsTheSameNextInput) {
    const auto audio = conversation(3.0);
    provider.enqueueAudio(std::span(audio).first(20000), std::nullopt, true);
    next(provider);
    const auto snapshot = provider.takeSnapshot();
    const auto expected = next(provider);
    ASSERT_TRUE(expected);

    provider.enqueueAudio(std::span(audio).subspan(20000), std::nullopt, true);
    everyInput(provider);
    // Writes 7 into the encoder state so the test can see that rollback restores state, not only
    // the queues.
    provider.input().state().encRetKv()->setValue(0, 7.0);
    provider.rollback(snapshot, false);
    EXPECT_EQ(next(provider), expected);
    EXPECT_EQ(provider.input().state().encRetKv()->value(0), 0.0);
}

// After reset, the decoder state must be cleared and the first input must equal the first input of
// a provider that never saw the earlier 1.5 seconds.
TEST_F(LSEENDFeatureProviderTest, ResetStartsLikeANewProvider) {
    const auto audio = conversation(2.0);
    LSEENDFeatureProvider fresh(lseendtest::smallMetadata(), std::nullopt);
    fresh.enqueueAudio(audio, std::nullopt, true);
    const auto expected = next(fresh);

    provider.enqueueAudio(conversation(1.5), std::nullopt, true);
    everyInput(provider);
    provider.input().state().decRetKv()->setValue(3, 2.0);
    provider.reset();
    EXPECT_EQ(provider.input().state().decRetKv()->value(3), 0.0);
    provider.enqueueAudio(audio, std::nullopt, true);
    EXPECT_EQ(next(provider), expected);
}

// With nMels set to 0, the constructor must throw an LSEENDError naming the field. Reaching FAIL
// means construction succeeded.
TEST_F(LSEENDFeatureProviderTest, RefusesBadMetadataBeforeBuildingAnything) {
    auto metadata = lseendtest::smallMetadata();
    metadata.nMels = 0;
    try {
        LSEENDFeatureProvider refused(metadata, std::nullopt);
        FAIL() << "built";
    } catch (const tessaro::LSEENDError& error) {
        EXPECT_EQ(error.message(), "Invalid LS-EEND metadata: nMels must be at least 1");
    }
}

// The outputs show blocks of three floats with one float of context on either side, primed by a
// single zero. After 1 to 7 are appended the buffer is 0, 1 … 7, so two blocks are ready. The
// first is floats 0 to 4, and the next starts three floats on, at 3, so consecutive blocks share
// two floats. Afterwards 6 and 7 stay unread for the next block's left context.
TEST(StreamingChunkQueueTest, BlocksOverlapByTheirContext) {
    StreamingChunkQueue queue(3, 1, 1, 1);
    // The priming zero alone makes the queue non-empty.
    EXPECT_FALSE(queue.isEmpty());
    queue.append(std::vector<float>{1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(queue.readyChunks(), 2);
    const auto first = queue.popNextChunk();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::vector<float>(first->begin(), first->end()), (std::vector<float>{0, 1, 2, 3, 4}));
    // Only one ready block remains, so popAllChunks returns exactly the block starting at float 3.
    const auto rest = queue.popAllChunks();
    ASSERT_TRUE(rest);
    EXPECT_EQ(std::vector<float>(rest->begin(), rest->end()), (std::vector<float>{3, 4, 5, 6, 7}));
    EXPECT_FALSE(queue.popNextChunk());
    EXPECT_EQ(queue.unreadFloats(), 2);
    // reset returns the queue to a single priming zero with the read position at the start.
    queue.reset();
    EXPECT_EQ(queue.buffer(), std::vector<float>{0});
    EXPECT_EQ(queue.head(), 0);
}

}  // namespace
