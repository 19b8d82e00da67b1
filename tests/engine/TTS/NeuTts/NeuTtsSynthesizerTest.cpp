/*
 * Runs NeuTtsSynthesizer end to end against scripted prefill, decode and codec models written to
 * temporary folders, then checks what those models recorded: the padded prefill ids, each decode
 * call's input id, position and state checksum, and the code counts given to the codec. The
 * fixture builds a fresh model set with speaker references per call and resets the shared record
 * in its constructor. Tests pin the failures raised before any model runs, cache seeding of the
 * decode state, missing or mistyped outputs, the draw and codec-length limits, and seeded
 * reproducibility. They also test the top-k sampler on its own with a SplitMix64 generator.
 */
#include "engine/TTS/NeuTts/NeuTtsSynthesizer.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/AudioWAV.hpp"
#include "engine/TTS/Chatterbox/Pipeline/SplitMix64.hpp"
#include "engine/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "platform/audio/AudioFile.hpp"
#include "tests/engine/TTS/NeuTts/NeuTtsFixture.hpp"
#include "tests/support/NeuTtsScriptedModels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>

namespace tessaro {
namespace {

using namespace neutts_test;
namespace scripted = testsupport::neutts;
using SynthesisError = NeuTtsSynthesizer::SynthesisError;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Logits of one draw: `id` gets `value` and every other id -30, so a top-1 draw takes `id`.
scripted::DrawLogits favour(std::int64_t id, float value = 10.0F) { return {{{id, value}}, -30.0F}; }

// Draws 0 … 49 favour `token`, then the end of speech.
std::vector<scripted::DrawLogits> speechThenEnd(std::int64_t token) {
    std::vector<scripted::DrawLogits> script(50, favour(token));
    script.push_back(favour(endOfSpeech));
    return script;
}

class NeuTtsSynthesizerTest : public ::testing::Test {
protected:
    // The scripted models write into shared state, so each test starts from an empty record.
    NeuTtsSynthesizerTest() { scripted::reset(); }

    // Logits over the first 1,024 ids and caches left zero unless a test asks:
    // long runs would otherwise spend their time writing values nobody reads.
    static scripted::Options options(std::vector<scripted::DrawLogits> script) {
        scripted::Options result;
        result.vocabularySize = 1024;
        result.script = std::move(script);
        result.fillCaches = false;
        return result;
    }

    // A model folder of its own for each set, with the four references.
    NeuTtsModels models(const scripted::Options& options, bool withReferences = true) {
        // A counter gives each call its own folder, because a test may build several sets.
        const auto folder = root_ / ("set" + std::to_string(++sets_));
        scripted::writeBundles(folder, options);
        if (withReferences) {
            for (const auto& [file, json] : referenceFiles()) root_.write(folder / file, json);
        }
        NeuTtsModels result;
        result.prefill = platform::ml::MLModel::load(folder / ModelNames::NeuTts::prefillFile);
        result.decode = platform::ml::MLModel::load(folder / ModelNames::NeuTts::decodeFile);
        result.codec = platform::ml::MLModel::load(folder / ModelNames::NeuTts::codecFile);
        // Every set uses the standard tokenizer, so prompt() below matches what synthesis sends.
        result.tokenizer = standardTokenizer();
        result.repoDir = folder;
        return result;
    }

    static NeuTtsSynthesizer::Result run(const NeuTtsModels& set, const std::string& text = "the bell",
                                         std::int64_t topK = 1, std::uint64_t seed = 1, float temperature = 1.0F,
                                         const std::string& speaker = "emily") {
        // Emotion is always neutral; with the default top-k of 1 each draw takes the favoured id.
        return NeuTtsSynthesizer(set).synthesize(text, speaker, "neutral", temperature, topK, seed);
    }

    // The emily prompt of `text`.
    static std::vector<std::int64_t> prompt(const std::string& text) {
        // These codes and this transcript must match the emily reference that models() writes,
        // since tests compare the result with the recorded prefill.
        return NeuTtsPrompt::buildIds(*standardTokenizer(), text, reference({0, 1, 2, 65535}, "I am Emily."),
                                      "neutral");
    }

    testsupport::TemporaryFolder root_;
    int sets_ = 0;
};

// Faults in a suite of their own: each synthesis moves a few hundred megabytes of cache.
class NeuTtsSynthesizerFaultsTest : public NeuTtsSynthesizerTest {};

TEST_F(NeuTtsSynthesizerFaultsTest, AnUnknownSpeakerFailsBeforeAnyFileIsRead) {
    const auto set = models(options(speechThenEnd(speechZero)), false);
    try {
        // The set has no reference files, so the capitalised name is refused before any file is
        // read; speaker names match exactly.
        run(set, "x", 1, 1, 1.0F, "Emily");
        FAIL() << "no error";
    } catch (const NeuTtsPrompt::PromptError& error) {
        EXPECT_EQ(error.errorCase(), NeuTtsPrompt::PromptError::Case::unknownSpeaker);
        EXPECT_STREQ(error.what(), "Unknown speaker 'Emily'. Available: emily, paul, sophie, steven");
    }
    // An empty prefill record shows that no model ran.
    EXPECT_TRUE(scripted::record().prefillIds.empty());
}

TEST_F(NeuTtsSynthesizerFaultsTest, RefusesTopKBelowOneBeforeAnyModelRuns) {
    const auto set = models(options(speechThenEnd(speechZero)));
    EXPECT_THROW(run(set, "x", 0), std::invalid_argument);
    EXPECT_THROW(run(set, "x", -3), std::invalid_argument);
    EXPECT_TRUE(scripted::record().prefillIds.empty());
}

TEST_F(NeuTtsSynthesizerTest, FeedsThePromptAndEachDrawnTokenAtItsPosition) {
    auto opts = options(speechThenEnd(speechZero + 5));
    opts.vocabularySize = vocabularySize;
    // The full vocabulary lets speech ids fit in the logits, and filled caches make the state
    // checksum meaningful.
    opts.fillCaches = true;
    const auto set = models(opts);
    const auto result = run(set);
    const auto ids = prompt("the bell");
    const auto record = scripted::record();

    // The prompt is padded with zeros to the 768-id window, while prefillLength carries its real
    // length.
    ASSERT_EQ(record.prefillIds.size(), 768U);
    EXPECT_EQ(std::vector<std::int64_t>(record.prefillIds.begin(), record.prefillIds.begin() + std::ssize(ids)), ids);
    EXPECT_TRUE(std::all_of(record.prefillIds.begin() + std::ssize(ids), record.prefillIds.end(),
                            [](std::int32_t id) { return id == 0; }));
    EXPECT_EQ(record.prefillLength, std::ssize(ids));
    ASSERT_EQ(record.decodeCalls.size(), 50U);
    for (std::size_t k = 0; k < record.decodeCalls.size(); ++k) {
        EXPECT_EQ(record.decodeCalls[k].inputId, speechZero + 5);
        // Draw k is fed at position prompt length + k, continuing the sequence the prefill cache
        // holds.
        EXPECT_EQ(record.decodeCalls[k].currentLength, std::ssize(ids) + static_cast<std::int64_t>(k));
        // Every decode call sees the state seeded from the prefill caches.
        EXPECT_EQ(record.decodeCalls[k].stateChecksum, scripted::seededChecksum());
    }
    // The end of speech is out of reach for 50 draws and wins the 51st.
    EXPECT_EQ(result.generatedTokenCount, 51);
    // The end-of-speech draw counts as generated but is not a code; the codec is called once with
    // all 50.
    EXPECT_EQ(result.codeCount, 50);
    EXPECT_EQ(record.codecCounts, (std::vector<std::int64_t>{50}));
}

TEST_F(NeuTtsSynthesizerTest, SeedsLayerIFromValueIOfEachCache) {
    auto opts = options(speechThenEnd(speechZero));
    opts.cacheType = "float16";
    opts.fillCaches = true;
    const auto set = models(opts);
    const auto state = set.decode->makeState();
    // Keys hold cacheValue(j) and values its negation, so mixing up the two caches would show as a
    // sign error.
    const auto kvK = MLMultiArray::make({scripted::cacheElements}, MLMultiArrayDataType::float32);
    const auto kvV = MLMultiArray::make({scripted::cacheElements}, MLMultiArrayDataType::float32);
    auto keys = kvK->storage<float>();
    auto values = kvV->storage<float>();
    for (std::int64_t j = 0; j < scripted::cacheElements; ++j) {
        keys[static_cast<std::size_t>(j)] = scripted::cacheValue(j);
        values[static_cast<std::size_t>(j)] = -scripted::cacheValue(j);
    }
    NeuTtsSynthesizer::seedState(*state, *kvK, *kvV);
    // Layers 0, 5 and 27 are checked against the values scripted::cacheValue puts at each layer's
    // slice.
    for (const std::int64_t layer : {0, 5, 27}) {
        state->withMultiArray("kv_k_" + std::to_string(layer), [&](MLMultiArray& tensor) {
            EXPECT_EQ(tensor.value(0), static_cast<double>(layer));
            EXPECT_EQ(tensor.value(7), layer + 0.875);
            EXPECT_EQ(tensor.value(scripted::layerElements - 1), layer + 0.875);
        });
        state->withMultiArray("kv_v_" + std::to_string(layer), [&](MLMultiArray& tensor) {
            EXPECT_EQ(tensor.value(3), -(layer + 0.375));
        });
    }
    // A prefill that answers float16 caches seeds the same values.
    run(set);
    // Float16 prefill caches seed the same state as float32 ones, giving the same checksum.
    EXPECT_EQ(scripted::record().decodeCalls.front().stateChecksum, scripted::seededChecksum());
}

TEST_F(NeuTtsSynthesizerFaultsTest, FailsWithTheNameOfAMissingOrUnreadableOutput) {
    // Each row breaks one output: a missing prefill output reports the joint prefill name, while
    // short caches or state tensors name the tensor that fails.
    const std::vector<std::pair<std::function<void(scripted::Options&)>, std::string>> rows = {
        {[](auto& o) { o.omit = {"logits_last"}; }, "logits_last/kv_k/kv_v"},
        {[](auto& o) { o.omit = {"kv_k"}; }, "logits_last/kv_k/kv_v"},
        {[](auto& o) { o.omit = {"kv_v"}; }, "logits_last/kv_k/kv_v"},
        {[](auto& o) { o.omit = {"logits"}; }, "logits"},
        {[](auto& o) { o.omit = {"audio"}; }, "audio"},
        {[](auto& o) { o.logitsType = "float64"; }, "unexpected dataType 65600"},
        {[](auto& o) { o.audioType = "float64"; }, "unexpected dataType 65600"},
        {[](auto& o) { o.cacheValues = scripted::cacheElements - 1; }, "kv_k"},
        {[](auto& o) { o.omit = {"kv_v_3"}; }, "kv_v_3"},
        {[](auto& o) { o.stateType = "float32"; }, "kv_k_0"},
        {[](auto& o) { o.stateValues = scripted::layerElements - 1; }, "kv_k_0"},
    };
    // Each row gets a freshly written set, since the change alters the model bundles.
    for (const auto& [change, name] : rows) {
        auto opts = options(speechThenEnd(speechZero));
        change(opts);
        const auto set = models(opts);
        try {
            run(set);
            // ADD_FAILURE keeps the loop running for the remaining rows.
            ADD_FAILURE() << name << ": no error";
        } catch (const SynthesisError& error) {
            EXPECT_EQ(error.errorCase(), SynthesisError::Case::missingOutput);
            EXPECT_EQ(std::string(error.what()), "Model output '" + name + "' missing or has unexpected type");
        }
    }
}

TEST_F(NeuTtsSynthesizerTest, ReadsFloat16Logits) {
    auto opts = options(speechThenEnd(speechZero + 9));
    opts.logitsType = "float16";
    opts.audioType = "float16";
    const auto result = run(models(opts));
    EXPECT_EQ(result.codeCount, 50);
    // The scripted codec's first sample of a block is code / 65536, so code 9 gives 9 / 65536.
    EXPECT_EQ(result.samples[0], 9.0F / 65536.0F);
}

TEST_F(NeuTtsSynthesizerTest, ReturnsTheCodecSamplesUnchanged) {
    std::vector<scripted::DrawLogits> script;
    // Codes 0, 1000, …, 49000 let each 480-sample block be traced back to its code.
    for (std::int64_t d = 0; d < 50; ++d) script.push_back(favour(speechZero + 1000 * d));
    script.push_back(favour(endOfSpeech));
    auto opts = options(script);
    opts.vocabularySize = vocabularySize;
    const auto result = run(models(opts));
    ASSERT_EQ(result.samples.size(), 50U * 480U);
    for (std::size_t code = 0; code < 50; ++code) {
        EXPECT_EQ(result.samples[code * 480], static_cast<float>(1000 * code) / 65536.0F);
        // The last sample of each block alternates ±1.5 and comes back as is, outside [-1, 1].
        EXPECT_EQ(result.samples[code * 480 + 479], code % 2 == 0 ? 1.5F : -1.5F);
    }

    const testsupport::TemporaryFolder folder;
    // A mono 24000 Hz WAV written from the samples must read back with the same sample count.
    const auto bytes = AudioWAV::data(result.samples, 24000, false);
    const auto file = folder / "speech.wav";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
    const auto wav = platform::audio::AudioFile::open(file);
    EXPECT_EQ(wav->processingFormat().channelCount, 1U);
    EXPECT_EQ(wav->processingFormat().sampleRate, 24000.0);
    EXPECT_EQ(wav->length(), 50 * 480);
}

TEST_F(NeuTtsSynthesizerTest, DropsDrawnIdsOutsideTheSpeechRange) {
    // Draw 0 is a text id and draws 2..49 the prompt-end marker, so only draw 1 yields a code: 480
    // samples, though 51 draws count.
    std::vector<scripted::DrawLogits> script = {favour(65), favour(speechZero + 3)};
    for (int d = 2; d < 50; ++d) script.push_back(favour(textPromptEnd));
    script.push_back(favour(endOfSpeech));
    const auto result = run(models(options(script)));
    EXPECT_EQ(result.codeCount, 1);
    EXPECT_EQ(result.generatedTokenCount, 51);
    EXPECT_EQ(result.samples.size(), 480U);
    EXPECT_EQ(result.samples[0], 3.0F / 65536.0F);

    try {
        // Draws that produce no speech ids raise an error instead of returning empty audio.
        run(models(options(speechThenEnd(65))));
        FAIL() << "no error";
    } catch (const SynthesisError& error) {
        EXPECT_EQ(error.errorCase(), SynthesisError::Case::noSpeechGenerated);
        EXPECT_STREQ(error.what(), "The language model produced no speech tokens");
    }
}

TEST_F(NeuTtsSynthesizerTest, AFullWindowPromptLeavesRoomFor1279Draws) {
    // With one script entry every draw favours speechZero + 2, so only the length limit ends
    // generation.
    const auto set = models(options({favour(speechZero + 2)}));
    const auto base = prompt("");
    // The base prompt already holds emily's 4 codes, so 768 - len(base) + 4 codes make the new
    // prompt exactly 768 ids.
    std::vector<std::int64_t> codes(static_cast<std::size_t>(768 - std::ssize(base) + 4), 7);
    root_.write(set.repoDir / "samples/emily.json", reference(codes, "I am Emily.").encode());

    const auto result = run(set, "");
    const auto record = scripted::record();
    EXPECT_EQ(record.prefillLength, 768);
    EXPECT_EQ(result.generatedTokenCount, 1279);
    EXPECT_EQ(result.codeCount, 1279);
    EXPECT_EQ(record.decodeCalls.size(), 1279U);
    // The last of the 1279 draws is fed at 768 + 1278 = 2046.
    EXPECT_EQ(record.decodeCalls.back().currentLength, 2046);
}

TEST_F(NeuTtsSynthesizerTest, CountsEveryCodeAndDecodesTheFirst2000) {
    const auto set = models(options({favour(speechZero + 4)}));
    // An empty reference keeps paul's prompt short.
    root_.write(set.repoDir / "samples/paul.json", reference({}, "").encode());
    const auto result = run(set, "a", 1, 1, 1.0F, "paul");
    const auto record = scripted::record();
    ASSERT_LT(record.prefillLength, 47);
    // Draws run until prompt plus draws reach 2047: a 40-id prompt gives 2007 codes, all counted,
    // but the codec gets only the first 2000.
    EXPECT_EQ(result.codeCount, 2047 - record.prefillLength);
    EXPECT_EQ(result.generatedTokenCount, 2047 - record.prefillLength);
    EXPECT_EQ(record.codecCounts, (std::vector<std::int64_t>{2000}));
    EXPECT_EQ(result.samples.size(), 2000U * 480U);
}

TEST_F(NeuTtsSynthesizerTest, TheSameSeedDrawsTheSameTokensAndAnotherOnlyOtherDraws) {
    // Ten speech ids tie at 5 and the rest sit at -30, so with top-k 50 the draw spreads among the
    // ties.
    scripted::DrawLogits flat{{}, -30.0F};
    for (std::int64_t i = 0; i < 10; ++i) flat.values[speechZero + i] = 5.0F;
    std::vector<scripted::DrawLogits> script(60, flat);
    script.push_back(favour(endOfSpeech, 50.0F));
    const auto set = models(options(script));

    const auto draws = [&](std::uint64_t seed) {
        // Reset before each run so each record holds one synthesis only.
        scripted::reset();
        run(set, "the bell", 50, seed);
        return scripted::record();
    };
    const auto first = draws(7);
    const auto again = draws(7);
    const auto other = draws(8);
    const auto tokens = [](const scripted::Record& record) {
        std::vector<std::int32_t> ids;
        for (const auto& call : record.decodeCalls) ids.push_back(call.inputId);
        return ids;
    };
    const auto positions = [](const scripted::Record& record) {
        std::vector<std::int32_t> at;
        for (const auto& call : record.decodeCalls) at.push_back(call.currentLength);
        return at;
    };
    EXPECT_EQ(tokens(first), tokens(again));
    // The seed changes only the draws: the prompt and the positions of the 60 draws stay the same.
    EXPECT_EQ(first.prefillIds, other.prefillIds);
    EXPECT_EQ(positions(first), positions(other));
    EXPECT_NE(tokens(first), tokens(other));
}

TEST_F(NeuTtsSynthesizerFaultsTest, PassesReferenceAndSpecialTokenFaultsOn) {
    auto set = models(options(speechThenEnd(speechZero)));
    std::filesystem::remove(set.repoDir / "samples/sophie.json");
    EXPECT_ANY_THROW(run(set, "x", 1, 1, 1.0F, "sophie"));
    root_.write(set.repoDir / "samples/steven.json", R"({"codes": [1]})");
    EXPECT_THROW(run(set, "x", 1, 1, 1.0F, "steven"), NeuTtsPrompt::ReferenceDecodingError);
    root_.write(set.repoDir / "samples/paul.json", reference({0, 2147483647}).encode());
    EXPECT_EQ(message([&] { run(set, "x", 1, 1, 1.0F, "paul"); }),
              "Speaker reference " + (set.repoDir / "samples/paul.json").string() +
                  ": code 1 (2147483647) gives an id outside 32 bits");
    EXPECT_TRUE(scripted::record().prefillIds.empty());

    set.tokenizer = tokenizerWith({{"<|SPEECH_GENERATION_END|>"}, 1, {}});
    EXPECT_EQ(message([&] { run(set); }), "Special token <|SPEECH_GENERATION_END|> missing from tokenizer vocabulary");
    EXPECT_TRUE(scripted::record().prefillIds.empty());
}

TEST_F(NeuTtsSynthesizerTest, SendsReferenceCodesOutsideTheCodebookAsTheirIds) {
    const auto set = models(options(speechThenEnd(speechZero)));
    root_.write(set.repoDir / "samples/paul.json", reference({-1, 65536}).encode());
    run(set, "x", 1, 1, 1.0F, "paul");
    const auto record = scripted::record();
    EXPECT_EQ(record.prefillIds[static_cast<std::size_t>(record.prefillLength - 2)], speechZero - 1);
    EXPECT_EQ(record.prefillIds[static_cast<std::size_t>(record.prefillLength - 1)], speechZero + 65536);
}

// The sampler alone.

std::int64_t draw(const std::vector<float>& logits, std::int64_t k, float temperature = 1.0F,
                  std::optional<std::int64_t> excluding = std::nullopt, std::uint64_t seed = 1) {
    // A fresh generator per call makes the seed alone fix the draw.
    SplitMix64 rng(seed);
    return NeuTtsSynthesizer::sampleTopK(logits, k, temperature, excluding, rng);
}

TEST_F(NeuTtsSynthesizerTest, SampleTopKKOneTakesTheFirstLargestAllowedLogit) {
    // Ties go to the lowest id; excluding id 1 moves to the next tie, 2. NaN is skipped and -inf
    // isn't chosen.
    EXPECT_EQ(draw({1, 5, 5, 2}, 1), 1);
    EXPECT_EQ(draw({1, 5, 5, 2}, 1, 1.0F, 1), 2);
    EXPECT_EQ(draw({nan, 1, nan, -inf}, 1), 1);
    // With k 1 the temperature and seed make no difference.
    for (std::uint64_t seed = 0; seed < 20; ++seed) EXPECT_EQ(draw({0, 3, 9, 9}, 1, 2.0F, std::nullopt, seed), 2);
}

TEST_F(NeuTtsSynthesizerTest, SampleTopKZeroTemperatureSharesTheDrawAmongEqualLargestSlots) {
    // At temperature 0, below 0 or 1e-7 only the two 7s share the draw evenly and 6.9 gets
    // nothing: a uniform u ≤ 0.5 picks id 1, otherwise id 2.
    const std::vector<float> logits = {3, 7, 7, 1, 6.9F};
    std::set<std::int64_t> seen;
    for (std::uint64_t seed = 0; seed < 64; ++seed) {
        for (const float temperature : {0.0F, -1.0F, 1e-7F}) {
            SplitMix64 expected(seed);
            const std::int64_t id = draw(logits, 5, temperature, std::nullopt, seed);
            EXPECT_EQ(id, static_cast<float>(expected.uniform()) <= 0.5F ? 1 : 2) << seed;
            seen.insert(id);
        }
    }
    // Across 64 seeds both tied ids are drawn.
    EXPECT_EQ(seen, (std::set<std::int64_t>{1, 2}));
}

TEST_F(NeuTtsSynthesizerTest, SampleTopKASumNotAboveZeroReturnsSlotZeroWithoutADraw) {
    SplitMix64 rng(42);
    // An infinite logit, or a NaN temperature, leaves no weight sum above zero: slot 0 comes back
    // and the generator keeps its state.
    const std::vector<float> logits = {inf, 1, 2};
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 3, 1.0F, std::nullopt, rng), 0);
    EXPECT_EQ(rng.state(), SplitMix64(42).state());
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 3, nan, std::nullopt, rng), 0);
    EXPECT_EQ(rng.state(), SplitMix64(42).state());
    NeuTtsSynthesizer::sampleTopK(std::vector<float>{1, 2}, 2, 1.0F, std::nullopt, rng);
    EXPECT_NE(rng.state(), SplitMix64(42).state());  // one draw otherwise
}

TEST_F(NeuTtsSynthesizerTest, SampleTopKNeverReturnsAnIdWithoutALogit) {
    for (std::uint64_t seed = 0; seed < 32; ++seed) {
        // A k of 50 over two logits still returns one of the two ids.
        const auto id = draw({1, 2}, 50, 1.0F, std::nullopt, seed);
        EXPECT_TRUE(id == 0 || id == 1) << id;
    }
    // Only -inf and NaN, an empty vector, or a single excluded id leave nothing to draw, and each
    // raises the missing-logits error.
    for (const auto& logits : {std::vector<float>{-inf, nan}, std::vector<float>{}, std::vector<float>{4}}) {
        const auto excluded = logits.size() == 1 ? std::optional<std::int64_t>(0) : std::nullopt;
        EXPECT_EQ(message([&] { draw(logits, 3, 1.0F, excluded); }),
                  "Model output 'logits' missing or has unexpected type");
    }
    // A top-k of 0 is refused by the sampler itself as well.
    EXPECT_THROW(draw({1, 2}, 0), std::invalid_argument);
}

TEST_F(NeuTtsSynthesizerTest, SampleTopKKeepsTheKLargestInFillOrder) {
    // Slots fill 0, 1, 2 with ids 0, 1, 2; id 3 replaces the smallest (id 1 in slot 1),
    // so the walk goes 0, 3, 2: a draw below p(0) gives 0, then 3, then 2.
    const std::vector<float> logits = {2, 0, 1, 3};
    std::set<std::int64_t> seen;
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        SplitMix64 expected(seed);
        const float u = static_cast<float>(expected.uniform());
        // Temperature 1, with weights taken relative to the largest logit, 3.
        const float scale = 1.0F / 1.0F;
        const float w0 = std::exp((2.0F - 3.0F) * scale);
        const float w3 = std::exp((3.0F - 3.0F) * scale);
        const float w2 = std::exp((1.0F - 3.0F) * scale);
        const float sum = w0 + w3 + w2;
        // Subtract each probability from u in slot order 0, 3, 2; the first slot that brings it to
        // zero or below is the one drawn.
        float left = u - w0 / sum;
        std::int64_t want = 0;
        if (left > 0) {
            left -= w3 / sum;
            want = left <= 0 ? 3 : 2;
        }
        const auto id = draw(logits, 3, 1.0F, std::nullopt, seed);
        EXPECT_EQ(id, want) << seed;
        seen.insert(id);
    }
    // Over 200 seeds all three kept ids are drawn, and id 1, which was replaced, never is.
    EXPECT_EQ(seen, (std::set<std::int64_t>{0, 2, 3}));
}

}  // namespace
}  // namespace tessaro
