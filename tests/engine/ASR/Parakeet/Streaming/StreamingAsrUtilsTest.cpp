/*
 * Tests the free helpers the streaming managers share. processRemainingAudio flushes leftover
 * samples as one zero-padded chunk, and resetSharedState clears per-stream state. decodeTokens
 * turns ids into text through a Tokenizer, and appendAudio adds a buffer's samples, converting any
 * format other than 16 kHz mono. Each test calls a helper on local containers and checks the
 * result.
 */
#include "engine/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"

#include "engine/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/StreamingTestSupport.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace utils = tessaro::StreamingAsrUtils;
using platform::audio::AudioFormat;

namespace {

TEST(StreamingAsrUtilsTest, ProcessRemainingAudioFlushesOneChunk) {
    struct Case {
        std::size_t buffered;
        bool processed;
        std::size_t realSamples;  // passed before the zero padding
    };
    // Cases: an empty buffer makes no call and returns false. 100 samples become one 2560-sample
    // chunk of 100 ones and 2460 zeros. 3000 samples pass only their first 2560.
    for (const Case& entry : {Case{0, false, 0}, Case{100, true, 100}, Case{2560, true, 2560}, Case{3000, true, 2560}}) {
        std::vector<float> buffer(entry.buffered, 1.0f);
        std::vector<std::vector<float>> chunks;
        const bool processed = utils::processRemainingAudio(
            buffer, 2560, [&](std::span<const float> chunk) { chunks.emplace_back(chunk.begin(), chunk.end()); });
        EXPECT_EQ(processed, entry.processed) << entry.buffered;
        // The buffer is emptied in every case, including 3000, where the last 440 samples never
        // reach the callback.
        EXPECT_TRUE(buffer.empty());
        ASSERT_EQ(chunks.size(), entry.processed ? 1u : 0u);
        if (!entry.processed) continue;
        std::vector<float> expected(2560, 0.0f);
        std::fill_n(expected.begin(), entry.realSamples, 1.0f);
        EXPECT_EQ(chunks[0], expected) << entry.buffered;
    }
}

// When the callback throws, the exception passes through, and the buffer is not cleared.
TEST(StreamingAsrUtilsTest, AFailingChunkKeepsThePaddedBuffer) {
    std::vector<float> buffer(100, 1.0f);
    EXPECT_THROW(utils::processRemainingAudio(buffer, 2560,
                                              [](std::span<const float>) { throw std::runtime_error("model"); }),
                 std::runtime_error);
    // The buffer still holds the padded chunk: 100 real samples, then zeros up to 2560.
    EXPECT_EQ(buffer.size(), 2560u);
    EXPECT_EQ(buffer[99], 1.0f);
    EXPECT_EQ(buffer[100], 0.0f);
}

TEST(StreamingAsrUtilsTest, ResetSharedStateEmptiesAndZeroes) {
    std::vector<float> audio{1, 2};
    std::vector<std::int64_t> tokens{3};
    std::int64_t chunks = 4;
    // Audio and tokens are cleared, and the chunk counter goes back to 0.
    utils::resetSharedState(audio, tokens, chunks);
    EXPECT_TRUE(audio.empty());
    EXPECT_TRUE(tokens.empty());
    EXPECT_EQ(chunks, 0);
}

TEST(StreamingAsrUtilsTest, DecodeTokensIsTheVocabularyText) {
    testsupport::TemporaryFolder folder;
    streamingtest::writeText(folder / "vocab.json", R"({"1": "▁Hel", "2": "lo", "3": "▁world"})");
    const tessaro::Tokenizer tokenizer(folder / "vocab.json");
    // ▁ becomes a space, and the leading space of the first word is dropped.
    EXPECT_EQ(utils::decodeTokens({1, 2, 3}, tokenizer), "Hello world");
    // The unknown id 77 is skipped without an error.
    EXPECT_EQ(utils::decodeTokens({1, 2, 77, 3}, tokenizer), "Hello world");
}

// The 16 kHz mono buffer is appended as is after the existing 9.0. Any other format goes through
// the converter.
TEST(StreamingAsrUtilsTest, AppendAudioConvertsAnythingButTheTargetFormat) {
    const tessaro::AudioConverter converter;
    std::vector<float> appended{9.0f};
    const auto target = streamingtest::bufferOf(AudioFormat::standard(16000), 5,
                                                [](std::uint32_t, std::uint32_t frame) { return 0.1f * frame; });
    utils::appendAudio(*target, converter, appended);
    // Frame f holds 0.1 × f, so the five frames add 0.0 to 0.4 after the 9.0 already present.
    EXPECT_EQ(appended, (std::vector<float>{9.0f, 0.0f, 0.1f, 0.2f, 0.3f, 0.4f}));

    const auto stereo = streamingtest::bufferOf(AudioFormat::standard(48000, 2), 4800, [](std::uint32_t c, std::uint32_t f) {
        return (c == 0 ? 0.25f : -0.25f) * static_cast<float>(std::sin(f * 0.01));
    });
    std::vector<float> converted;
    utils::appendAudio(*stereo, converter, converted);
    // The result is exactly the converter's own resampleBuffer output: 4800 stereo frames at 48
    // kHz become 1600 mono samples at 16 kHz.
    EXPECT_EQ(converted, converter.resampleBuffer(*stereo));
    EXPECT_EQ(converted.size(), 1600u);

    // An unconvertible buffer: the converter's error, nothing appended.
    const auto tiny = streamingtest::bufferOf(AudioFormat::standard(1e-6, 3), 5, [](auto, auto) { return 0.5f; });
    // The converter's exception propagates, and appended keeps its six samples.
    EXPECT_THROW(utils::appendAudio(*tiny, converter, appended), tessaro::AudioConverterError);
    EXPECT_EQ(appended.size(), 6u);
}

}  // namespace
