/*
 * Checks what follows token generation: the flow model's inputs, the vocoder's phases, noise and
 * mel window, and the samples that come back. The flow inputs are the prompt tokens followed by
 * the speech tokens, the prompt features, the speaker embedding and Gaussian noise. One generator
 * is used in a fixed order: token draws, flow noise, vocoder phases, then vocoder noise, which the
 * tests replay from afterDraws. Further tests cover a single token, a shorter vocoder output, a
 * full flow window, half-precision outputs and a WAV round trip.
 */
#include "tests/engine/TTS/Chatterbox/ChatterboxSynthesizerFixture.hpp"

#include "engine/Shared/AudioWAV.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PcmBuffer.hpp"

#include <bit>
#include <cmath>
#include <fstream>

namespace tessaro {
namespace {

using namespace chatterbox_test;

// Speech tokens to mel frames to audio.
class ChatterboxSynthesizerVocoderTest : public ChatterboxSynthesizerFixture {};

// Gain for the 480 samples after the leading silence, for i from 0 to 479. The tests compare it
// with exact float equality, so every step is computed in float.
float ramp(std::int64_t i) {
    const float pi1 = std::bit_cast<float>(0x40490FDAU);
    return (std::cos(static_cast<float>(i) * pi1 / -479.0F + pi1) + 1.0F) * 0.5F;
}

TEST_F(ChatterboxSynthesizerVocoderTest, FlowAndVocoderInputsComeFromOneGeneratorInOrder) {
    const std::vector<int> tokens{5, 9, 11, 20, 30};
    Scripted::script(0, {{tokens}});
    const auto result = run("ab");
    // 40 prompt tokens and 5 speech tokens make 45 flow tokens. Each token covers two frames, and
    // each frame is 480 samples.
    const std::int64_t p = 40;
    const std::int64_t t = 5;
    const std::int64_t b = p + t;

    const auto flow = Scripted::flowCalls().at(0);
    EXPECT_EQ(flow.tokenLen, b);
    EXPECT_EQ(flow.promptLen, p);
    for (std::int64_t i = 0; i < 500; ++i) {
        const std::int32_t expected = i < p ? cb::promptToken(i) : i < b ? tokens[static_cast<std::size_t>(i - p)] : 0;
        ASSERT_EQ(flow.tokens[static_cast<std::size_t>(i)], expected) << i;
    }
    // Prompt features fill 2p frames of 80 values, 6400 of the 80000; the rest stays zero.
    for (std::int64_t i = 0; i < 80000; ++i) {
        ASSERT_EQ(flow.promptFeat[static_cast<std::size_t>(i)], i < 2 * p * 80 ? cb::promptFeatValue(i) : 0.0F) << i;
    }
    for (std::int64_t i = 0; i < 192; ++i) EXPECT_EQ(flow.embedding[static_cast<std::size_t>(i)], cb::embeddingValue(i));

    auto rng = afterDraws(t + 1);  // the end of speech was drawn too
    // Noise is drawn band by band across frames, and only the 2b = 90 frames in use get draws. The
    // rest of each 1000-frame band is zero.
    for (std::int64_t band = 0; band < 80; ++band) {
        for (std::int64_t frame = 0; frame < 1000; ++frame) {
            const float expected = frame < 2 * b ? rng.gaussian() : 0.0F;
            ASSERT_EQ(flow.z[static_cast<std::size_t>(band * 1000 + frame)], expected) << band << " " << frame;
        }
    }
    const auto vocoder = Scripted::vocoderCalls().at(0);
    EXPECT_EQ(vocoder.phases[0], 0.0F);
    const float pi1 = std::bit_cast<float>(0x40490FDAU);
    // Phase 0 stays 0, and phases 1 to 8 each take one uniform draw scaled by 2·pi1 and shifted by
    // -pi1. These draws come before any vocoder noise.
    for (std::size_t h = 1; h < 9; ++h) {
        const auto u = static_cast<float>(rng.uniform());
        EXPECT_EQ(vocoder.phases[h], 2.0F * pi1 * u - pi1);
    }
    for (std::size_t i = 0; i < vocoder.noise.size(); ++i) ASSERT_EQ(vocoder.noise[i], rng.gaussian()) << i;
    for (std::int64_t band = 0; band < 80; ++band) {
        for (std::int64_t k = 0; k < 1000; ++k) {
            // The mel skips the 2p prompt frames, so mel frame k is flow frame 80 + k. The
            // expected flow output there is z plus the token at frame / 2. Only 2t = 10 frames are
            // kept; the rest are zero.
            const auto source = static_cast<std::size_t>(band * 1000 + 2 * p + k);
            const float expected = k < 2 * t ? flow.z[source] + static_cast<float>(flow.tokens[source % 1000 / 2]) : 0.0F;
            ASSERT_EQ(vocoder.mel[static_cast<std::size_t>(band * 1000 + k)], expected) << band << " " << k;
        }
    }

    // Ten frames of 480 give 4800 samples: 480 silent, 480 faded in by ramp, and the rest left as
    // the sine.
    ASSERT_EQ(result.samples.size(), static_cast<std::size_t>(2 * t * 480));
    for (std::int64_t i = 0; i < 480; ++i) ASSERT_EQ(result.samples[static_cast<std::size_t>(i)], 0.0F) << i;
    for (std::int64_t i = 0; i < 480; ++i) {
        ASSERT_EQ(result.samples[static_cast<std::size_t>(480 + i)], cb::sineSample(480 + i) * ramp(i)) << i;
    }
    for (std::int64_t i = 960; i < 2 * t * 480; ++i) ASSERT_EQ(result.samples[static_cast<std::size_t>(i)], cb::sineSample(i));
}

// One token gives two mel frames and 960 samples: a silent first 480, then a faded second 480
// ending at ramp(479).
TEST_F(ChatterboxSynthesizerVocoderTest, OneTokenGivesTwoFramesAndNineHundredSixtySamples) {
    Scripted::script(0, {{7}});
    const auto result = run("a");
    const auto mel = Scripted::vocoderCalls().at(0).mel;
    for (std::int64_t band = 0; band < 80; ++band) {
        for (std::int64_t k = 2; k < 1000; ++k) ASSERT_EQ(mel[static_cast<std::size_t>(band * 1000 + k)], 0.0F);
    }
    ASSERT_EQ(result.samples.size(), 960U);
    EXPECT_EQ(result.samples[480], 0.0F);
    EXPECT_EQ(result.samples[959], cb::sineSample(959) * ramp(479));
}

TEST_F(ChatterboxSynthesizerVocoderTest, AShorterVocoderOutputIsKept) {
    // Key 3's vocoder returns 600 samples, fewer than the 2880 that three tokens would give. The
    // result keeps those 600, and sample 599 is faded by ramp(119), since 599 - 480 = 119.
    Scripted::script(3, {{5, 9, 11}});
    cb::ModelOptions options;
    options.key = 3;
    options.audioLength = 600;
    const auto result = run(variant(options), "a");
    ASSERT_EQ(result.samples.size(), 600U);
    EXPECT_EQ(result.samples[479], 0.0F);
    EXPECT_EQ(result.samples[599], cb::sineSample(599) * ramp(119));
}

TEST_F(ChatterboxSynthesizerVocoderTest, AFullFlowWindowVoicesFramesThreeHundredToNineNinetyNine) {
    static testsupport::TemporaryFolder folder;
    // A 150-token prompt plus 350 speech tokens fills the 500-token window. The 300 prompt frames
    // are skipped, so flow frames 300 to 999 become mel frames 0 to 699, giving 700 × 480 = 336000
    // samples.
    const auto models = loadModels(folder.path(), {}, 150);
    std::vector<int> tokens(350);
    for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i] = static_cast<int>(i % 2 == 0 ? 100 + i : 7);
    Scripted::script(0, {tokens, false, 0.0F});
    const auto result = run(models, "a", greedy);
    const auto flow = Scripted::flowCalls().at(0);
    EXPECT_EQ(flow.tokenLen, 500);
    EXPECT_EQ(flow.promptLen, 150);
    const auto mel = Scripted::vocoderCalls().at(0).mel;
    for (std::int64_t band : {0, 79}) {
        for (std::int64_t k = 0; k < 700; ++k) {
            const auto source = static_cast<std::size_t>(band * 1000 + 300 + k);
            ASSERT_EQ(mel[static_cast<std::size_t>(band * 1000 + k)],
                      flow.z[source] + static_cast<float>(flow.tokens[(300 + k) / 2]));
        }
        for (std::int64_t k = 700; k < 1000; ++k) ASSERT_EQ(mel[static_cast<std::size_t>(band * 1000 + k)], 0.0F);
    }
    EXPECT_EQ(result.samples.size(), 336000U);
}

// Half-precision outputs must pick the same five tokens and give 5 × 2 × 480 samples.
TEST_F(ChatterboxSynthesizerVocoderTest, HalfPrecisionOutputsGiveTheSameTokens) {
    Scripted::script(4, {{5, 9, 11, 20, 30}});
    cb::ModelOptions options;
    options.key = 4;
    options.outputType = "float16";
    const auto result = run(variant(options), "ab");
    EXPECT_EQ(flowSpeech(), (std::vector<std::int32_t>{5, 9, 11, 20, 30}));
    EXPECT_EQ(result.samples.size(), 4800U);
}

TEST_F(ChatterboxSynthesizerVocoderTest, TheWavReadBackIsTheSine) {
    std::vector<int> tokens;
    for (int i = 0; i < 20; ++i) tokens.push_back(100 + i);
    Scripted::script(0, {tokens});
    const auto result = run("ab cd ef", greedy);
    ASSERT_GT(result.samples.size(), 960U);
    testsupport::TemporaryFolder folder;
    const auto wav = AudioWAV::data(result.samples, 24000, false);
    std::ofstream(folder / "out.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    const auto file = platform::audio::AudioFile::open(folder / "out.wav");
    const auto format = file->processingFormat();
    EXPECT_EQ(format.channelCount, 1U);
    EXPECT_EQ(format.sampleRate, 24000.0);
    // The file is read back mono at 24000 Hz and may hold no more than two 480-sample frames per
    // speech token.
    EXPECT_LE(file->length(), static_cast<std::int64_t>(result.speechTokenCount * 2 * 480));
    auto buffer = platform::audio::PcmBuffer::create(format, static_cast<std::uint32_t>(file->length()));
    file->read(*buffer, static_cast<std::uint32_t>(file->length()));
    const auto samples = buffer->takeChannel0();
    // RMS is taken past the first 960 samples, which cover the silence and the fade. It must lie
    // within 0.05 dB of 0.5 / √2, the RMS of a sine with peak 0.5.
    double sum = 0;
    for (std::size_t i = 960; i < samples.size(); ++i) sum += static_cast<double>(samples[i]) * samples[i];
    const double rms = std::sqrt(sum / static_cast<double>(samples.size() - 960));
    EXPECT_NEAR(20 * std::log10(rms / (0.5 / std::sqrt(2.0))), 0.0, 0.05);
}

}  // namespace
}  // namespace tessaro
