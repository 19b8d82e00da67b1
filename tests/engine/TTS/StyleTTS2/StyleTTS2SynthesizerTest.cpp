#include "engine/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"

#include "engine/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "tests/engine/TTS/StyleTTS2/StyleTTS2Fixtures.hpp"
#include "tests/support/CapturedLog.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessaro {
namespace {

namespace fixtures = testsupport::styletts2;
using fixtures::errorOf;
using Case = StyleTTS2Error::Case;

constexpr int melFrames = 3;
constexpr float alpha = 0.3F;
constexpr float beta = 0.7F;

std::vector<float> referenceMel(int frames = melFrames) {
    std::vector<float> mel(static_cast<std::size_t>(80 * frames));
    for (std::size_t index = 0; index < mel.size(); ++index) mel[index] = 0.01F * static_cast<float>(index) - 1.0F;
    return mel;
}

std::vector<std::int32_t> idsOf(int count) {
    std::vector<std::int32_t> ids(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) ids[static_cast<std::size_t>(index)] = 1 + (index * 7) % 170;
    return ids;
}

// The scripted chain worked out by hand: the expansions repeat each token's
// column for its duration, the shift repeats the first frame.
std::vector<float> expectedSamples(const std::vector<std::int32_t>& ids, const std::vector<int>& table,
                                   const std::vector<float>& mel, std::uint64_t seed) {
    const auto n = ids.size();
    const auto f = [](double value) { return static_cast<float>(value); };
    std::vector<int> durations(n);
    std::vector<std::size_t> tokenOfFrame;
    for (std::size_t token = 0; token < n; ++token) {
        durations[token] = table[token % table.size()];
        tokenOfFrame.insert(tokenOfFrame.end(), static_cast<std::size_t>(durations[token]), token);
    }
    const std::size_t frames = tokenOfFrame.size();
    std::vector<float> refS(256);
    for (std::size_t i = 0; i < 256; ++i) refS[i] = mel[i % mel.size()];
    const auto sPred = StyleTTS2NoiseSource(seed).nextGaussianArray(256);
    const auto style = StyleTTS2GlueOps::blendStyle(sPred, refS, alpha, beta);
    const auto shifted = [&](std::size_t frame) { return tokenOfFrame[frame == 0 ? 0 : frame - 1]; };
    const auto en = [&](std::size_t channel, std::size_t frame) {
        const auto token = shifted(frame);
        const float dEn = f(2.0 * ids[token] + double(channel));
        return f(double(dEn) + double(style.s128[channel]));
    };
    const auto asr = [&](std::size_t channel, std::size_t frame) {
        return f(ids[shifted(frame)] + 0.25 * double(channel));
    };
    std::vector<float> f0(2 * frames), noise(2 * frames), har(300 * frames);
    for (std::size_t j = 0; j < 2 * frames; ++j) {
        f0[j] = f(double(en(0, j / 2)) + double(style.s128[0]));
        noise[j] = en(1, j / 2);
    }
    for (std::size_t k = 0; k < har.size(); ++k) har[k] = f(double(en(2, k / 300)) + double(en(3, k / 300)));
    const std::size_t width = 2 * frames;
    std::vector<float> xPre(512 * width);
    for (std::size_t c = 0; c < 512; ++c) {
        for (std::size_t j = 0; j < width; ++j) {
            xPre[c * width + j] =
                f(double(asr(c % 4, j / 2)) + double(f0[j]) + double(noise[j]) + double(style.ref128[c % 128]));
        }
    }
    std::vector<float> samples(300 * frames - 50);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        samples[k] = f(double(xPre[(k % 512) * width + k / 150]) + double(har[k]) + double(style.ref128[1]));
    }
    return samples;
}

class StyleTTS2SynthesizerTest : public ::testing::Test {
protected:
    StyleTTS2SynthesizerTest() { fixtures::reset(); }

    // A synthesizer over a store of scripted models written with `options`.
    std::unique_ptr<StyleTTS2Synthesizer> chain(const fixtures::StageOptions& options = {}) {
        auto& folder = folders_.emplace_back(std::make_unique<testsupport::TemporaryFolder>());
        fixtures::writeModels(*folder / "styletts2", options);
        auto store = std::make_shared<StyleTTS2ModelStore>(folder->path(), platform::ml::MLComputeUnits::cpuOnly);
        store->loadIfNeeded();
        return std::make_unique<StyleTTS2Synthesizer>(store);
    }

    std::vector<std::unique_ptr<testsupport::TemporaryFolder>> folders_;
};

TEST_F(StyleTTS2SynthesizerTest, SamplesFollowFromIdsDurationsExpansionAndShift) {
    auto subject = chain();
    const std::vector<std::int32_t> ids{0, 5, 9};
    testsupport::CapturedLog log("StyleTTS2Synthesizer");
    const auto samples = subject->synthesize(ids, referenceMel(), melFrames, alpha, beta, 42);
    EXPECT_EQ(samples, expectedSamples(ids, {2, 1, 3}, referenceMel(), 42));
    EXPECT_EQ(samples.size(), 300u * 6 - 50);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"StyleTTS2 alignment: 3 tokens \u2192 6 frames"});
    EXPECT_EQ(fixtures::lastInputShapes("fused_f0n_har_source").at("en"), (std::vector<std::int64_t>{1, 4, 6}));
    EXPECT_EQ(fixtures::lastInputShapes("decoder_pre").at("asr"), (std::vector<std::int64_t>{1, 4, 6}));
    EXPECT_EQ(fixtures::lastInputShapes("decoder_upsample").at("x_pre"), (std::vector<std::int64_t>{1, 512, 12}));
    EXPECT_EQ(fixtures::stagesRun(),
              (std::vector<std::string>{"text_encoder", "bert", "ref_encoder", "fused_diffusion_sampler",
                                        "duration_predictor", "fused_f0n_har_source", "decoder_pre",
                                        "decoder_upsample"}));
}

TEST_F(StyleTTS2SynthesizerTest, LongerInputsRunTheirBucketAndMatchTheirOwnComputation) {
    auto subject = chain({.durations = "1,2"});
    for (const int count : {20, 57, 58, 200, 256}) {
        const auto ids = idsOf(count);
        EXPECT_EQ(subject->synthesize(ids, referenceMel(), melFrames, alpha, beta, 7),
                  expectedSamples(ids, {1, 2}, referenceMel(), 7))
            << count;
        const std::int64_t padded = count <= 57 ? 57 : count <= 64 ? 64 : 256;
        EXPECT_EQ(fixtures::lastInputShapes("bert").at("tokens"), (std::vector<std::int64_t>{1, padded})) << count;
        EXPECT_EQ(fixtures::lastInputShapes("fused_diffusion_sampler").at("embedding"),
                  (std::vector<std::int64_t>{1, padded, 4}))
            << count;
        EXPECT_EQ(fixtures::lastInputShapes("text_encoder").at("tokens"), (std::vector<std::int64_t>{1, count}));
    }
    fixtures::reset();
    const auto error = errorOf([&] { subject->synthesize(idsOf(257), referenceMel(), melFrames, alpha, beta, 7); });
    EXPECT_EQ(error.errorCase(), Case::noBucketAvailable);
    EXPECT_STREQ(error.what(), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    EXPECT_TRUE(fixtures::stagesRun().empty());
}

TEST_F(StyleTTS2SynthesizerTest, BertSeesTheIdsPaddedWithZerosAndAMask) {
    auto subject = chain();
    const auto ids = idsOf(10);
    subject->synthesize(ids, referenceMel(), melFrames, alpha, beta, 1);
    const auto inputs = fixtures::lastInputs("bert");
    std::vector<double> tokens(57, 0.0);
    std::copy(ids.begin(), ids.end(), tokens.begin());
    std::vector<double> mask(57, 0.0);
    std::fill_n(mask.begin(), 10, 1.0);
    EXPECT_EQ(inputs.at("tokens"), tokens);
    EXPECT_EQ(inputs.at("attention_mask"), mask);
    const auto encoder = fixtures::lastInputs("text_encoder");
    EXPECT_EQ(encoder.at("input_lengths"), std::vector<double>{10});
    EXPECT_EQ(encoder.at("text_mask"), std::vector<double>(10, 0.0));
}

TEST_F(StyleTTS2SynthesizerTest, NoiseIsTheSeedsStreamAndTheSeedIsAudible) {
    auto subject = chain();
    const auto ids = idsOf(5);
    const auto first = subject->synthesize(ids, referenceMel(), melFrames, alpha, beta, 1234);
    const auto inputs = fixtures::lastInputs("fused_diffusion_sampler");
    const auto stream = StyleTTS2NoiseSource(1234).nextGaussianArray(256 + 1024);
    EXPECT_EQ(inputs.at("noise_init"), std::vector<double>(stream.begin(), stream.begin() + 256));
    EXPECT_EQ(inputs.at("noises_aux"), std::vector<double>(stream.begin() + 256, stream.end()));
    const auto bert = fixtures::lastInputs("bert");

    EXPECT_EQ(subject->synthesize(ids, referenceMel(), melFrames, alpha, beta, 1234), first);
    const auto other = subject->synthesize(ids, referenceMel(), melFrames, alpha, beta, 1235);
    EXPECT_NE(other, first);
    EXPECT_EQ(other.size(), first.size());
    EXPECT_EQ(fixtures::lastInputs("bert"), bert);
}

TEST_F(StyleTTS2SynthesizerTest, TheLastFiftySamplesAreDropped) {
    for (const auto& [length, kept] : std::vector<std::pair<int, std::size_t>>{{49, 0}, {50, 0}, {1000, 950}}) {
        auto subject = chain({.waveformSamples = length});
        EXPECT_EQ(subject->synthesize(idsOf(3), referenceMel(), melFrames, alpha, beta, 3).size(), kept) << length;
    }
}

TEST_F(StyleTTS2SynthesizerTest, HalfPrecisionOutputsAreRead) {
    const auto ids = idsOf(4);
    const auto exact = chain()->synthesize(ids, referenceMel(), melFrames, alpha, beta, 9);
    const auto half = chain({.outputType = "float16"})->synthesize(ids, referenceMel(), melFrames, alpha, beta, 9);
    ASSERT_EQ(half.size(), exact.size());
    for (std::size_t index = 0; index < exact.size(); ++index) {
        ASSERT_NEAR(half[index], exact[index], 0.05 + 0.01 * std::fabs(exact[index])) << index;
    }
}

// Faulty models and inputs end the call with the chain's error, never a crash.
TEST_F(StyleTTS2SynthesizerTest, FaultsEndTheCallWithTheirError) {
    struct Row {
        fixtures::StageOptions options;
        std::vector<std::int32_t> ids;
        std::vector<float> mel;
        Case errorCase;
        std::string text;
    };
    const auto ids = idsOf(3);
    const std::vector<Row> rows{
        {{.bertOutputs = 3}, ids, referenceMel(), Case::inferenceFailed,
         "StyleTTS2 bert inference failed: expected 2 outputs, got 3"},
        {{.wideDEn = true}, ids, referenceMel(), Case::invalidTensorShape,
         "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [1, 4, 58]"},
        {{.fails = "decoder_pre"}, ids, referenceMel(), Case::inferenceFailed,
         "StyleTTS2 decoder_pre inference failed: The prediction failed: scripted decoder_pre failure"},
        {{.omit = "t_en"}, ids, referenceMel(), Case::inferenceFailed,
         "StyleTTS2 text_encoder inference failed: no output value"},
        {{.omit = "waveform"}, ids, referenceMel(), Case::inferenceFailed,
         "StyleTTS2 decoder_upsample inference failed: no output value"},
        {{.omit = "duration_logits"}, ids, referenceMel(), Case::inferenceFailed,
         "StyleTTS2 duration_predictor inference failed: missing output value(s)"},
        {{.omit = "N_pred"}, ids, referenceMel(), Case::inferenceFailed,
         "StyleTTS2 fused_f0n_har_source inference failed: missing output value(s)"},
        {{.xPreChannels = 256}, ids, referenceMel(), Case::invalidTensorShape,
         "StyleTTS2 decoder_pre tensor shape mismatch: expected [512, 12], got 3072 values"},
        {{.grows = "t_en"}, ids, referenceMel(), Case::invalidTensorShape,
         "StyleTTS2 text_encoder tensor shape mismatch: expected [C, 3], got 16 values"},
        {{.grows = "bert_dur"}, ids, referenceMel(), Case::invalidTensorShape,
         "StyleTTS2 bert tensor shape mismatch: expected [57, C], got 232 values"},
        {{.grows = "ref_s"}, ids, referenceMel(), Case::invalidTensorShape,
         "StyleTTS2 ref_encoder tensor shape mismatch: expected [256], got 257 values"},
        {{.grows = "s_pred"}, ids, referenceMel(), Case::invalidTensorShape,
         "StyleTTS2 fused_diffusion_sampler tensor shape mismatch: expected [256], got 257 values"},
        {{.grows = "d"}, ids, referenceMel(), Case::invalidTensorShape,
         "StyleTTS2 duration_predictor tensor shape mismatch: expected [3, C], got 16 values"},
        {{.grows = "duration_logits"}, ids, referenceMel(), Case::invalidTensorShape,
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, 3, C], got [1, 4, 40]"},
        {{}, {}, referenceMel(), Case::inferenceFailed, "StyleTTS2 text_encoder inference failed: empty token list"},
        {{}, ids, std::vector<float>(100, 0.0F), Case::invalidTensorShape,
         "StyleTTS2 ref_encoder tensor shape mismatch: expected [80, 3], got 100 values"},
    };
    for (const auto& row : rows) {
        auto subject = chain(row.options);
        const auto error = errorOf([&] { subject->synthesize(row.ids, row.mel, melFrames, alpha, beta, 5); });
        EXPECT_EQ(error.errorCase(), row.errorCase) << row.text;
        EXPECT_EQ(std::string(error.what()), row.text);
    }
}

}  // namespace
}  // namespace tessaro
