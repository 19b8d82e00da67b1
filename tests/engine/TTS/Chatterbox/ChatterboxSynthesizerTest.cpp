#include "engine/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

#include "engine/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "engine/TTS/Chatterbox/ChatterboxModels.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "engine/Shared/AudioWAV.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PcmBuffer.hpp"
#include "tests/support/ChatterboxScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace cb = testsupport::chatterbox;
using Scripted = cb::ChatterboxScriptedModels;
using Ids = std::vector<std::int64_t>;

constexpr std::uint64_t seed = 42;
constexpr std::int64_t hidden = 1024;

// Standard sampling values, and ones that always take the best logit.
struct Sampling {
    float cfgWeight = 0.5F;
    float temperature = 0.8F;
    float repetitionPenalty = 2.0F;
    float minP = 0.05F;
    float topP = 1.0F;
};
const Sampling greedy{0.5F, 0.0F, 1.0F, 0.0F, 1.0F};

// A model set loaded from a folder of scripted bundles and test files.
std::shared_ptr<const ChatterboxModels> loadModels(const fs::path& root, const cb::ModelOptions& options,
                                                   std::int64_t promptTokens) {
    const auto repoDir = root / "chatterbox-multilingual";
    cb::writeModels(repoDir, options);
    cb::writeAuxFiles(repoDir, promptTokens);
    return std::make_shared<const ChatterboxModels>(ChatterboxModels::load(root, {}));
}

// The 40-token voice's set, loaded once for the suite.
const ChatterboxModels& standardModels() {
    static testsupport::TemporaryFolder folder;
    static const auto models = loadModels(folder.path(), {}, 40);
    return *models;
}

// The standard set with the models of other options (same tables, voice and tokenizer).
std::shared_ptr<const ChatterboxModels> variant(const cb::ModelOptions& options) {
    static testsupport::TemporaryFolder folder;
    auto models = std::make_shared<ChatterboxModels>(standardModels());
    const auto dir = folder / std::to_string(options.key) / (options.missing + options.shortOutput + options.outputType +
                                                            std::to_string(options.audioLength));
    cb::writeModels(dir, options);
    models->prefill = platform::ml::MLModel::load(dir / "T3-Prefill-T256-M1024-fp16.mlmodelc");
    models->decode = platform::ml::MLModel::load(dir / "T3-Decode-M1024-fp16-stateful.mlmodelc");
    models->flow = platform::ml::MLModel::load(dir / "Flow-N500-fp16.mlmodelc");
    models->vocoder = platform::ml::MLModel::load(dir / "HiFT-T1000-fp16.mlmodelc");
    return models;
}

class ChatterboxSynthesizerTest : public ::testing::Test {
protected:
    ChatterboxSynthesizerTest() { Scripted::reset(); }
    ~ChatterboxSynthesizerTest() override { Scripted::reset(); }

    static std::shared_ptr<const ChatterboxModels> shared() {
        return std::shared_ptr<const ChatterboxModels>(&standardModels(), [](const ChatterboxModels*) {});
    }

    static ChatterboxSynthesizer::Result run(const std::shared_ptr<const ChatterboxModels>& models,
                                             const std::string& text, const Sampling& s = {},
                                             const std::string& language = "en", std::uint64_t withSeed = seed) {
        return ChatterboxSynthesizer(models).synthesize(text, language, s.cfgWeight, s.temperature,
                                                        s.repetitionPenalty, s.minP, s.topP, withSeed);
    }
    static ChatterboxSynthesizer::Result run(const std::string& text, const Sampling& s = {}) {
        return run(shared(), text, s);
    }

    // The framed text ids the synthesizer builds.
    static Ids textIds(const std::string& text, const std::string& language = "en") {
        Ids ids{255};
        const auto encoded = standardModels().tokenizer->encode(ChatterboxTokenizer::puncNorm(text), language);
        ids.insert(ids.end(), encoded.begin(), encoded.end());
        ids.push_back(0);
        return ids;
    }

    // The speech tokens handed to the flow model.
    static std::vector<std::int32_t> flowSpeech() {
        const auto call = Scripted::flowCalls().at(0);
        return {call.tokens.begin() + call.promptLen, call.tokens.begin() + call.tokenLen};
    }
};

std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

TEST_F(ChatterboxSynthesizerTest, PrefillAndDecodeInputsValueByValue) {
    Scripted::script(0, {{5, 9, 11, 20, 30}});
    const auto ids = textIds("ab");
    const auto n = static_cast<std::int64_t>(ids.size());
    const std::int64_t c = cb::conditioningRows;
    const std::int64_t length = c + n + 2;
    const auto result = run("ab");
    EXPECT_EQ(flowSpeech(), (std::vector<std::int32_t>{5, 9, 11, 20, 30}));
    EXPECT_EQ(result.speechTokenCount, 5);
    EXPECT_EQ(result.drawnTokenCount, 6);

    const auto prefill = Scripted::prefillCalls().at(0);
    EXPECT_EQ(prefill.inputLen, length);
    for (std::int64_t b = 0; b < 2; ++b) {
        for (std::int64_t position = 0; position < 256; ++position) {
            for (std::int64_t k = 0; k < hidden; ++k) {
                float expected = 0;
                if (position < c) {
                    expected = cb::tableValue(4, position, k);
                } else if (position < c + n) {
                    const auto j = position - c;
                    expected = (b == 0 ? cb::tableValue(0, ids[static_cast<std::size_t>(j)], k) : 0.0F) +
                               cb::tableValue(2, j, k);
                } else if (position < c + n + 2) {
                    expected = cb::tableValue(1, 6561, k) + cb::tableValue(3, 0, k);
                }
                ASSERT_EQ(prefill.embeds[static_cast<std::size_t>((b * 256 + position) * hidden + k)], expected)
                    << "row " << b << " position " << position << " value " << k;
            }
        }
    }

    const auto decodes = Scripted::decodeCalls();
    const std::vector<int> drawn{5, 9, 11, 20, 30};
    ASSERT_EQ(decodes.size(), drawn.size());
    for (std::size_t s = 0; s < decodes.size(); ++s) {
        EXPECT_EQ(decodes[s].curLen, length + static_cast<std::int64_t>(s));
        EXPECT_EQ(decodes[s].checksumError, 0);
        for (std::int64_t b = 0; b < 2; ++b) {
            for (std::int64_t k = 0; k < hidden; ++k) {
                ASSERT_EQ(decodes[s].embeds[static_cast<std::size_t>(b * hidden + k)],
                          cb::tableValue(1, drawn[s], k) + cb::tableValue(3, static_cast<std::int64_t>(s) + 1, k))
                    << "step " << s << " row " << b << " value " << k;
            }
        }
    }
}

TEST_F(ChatterboxSynthesizerTest, GuidanceWeighsTheUnconditionalRow) {
    Scripted::script(0, {{5, 9, 11, 20, 30}, false, 0.1F, true});
    Sampling conditionalOnly = greedy;
    conditionalOnly.cfgWeight = 0;
    run("ab", conditionalOnly);
    EXPECT_EQ(flowSpeech(), (std::vector<std::int32_t>{5, 9, 11, 20, 30}));
    Scripted::reset();
    Scripted::script(0, {{5, 9, 11, 20, 30}, false, 0.1F, true});
    run("ab", greedy);
    EXPECT_EQ(flowSpeech(), (std::vector<std::int32_t>{6, 10, 12, 21, 31}));
}

TEST_F(ChatterboxSynthesizerTest, LanguagesAreLowerCasedAndCheckedBeforeAnyModelRuns) {
    Scripted::script(0, {{5, 9, 11, 20, 30}});
    EXPECT_NO_THROW(run(shared(), "ab", {}, "EN"));
    Scripted::reset();
    try {
        run(shared(), "ab", {}, "ZH");
        FAIL() << "zh was accepted";
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.errorCase(), ChatterboxError::Case::unsupportedLanguage);
        EXPECT_EQ(error.payload(), "zh");
    }
    EXPECT_EQ(Scripted::predictionCount(), 0U);
}

TEST_F(ChatterboxSynthesizerTest, UnusableSamplingValuesFailBeforeAnyModelRuns) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Sampling> cases{{nan, 0.8F, 2, 0.05F, 1}, {0.5F, nan, 2, 0.05F, 1}, {0.5F, 0.8F, inf, 0.05F, 1},
                                      {0.5F, 0.8F, 2, -inf, 1}, {0.5F, 0.8F, 2, 0.05F, nan}, {0.5F, 0.8F, 0, 0.05F, 1},
                                      {0.5F, 0.8F, -1, 0.05F, 1}, {0.5F, 0.8F, 2, 1.01F, 1}};
    for (const auto& sampling : cases) {
        EXPECT_THROW(run("ab", sampling), std::invalid_argument);
    }
    EXPECT_EQ(Scripted::predictionCount(), 0U);
}

TEST_F(ChatterboxSynthesizerTest, TheTextMustLeaveRoomForTheStartPositions) {
    // One letter is one id, the tag and the full stop two more.
    std::string fits(216, 'a');
    ASSERT_EQ(textIds(fits).size(), 220U);
    try {
        run(fits + "a");
        FAIL() << "221 ids were accepted";
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.errorCase(), ChatterboxError::Case::textTooLong);
        EXPECT_EQ(error.tokens(), 221);
        EXPECT_EQ(error.max(), 220);
    }
    EXPECT_EQ(Scripted::predictionCount(), 0U);

    // L = 256: the budget is 767 tokens, all kept, and the flow window is checked after the loop.
    Scripted::script(0, {{6561, 5, 9, 7000, 11, 13}, true, 0.0F});
    try {
        run(fits, greedy);
        FAIL() << "767 tokens fitted the flow window";
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.errorCase(), ChatterboxError::Case::generationTooLong);
        EXPECT_EQ(error.tokens(), 511);  // of 767 draws, 6561 and 7000 are fed back, never kept
        EXPECT_EQ(error.max(), 460);
    }
    const auto decodes = Scripted::decodeCalls();
    ASSERT_EQ(decodes.size(), 767U);
    EXPECT_EQ(decodes[0].embeds[0], cb::tableValue(1, 6561, 0) + cb::tableValue(3, 1, 0));
    EXPECT_EQ(decodes[3].embeds[0], cb::tableValue(1, 7000, 0) + cb::tableValue(3, 4, 0));
    EXPECT_EQ(decodes.back().curLen, 256 + 766);
    EXPECT_TRUE(Scripted::flowCalls().empty());
}

TEST_F(ChatterboxSynthesizerTest, EndOfSpeechFirstIsNoSpeech) {
    Scripted::script(0, {{}});
    EXPECT_EQ(failure([] { run("a"); }), "Chatterbox synthesis failed: no speech tokens generated");
    EXPECT_TRUE(Scripted::decodeCalls().empty());
}

TEST_F(ChatterboxSynthesizerTest, ARepeatedTokenForcesTheEndOfSpeech) {
    Scripted::script(0, {{5, 5, 9, 11}});
    const auto result = run("a", greedy);
    EXPECT_EQ(flowSpeech(), (std::vector<std::int32_t>{5, 5}));
    EXPECT_EQ(result.drawnTokenCount, 3);
}

// The generator of a synthesis after `draws` token draws.
SplitMix64 afterDraws(std::int64_t draws) {
    SplitMix64 rng(seed);
    for (std::int64_t i = 0; i < draws; ++i) rng.next();
    return rng;
}

struct SampleCase {
    const char* name;
    std::vector<float> logits;
    Ids generated;
    float temperature;
    float repetitionPenalty;
    float minP;
    float topP;
    std::int64_t expected;
};

std::vector<float> sparse(std::size_t size, const std::map<std::size_t, float>& values) {
    std::vector<float> logits(size, 0.0F);
    for (const auto& [index, value] : values) logits[index] = value;
    return logits;
}

TEST_F(ChatterboxSynthesizerTest, SamplerStepsInOrderWithOneDrawPerCall) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<SampleCase> cases{
        {"the penalty lowers 6561 first", sparse(8194, {{6561, 3}, {100, 2}}), {6561}, 0, 2, 0, 1, 100},
        {"without a penalty 6561 stays best", sparse(8194, {{6561, 3}, {100, 2}}), {6561}, 0, 1, 0, 1, 6561},
        {"a negative logit is multiplied", {-1, -1.5F}, {0}, 0, 2, 0, 1, 1},
        {"a token drawn twice is penalised once", {4, 1.5F}, {0, 0}, 0, 2, 0, 1, 0},
        {"a temperature under 1e-6 is raised to it", {1, 2, 1.5F}, {}, -5, 1, 0, 1, 1},
        {"min-p keeps only the best", {1, 0, 0}, {}, 1, 1, 0.9F, 1, 0},
        {"top-p ties are ordered by index", {1, 0, 1}, {}, 1, 1, 0, 0.4F, 0},
        {"no positive probability draws 0", {nan, nan, nan}, {}, 1, 1, 0, 1, 0},
    };
    for (const auto& testCase : cases) {
        SplitMix64 rng(seed);
        auto logits = testCase.logits;
        EXPECT_EQ(ChatterboxSynthesizer::sample(logits, testCase.generated, testCase.temperature,
                                                testCase.repetitionPenalty, testCase.minP, testCase.topP, rng),
                  testCase.expected)
            << testCase.name;
        EXPECT_EQ(rng.state(), afterDraws(1).state()) << testCase.name;
    }
}

TEST_F(ChatterboxSynthesizerTest, SamplerKeepsTheMinPAndTopPMassAndWalksTheUniformDraw) {
    // Probabilities 1/2, 1/4, 1/8, 1/8.
    std::vector<float> logits{std::log(4.0F), std::log(2.0F), 0, 0};
    SplitMix64 rng(seed);
    ChatterboxSynthesizer::sample(logits, {}, 1, 1, 0.3F, 1, rng);
    EXPECT_NEAR(logits[0], 2.0 / 3, 1e-6);
    EXPECT_NEAR(logits[1], 1.0 / 3, 1e-6);
    EXPECT_EQ(logits[2], 0.0F);
    EXPECT_EQ(logits[3], 0.0F);

    logits = {std::log(4.0F), std::log(2.0F), 0, 0};
    ChatterboxSynthesizer::sample(logits, {}, 1, 1, 0, 0.7F, rng);
    EXPECT_NEAR(logits[0], 2.0 / 3, 1e-6);  // 1/2 + 1/4 reaches 0.7: the crossing index stays
    EXPECT_NEAR(logits[1], 1.0 / 3, 1e-6);
    EXPECT_EQ(logits[2], 0.0F);

    for (std::uint64_t drawSeed = 0; drawSeed < 20; ++drawSeed) {
        SplitMix64 draw(drawSeed);
        SplitMix64 twin(drawSeed);
        std::vector<float> quarters{0, 0, std::log(2.0F)};
        const auto u = static_cast<float>(twin.uniform());
        const std::int64_t expected = u <= 0.25F ? 0 : u <= 0.5F ? 1 : 2;
        EXPECT_EQ(ChatterboxSynthesizer::sample(quarters, {}, 1, 1, 0, 1, draw), expected) << u;
    }
}

float ramp(std::int64_t i) {
    const float pi1 = std::bit_cast<float>(0x40490FDAU);
    return (std::cos(static_cast<float>(i) * pi1 / -479.0F + pi1) + 1.0F) * 0.5F;
}

TEST_F(ChatterboxSynthesizerTest, FlowAndVocoderInputsComeFromOneGeneratorInOrder) {
    const std::vector<int> tokens{5, 9, 11, 20, 30};
    Scripted::script(0, {{tokens}});
    const auto result = run("ab");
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
    for (std::int64_t i = 0; i < 80000; ++i) {
        ASSERT_EQ(flow.promptFeat[static_cast<std::size_t>(i)], i < 2 * p * 80 ? cb::promptFeatValue(i) : 0.0F) << i;
    }
    for (std::int64_t i = 0; i < 192; ++i) EXPECT_EQ(flow.embedding[static_cast<std::size_t>(i)], cb::embeddingValue(i));

    auto rng = afterDraws(t + 1);  // the end of speech was drawn too
    for (std::int64_t band = 0; band < 80; ++band) {
        for (std::int64_t frame = 0; frame < 1000; ++frame) {
            const float expected = frame < 2 * b ? rng.gaussian() : 0.0F;
            ASSERT_EQ(flow.z[static_cast<std::size_t>(band * 1000 + frame)], expected) << band << " " << frame;
        }
    }
    const auto vocoder = Scripted::vocoderCalls().at(0);
    EXPECT_EQ(vocoder.phases[0], 0.0F);
    const float pi1 = std::bit_cast<float>(0x40490FDAU);
    for (std::size_t h = 1; h < 9; ++h) {
        const auto u = static_cast<float>(rng.uniform());
        EXPECT_EQ(vocoder.phases[h], 2.0F * pi1 * u - pi1);
    }
    for (std::size_t i = 0; i < vocoder.noise.size(); ++i) ASSERT_EQ(vocoder.noise[i], rng.gaussian()) << i;
    for (std::int64_t band = 0; band < 80; ++band) {
        for (std::int64_t k = 0; k < 1000; ++k) {
            const auto source = static_cast<std::size_t>(band * 1000 + 2 * p + k);
            const float expected = k < 2 * t ? flow.z[source] + static_cast<float>(flow.tokens[source % 1000 / 2]) : 0.0F;
            ASSERT_EQ(vocoder.mel[static_cast<std::size_t>(band * 1000 + k)], expected) << band << " " << k;
        }
    }

    ASSERT_EQ(result.samples.size(), static_cast<std::size_t>(2 * t * 480));
    for (std::int64_t i = 0; i < 480; ++i) ASSERT_EQ(result.samples[static_cast<std::size_t>(i)], 0.0F) << i;
    for (std::int64_t i = 0; i < 480; ++i) {
        ASSERT_EQ(result.samples[static_cast<std::size_t>(480 + i)], cb::sineSample(480 + i) * ramp(i)) << i;
    }
    for (std::int64_t i = 960; i < 2 * t * 480; ++i) ASSERT_EQ(result.samples[static_cast<std::size_t>(i)], cb::sineSample(i));
}

TEST_F(ChatterboxSynthesizerTest, OneTokenGivesTwoFramesAndNineHundredSixtySamples) {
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

TEST_F(ChatterboxSynthesizerTest, AShorterVocoderOutputIsKept) {
    Scripted::script(3, {{5, 9, 11}});
    cb::ModelOptions options;
    options.key = 3;
    options.audioLength = 600;
    const auto result = run(variant(options), "a");
    ASSERT_EQ(result.samples.size(), 600U);
    EXPECT_EQ(result.samples[479], 0.0F);
    EXPECT_EQ(result.samples[599], cb::sineSample(599) * ramp(119));
}

TEST_F(ChatterboxSynthesizerTest, AFullFlowWindowVoicesFramesThreeHundredToNineNinetyNine) {
    static testsupport::TemporaryFolder folder;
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

TEST_F(ChatterboxSynthesizerTest, EqualInputsGiveEqualTokensAndSamples) {
    Scripted::script(0, {{5, 9, 11, 20, 30}, false, 0.1F, true});
    const Sampling loose{0.5F, 1.0F, 1.2F, 0.0F, 0.9F};
    const auto first = run(shared(), "ab", loose, "en", 7);
    const auto second = run(shared(), "ab", loose, "en", 7);
    EXPECT_EQ(first.samples, second.samples);
    const auto flows = Scripted::flowCalls();
    ASSERT_EQ(flows.size(), 2U);
    EXPECT_EQ(flows[0].tokens, flows[1].tokens);
    EXPECT_EQ(flows[0].z, flows[1].z);
}

TEST_F(ChatterboxSynthesizerTest, HalfPrecisionOutputsGiveTheSameTokens) {
    Scripted::script(4, {{5, 9, 11, 20, 30}});
    cb::ModelOptions options;
    options.key = 4;
    options.outputType = "float16";
    const auto result = run(variant(options), "ab");
    EXPECT_EQ(flowSpeech(), (std::vector<std::int32_t>{5, 9, 11, 20, 30}));
    EXPECT_EQ(result.samples.size(), 4800U);
}

TEST_F(ChatterboxSynthesizerTest, MissingAndShortOutputsAreProcessingFailures) {
    struct Case {
        std::string missing;
        std::string shortOutput;
        std::string message;
    };
    const std::vector<Case> cases{
        {"prefill:logits", "", "prefill outputs missing"},
        {"prefill:align_attn", "", "prefill outputs missing"},
        {"prefill:kv_k", "", "prefill outputs missing"},
        {"prefill:kv_v", "", "prefill outputs missing"},
        {"decode:logits", "", "decode outputs missing"},
        {"decode:align_attn", "", "decode outputs missing"},
        {"flow:mel", "", "flow output missing"},
        {"vocoder:audio", "", "vocoder output missing"},
        {"", "prefill:logits", "output 'logits' of the prefill model holds 100 values, expected at least 16388"},
        {"", "prefill:align_attn", "output 'align_attn' of the prefill model holds 100 values, expected at least 6144"},
        {"", "prefill:kv_k", "cache output kv_k holds 100 values, needs 62914560"},
        {"", "decode:logits", "output 'logits' of the decode model holds 100 values, expected at least 16388"},
        {"", "decode:align_attn", "output 'align_attn' of the decode model holds 100 values, expected at least 3072"},
        {"", "flow:mel", "output 'mel' of the flow model holds 100 values, expected at least 79090"},
    };
    int key = 10;
    for (const auto& testCase : cases) {
        Scripted::script(key, {{5, 9, 11, 20, 30}});
        cb::ModelOptions options;
        options.key = key++;
        options.missing = testCase.missing;
        options.shortOutput = testCase.shortOutput;
        EXPECT_EQ(failure([&] { run(variant(options), "ab"); }), "Chatterbox synthesis failed: " + testCase.message)
            << testCase.missing << testCase.shortOutput;
    }
}

TEST_F(ChatterboxSynthesizerTest, TheWavReadBackIsTheSine) {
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
    EXPECT_LE(file->length(), static_cast<std::int64_t>(result.speechTokenCount * 2 * 480));
    auto buffer = platform::audio::PcmBuffer::create(format, static_cast<std::uint32_t>(file->length()));
    file->read(*buffer, static_cast<std::uint32_t>(file->length()));
    const auto samples = buffer->takeChannel0();
    double sum = 0;
    for (std::size_t i = 960; i < samples.size(); ++i) sum += static_cast<double>(samples[i]) * samples[i];
    const double rms = std::sqrt(sum / static_cast<double>(samples.size() - 960));
    EXPECT_NEAR(20 * std::log10(rms / (0.5 / std::sqrt(2.0))), 0.0, 0.05);
}

}  // namespace
}  // namespace tessaro
