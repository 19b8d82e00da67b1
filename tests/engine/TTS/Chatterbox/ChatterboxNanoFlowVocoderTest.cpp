/*
 * Drives full syntheses through the scripted Nano models and checks, value by value, what the
 * synthesizer passes to the flow and vocoder stages and what audio it returns. The scripted flow
 * adds each frame's speech token to its noise, and the scripted vocoder returns a sine. One seeded
 * generator is shared by all stages in a fixed order: token draws, then flow noise band by band,
 * then eight harmonic phases, then vocoder noise. That order lets the tests replay it from
 * afterDraws. The output always starts with 480 silent samples, followed by a 480-sample fade-in.
 */
#include "tests/engine/TTS/Chatterbox/ChatterboxNanoSynthesizerFixture.hpp"

#include "engine/Shared/AudioWAV.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PcmBuffer.hpp"

#include <bit>
#include <cmath>
#include <fstream>

namespace tessaro {
namespace {

using namespace chatterbox_nano_test;

// The Nano flow and vocoder stages as a synthesis drives them.
class ChatterboxNanoFlowVocoderTest : public ChatterboxNanoSynthesizerFixture {};

// Built from a fixed bit pattern, so the expected fade is computed from the same exact float on
// every compiler.
const float pi1 = std::bit_cast<float>(0x40490FDAU);

// Options that change only the scripted vocoder's output length, used with variant.
cb::ModelOptions audioOf(std::int64_t length) {
    cb::ModelOptions options;
    options.audioLength = length;
    return options;
}

// Fade-in gain for output sample i after the silent lead: i = 0 gives (cos π + 1) / 2 = 0, and i =
// 479 gives (cos 0 + 1) / 2 = 1.
float ramp(std::int64_t i) { return (std::cos(static_cast<float>(i) * pi1 / -479.0F + pi1) + 1.0F) * 0.5F; }

// 47 scripted tokens plus the three appended ones make t = 50, so the flow sees 150 prompt + 50
// speech = 200 tokens.
TEST_F(ChatterboxNanoFlowVocoderTest, APromptOf150AndFiftyTokensValueByValue) {
    std::vector<int> tokens;
    for (int i = 0; i < 47; ++i) tokens.push_back(100 + i);
    Scripted::script(0, {tokens});
    const std::int64_t p = 150;
    const std::int64_t t = 50;
    const auto result = run(withPromptTokens(p), "ab", greedy);

    const auto flow = Scripted::flowCalls().at(0);
    EXPECT_EQ(flow.tokenLen, 200);
    EXPECT_EQ(flow.promptLen, 150);
    // Tokens are zero-padded to the standard 500-token bucket, and the three appended tokens are
    // 4299.
    ASSERT_EQ(flow.tokens.size(), 500U);
    for (std::int64_t i = 0; i < 500; ++i) {
        std::int32_t expected = 0;
        if (i < p) expected = cb::promptToken(i);
        else if (i < p + 47) expected = tokens[static_cast<std::size_t>(i - p)];
        else if (i < p + t) expected = 4299;
        ASSERT_EQ(flow.tokens[static_cast<std::size_t>(i)], expected) << i;
    }
    // 1000 frames × 80 bands: the voice's 2 × 150 frames fill the first 24,000 values, and the
    // rest are zero.
    for (std::int64_t i = 0; i < 80'000; ++i) {
        ASSERT_EQ(flow.promptFeat[static_cast<std::size_t>(i)], i < 2 * p * 80 ? cb::promptFeatValue(i) : 0.0F) << i;
    }
    for (std::int64_t i = 0; i < 192; ++i) EXPECT_EQ(flow.embedding[static_cast<std::size_t>(i)], cb::embeddingValue(i));

    // Sampler draws (47 tokens and the end), then flow noise, phases, vocoder noise.
    auto rng = afterDraws(48);
    // Noise is laid out band-major and drawn band by band, only for the 2 × 200 = 400 live frames.
    for (std::int64_t band = 0; band < 80; ++band) {
        for (std::int64_t frame = 0; frame < 1000; ++frame) {
            const float expected = frame < 400 ? rng.gaussian() : 0.0F;
            ASSERT_EQ(flow.z[static_cast<std::size_t>(band * 1000 + frame)], expected) << band << " " << frame;
        }
    }
    const auto vocoder = Scripted::vocoderCalls().at(0);
    // The first harmonic's phase is fixed at 0. Each of the other eight maps a uniform draw in [0,
    // 1) onto ±3.1415925.
    EXPECT_EQ(vocoder.phases[0], 0.0F);
    for (std::size_t h = 1; h < 9; ++h) {
        const auto u = static_cast<float>(rng.uniform());
        EXPECT_EQ(vocoder.phases[h], (u + u) * 3.1415925F - 3.1415925F);
    }
    // Nine noise channels, each the standard vocoder noise length, drawn right after the phases.
    ASSERT_EQ(vocoder.noise.size(), 9U * 480'000U);
    for (std::size_t i = 0; i < vocoder.noise.size(); ++i) ASSERT_EQ(vocoder.noise[i], rng.gaussian()) << i;
    // The mel drops the 2 × 150 prompt frames. Its frame k is flow frame 300 + k, which the
    // scripted flow built from token (300 + k) / 2, and only 2 × 50 = 100 frames are live.
    for (std::int64_t band = 0; band < 80; ++band) {
        for (std::int64_t k = 0; k < 1000; ++k) {
            const auto source = static_cast<std::size_t>(band * 1000 + 300 + k);
            const float expected = k < 100 ? flow.z[source] + static_cast<float>(flow.tokens[(300 + k) / 2]) : 0.0F;
            ASSERT_EQ(vocoder.mel[static_cast<std::size_t>(band * 1000 + k)], expected) << band << " " << k;
        }
    }

    // 100 frames × 480 = 48,000 samples: silence, then the fade over the next 480, then the sine
    // as returned.
    ASSERT_EQ(result.samples.size(), 48'000U);
    for (std::int64_t i = 0; i < 480; ++i) ASSERT_EQ(result.samples[static_cast<std::size_t>(i)], 0.0F) << i;
    for (std::int64_t i = 0; i < 480; ++i) {
        ASSERT_EQ(result.samples[static_cast<std::size_t>(480 + i)], cb::sineSample(480 + i) * ramp(i)) << i;
    }
    for (std::int64_t i = 960; i < 48'000; ++i) ASSERT_EQ(result.samples[static_cast<std::size_t>(i)], cb::sineSample(i));
}

// A 600-sample vocoder output keeps its length: 480 silent samples, then only the first 120 steps
// of the fade. At 480 samples nothing is left after the silence.
TEST_F(ChatterboxNanoFlowVocoderTest, AShortVocoderOutputIsKeptAndAVeryShortOneSilenced) {
    Scripted::script(0, {{7}});
    const auto shortOne = run(variant(audioOf(600)), "a", greedy);
    ASSERT_EQ(shortOne.samples.size(), 600U);
    for (std::int64_t i = 0; i < 480; ++i) EXPECT_EQ(shortOne.samples[static_cast<std::size_t>(i)], 0.0F);
    for (std::int64_t i = 480; i < 600; ++i) {
        EXPECT_EQ(shortOne.samples[static_cast<std::size_t>(i)], cb::sineSample(i) * ramp(i - 480)) << i;
    }
    // Clears the script and the call logs so the second run starts from model 0 again.
    Scripted::reset();
    Scripted::script(0, {{7}});
    const auto tiny = run(variant(audioOf(480)), "a", greedy);
    EXPECT_EQ(tiny.samples, std::vector<float>(480, 0.0F));
}

// 20 kept tokens plus the three appended give 23 × 960 = 22,080 samples. A WAV round trip through
// the platform reader must keep mono, 24 kHz and that length.
TEST_F(ChatterboxNanoFlowVocoderTest, KKeptTokensGiveAWavOfTheSineAtFullLoudness) {
    std::vector<int> tokens;
    for (int i = 0; i < 20; ++i) tokens.push_back(100 + i);
    Scripted::script(0, {tokens});
    const auto result = run("ab cd ef", greedy);
    const std::int64_t k = 20;
    EXPECT_EQ(result.speechTokenCount, k + 3);
    ASSERT_EQ(static_cast<std::int64_t>(result.samples.size()), k * 960 + 2880);
    testsupport::TemporaryFolder folder;
    const auto wav = AudioWAV::data(result.samples, 24000, false);
    std::ofstream(folder / "out.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    const auto file = platform::audio::AudioFile::open(folder / "out.wav");
    const auto format = file->processingFormat();
    EXPECT_EQ(format.channelCount, 1U);
    EXPECT_EQ(format.sampleRate, 24000.0);
    ASSERT_EQ(file->length(), k * 960 + 2880);
    auto buffer = platform::audio::PcmBuffer::create(format, static_cast<std::uint32_t>(file->length()));
    file->read(*buffer, static_cast<std::uint32_t>(file->length()));
    const auto samples = buffer->takeChannel0();
    double sum = 0;
    // Skips the first 960 samples (silence and fade), so the level is measured on the steady sine
    // alone.
    for (std::size_t i = 960; i < samples.size(); ++i) sum += static_cast<double>(samples[i]) * samples[i];
    const double rms = std::sqrt(sum / static_cast<double>(samples.size() - 960));
    // Within 0.05 dB of the RMS of a sine with amplitude 0.5.
    EXPECT_NEAR(20 * std::log10(rms / (0.5 / std::sqrt(2.0))), 0.0, 0.05);
}

}  // namespace
}  // namespace tessaro
