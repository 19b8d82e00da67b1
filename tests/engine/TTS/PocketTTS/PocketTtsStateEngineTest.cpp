/*
 * Tests PocketTtsStateEngine against scripted models from the test support code, with one set of
 * models per engine. The fixture gives each engine a fresh id so the inputs the models received
 * can be read back under that id. The tests cover prefill windows and position counting, capacity
 * refusals, snapshot and restore across buffer layouts, refusal of mismatched state buffers,
 * zero-filling of generateFrame inputs and checks on its outputs. They also cover the static
 * fp16Snapshot conversion of float voice caches, including its half-precision rounding and error
 * texts.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"

#include "engine/TTS/PocketTTS/PocketTTSError.hpp"
#include "tests/engine/TTS/PocketTTS/PocketTtsStepFixture.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"
#include "tests/support/PocketTtsScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

namespace tessaro {
namespace {

namespace pocket = testsupport::pocket_tts;
using pocket_tts_steps::failureText;
using StateError = PocketTtsStateEngine::StateError;

// Each key or value buffer holds 512 positions of 1024 halves, matching the capacity of 512 in the
// error texts.
constexpr std::size_t bufferSize = 512 * 1024;

// Raw bits of the value converted through _Float16, for comparing against the engine's uint16
// buffers.
std::uint16_t half(float value) { return std::bit_cast<std::uint16_t>(static_cast<_Float16>(value)); }

// A snapshot whose buffers tell layer, kind and element apart.
PocketTtsStateEngine::Fp16Snapshot distinctSnapshot(int layers, float position) {
    PocketTtsStateEngine::Fp16Snapshot snapshot;
    for (int layer = 0; layer < layers; ++layer) {
        for (auto* buffers : {&snapshot.kBuffers, &snapshot.vBuffers}) {
            std::vector<std::uint16_t> bits(bufferSize);
            // The salt is layer times 7, plus 3 for values (layer 1's value buffer gets 10), so
            // swapped layers, swapped kinds or shifted elements all break equality.
            const std::uint16_t salt = static_cast<std::uint16_t>(layer * 7 + (buffers == &snapshot.vBuffers ? 3 : 0));
            for (std::size_t index = 0; index < bufferSize; ++index) bits[index] = static_cast<std::uint16_t>(index * 13 + salt);
            buffers->push_back(std::move(bits));
        }
    }
    snapshot.position = position;
    return snapshot;
}

// Other exception types propagate; if nothing is thrown, the test fails and a placeholder error is
// returned so the caller's checks still run.
StateError stateError(const std::function<void()>& body) {
    try {
        body();
    } catch (const StateError& error) {
        return error;
    }
    ADD_FAILURE() << "no StateError";
    return StateError::missingOutput("none");
}

class PocketTtsStateEngineTest : public ::testing::Test {
protected:
    // This overwrites id, so calls() always reads the models of the most recently built engine.
    PocketTtsStateEngine engine(pocket::StateScript script = {}) {
        script.id = "engine_" + std::to_string(++made);
        id = script.id;
        auto [prefill, generate] = pocket::loadStateFunctions(folder.path(), script);
        return PocketTtsStateEngine({prefill, generate}, script.layers);
    }
    std::vector<pocket::RecordedCall> calls(const std::string& function) const {
        return pocket::recordedCalls(id + ":" + function);
    }

    testsupport::TemporaryFolder folder;
    std::string id;
    // Ids never repeat across tests, so an old test's records never mix into a new one.
    static inline int made = 0;  // recorded calls outlive a test
};

TEST_F(PocketTtsStateEngineTest, PrefillOfNoRowsChangesAndChecksNothing) {
    auto subject = engine();
    subject.reset(distinctSnapshot(6, 512));
    // With zero rows, prefill makes no model call and skips the capacity check even though
    // position 512 already fills the cache.
    subject.prefill({}, 0);
    EXPECT_EQ(subject.position(), 512);
    EXPECT_TRUE(calls("prefill").empty());
}

TEST_F(PocketTtsStateEngineTest, PrefillRunsWindowsOf256RowsAndCountsThemWithoutAReportedPosition) {
    auto subject = engine({.layers = 1, .reportPosition = false});
    subject.resetToZero();
    const auto flat = pocket::ramp(300 * 1024, 1, 1.0F / 1024);
    // 300 rows split into windows of 256 and 44; each call is given the starting position (0, then
    // 256) and a conditioning input padded to 256 rows.
    subject.prefill(flat, 300);
    const auto recorded = calls("prefill");
    ASSERT_EQ(recorded.size(), 2U);
    EXPECT_EQ(recorded[0].at("valid_len").values, std::vector<float>{256});
    EXPECT_EQ(recorded[0].at("position").values, std::vector<float>{0});
    EXPECT_EQ(recorded[1].at("valid_len").values, std::vector<float>{44});
    EXPECT_EQ(recorded[1].at("position").values, std::vector<float>{256});
    EXPECT_EQ(recorded[1].at("conditioning").shape, (platform::ml::MLShape{1, 256, 1024}));
    // With no position reported, the engine adds up the valid lengths, 256 + 44 = 300.
    EXPECT_EQ(subject.position(), 300);
    const auto snapshot = subject.captureSnapshot();
    // Rows from both windows land at their absolute offsets, and row 300 past the written range
    // stays zero.
    EXPECT_EQ(snapshot.kBuffers[0][299 * 1024], half(flat[299 * 1024]));
    EXPECT_EQ(snapshot.vBuffers[0][256 * 1024], half(flat[256 * 1024]));
    EXPECT_EQ(snapshot.kBuffers[0][300 * 1024], 0);
}

TEST_F(PocketTtsStateEngineTest, PrefillTakesTheReportedPositionAndRefusesToPassTheCapacity) {
    auto subject = engine({.layers = 1});
    subject.resetToZero();
    subject.prefill(pocket::ramp(3 * 1024), 3);
    EXPECT_EQ(subject.position(), 3);
    // The model reported position 3, and 3 + 510 = 513 exceeds 512, so the call is refused before
    // the model runs.
    EXPECT_EQ(failureText([&] { subject.prefill(pocket::ramp(510 * 1024), 510); }),
              "Processing failed: PocketTTS KV cache capacity exceeded: position 3, requested 510 additional "
              "position(s), capacity 512");
    EXPECT_EQ(calls("prefill").size(), 1U);
}

TEST_F(PocketTtsStateEngineTest, ContiguousAndPaddedRank4BuffersGiveTheSameSnapshotsAndRestores) {
    const auto source = distinctSnapshot(2, 17);
    auto dense = engine({.layers = 2});
    // The padded rank-4 layout must read and write exactly the same halves as the dense one.
    auto padded = engine({.layers = 2, .layout = "padded4"});
    dense.reset(source);
    padded.reset(source);
    EXPECT_EQ(dense.captureSnapshot(), source);
    EXPECT_EQ(padded.captureSnapshot(), source);
    padded.resetToZero();
    const auto zero = padded.captureSnapshot();
    EXPECT_EQ(zero.position, 0);
    EXPECT_EQ(zero.kBuffers[1], std::vector<std::uint16_t>(bufferSize, 0));
}

TEST_F(PocketTtsStateEngineTest, BuffersOfAnotherLayoutTypeOrSizeAreRefused) {
    struct Row {
        pocket::StateScript script;
        StateError::Case expected;
        std::int64_t actual;
    };
    const Row rows[] = {
        {{.layers = 2, .layout = "padded3"}, StateError::Case::unsupportedStateLayout, 0},
        {{.layers = 2, .layout = "float32"}, StateError::Case::unsupportedStateLayout, 0},
        {{.layers = 2, .layout = "short", .badBuffer = "v_cache1"}, StateError::Case::stateBufferMismatch, 524287},
    };
    for (const auto& row : rows) {
        auto subject = engine(row.script);
        const auto error = stateError([&] { subject.resetToZero(); });
        EXPECT_EQ(error.errorCase(), row.expected) << row.script.layout;
        // The unsupported layouts are reported at the first buffer, k_cache0; only the short
        // layout points at v_cache1.
        EXPECT_EQ(error.name(), row.script.badBuffer == "v_cache1" && row.script.layout == "short" ? "v_cache1" : "k_cache0");
        if (row.expected == StateError::Case::stateBufferMismatch) {
            EXPECT_EQ(error.expected(), 524288);
            EXPECT_EQ(error.actual(), row.actual);
        }
    }
    auto float32 = engine({.layers = 2, .layout = "float32"});
    // captureSnapshot checks the layout too, not just the reset paths.
    EXPECT_EQ(stateError([&] { float32.captureSnapshot(); }).name(), "k_cache0");
}

TEST_F(PocketTtsStateEngineTest, FailingResetKeepsThePositionAndShortSnapshotsAreRefused) {
    auto subject = engine({.layers = 2, .layout = "short", .badBuffer = "v_cache1"});
    auto snapshot = distinctSnapshot(2, 40);
    EXPECT_EQ(stateError([&] { subject.reset(snapshot); }).errorCase(), StateError::Case::stateBufferMismatch);
    // The failed restore leaves position at 0 instead of taking the snapshot's 40.
    EXPECT_EQ(subject.position(), 0);
    snapshot.vBuffers.pop_back();
    // A snapshot missing one layer's value buffer is refused by count before any buffer is
    // touched.
    EXPECT_EQ(failureText([&] { subject.reset(snapshot); }),
              "Processing failed: state snapshot has 1 layers, expected 2");
}

TEST_F(PocketTtsStateEngineTest, GenerateFrameReturnsTheModelsLatentAndAdvancesByOne) {
    // The scripted model's latent is sequence plus noise rounded through float16, and it returns
    // the listed logits in order, one per call.
    auto subject = engine({.layers = 1, .float16Latent = true, .logits = {-7, 2.5F}});
    const auto sequence = pocket::ramp(32, 0.5F);
    const auto noise = pocket::ramp(32, 0, 0.25F);
    const auto first = subject.generateFrame(sequence, noise);
    EXPECT_EQ(first.eosLogit, -7);
    ASSERT_EQ(first.latent.size(), 32U);
    for (std::size_t index = 0; index < 32; ++index) {
        EXPECT_EQ(first.latent[index], static_cast<float>(static_cast<_Float16>(sequence[index] + noise[index])));
    }
    EXPECT_EQ(subject.generateFrame(sequence, noise).eosLogit, 2.5F);
    EXPECT_EQ(subject.position(), 2);
    // The second call is given position 1, the count after the first frame.
    EXPECT_EQ(calls("generate")[1].at("position").values, std::vector<float>{1});
}

TEST_F(PocketTtsStateEngineTest, ShortSequenceAndNoiseAreZeroFilled) {
    auto subject = engine({.layers = 1});
    // Five sequence values and three noise values are padded with zeros to the 32 the model takes.
    subject.generateFrame(std::vector<float>(5, 1), std::vector<float>(3, 2));
    const auto call = calls("generate").front();
    std::vector<float> sequence(32, 0), noise(32, 0);
    std::fill_n(sequence.begin(), 5, 1.0F);
    std::fill_n(noise.begin(), 3, 2.0F);
    EXPECT_EQ(call.at("sequence").values, sequence);
    EXPECT_EQ(call.at("latent_init").values, noise);
}

TEST_F(PocketTtsStateEngineTest, MissingOrShortOutputsFailAndKeepThePosition) {
    for (const std::string output : {"latent_final", "is_eos"}) {
        auto subject = engine({.layers = 1, .omitOutput = output});
        // Whichever output is missing is named in the error, and the position is not advanced.
        const auto error = stateError([&] { subject.generateFrame(pocket::ramp(32), pocket::ramp(32)); });
        EXPECT_EQ(error.errorCase(), StateError::Case::missingOutput);
        EXPECT_EQ(error.name(), output);
        EXPECT_EQ(subject.position(), 0);
    }
    auto shortLatent = engine({.layers = 1, .latentCount = 16});
    // A latent shorter than 32 elements is refused with its element count.
    EXPECT_EQ(failureText([&] { shortLatent.generateFrame(pocket::ramp(32), pocket::ramp(32)); }),
              "Processing failed: latent_final output has 16 elements, expected at least 32");
}

TEST_F(PocketTtsStateEngineTest, GenerateFrameRefusesAFullCache) {
    auto subject = engine({.layers = 1});
    subject.reset(distinctSnapshot(1, 512));
    // 512 + 1 exceeds capacity 512, so the frame is refused before generate is called.
    EXPECT_EQ(failureText([&] { subject.generateFrame(pocket::ramp(32), pocket::ramp(32)); }),
              "Processing failed: PocketTTS KV cache capacity exceeded: position 512, requested 1 additional "
              "position(s), capacity 512");
    EXPECT_TRUE(calls("generate").empty());
}

// Each layer holds sequence × 2048 floats, all key rows followed by all value rows, ramped from
// the layer index in steps of 0.5, with offset plus layer as its offset.
PocketTtsVoiceCacheSnapshot voiceCache(int layers, std::int64_t sequence, std::int64_t offset) {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = sequence;
    for (int layer = 0; layer < layers; ++layer) {
        snapshot.layers.push_back({pocket::ramp(static_cast<std::size_t>(sequence) * 2048, static_cast<float>(layer), 0.5F),
                                   offset + layer});
    }
    return snapshot;
}

TEST(PocketTtsStateEngineSnapshotTest, VoiceCachesConvertKeysAndValuesToHalfPrecision) {
    const auto snapshot = PocketTtsStateEngine::fp16Snapshot(voiceCache(2, 3, 200), 2);
    ASSERT_EQ(snapshot.kBuffers.size(), 2U);
    // The position comes out as 200, layer 0's offset, not layer 1's 201.
    EXPECT_EQ(snapshot.position, 200);
    EXPECT_EQ(snapshot.kBuffers[1][5], half(1 + 2.5F));
    // Values begin after the 3 × 1024 key floats, so value element 0 of layer 1 is 1 + 3072 × 0.5.
    EXPECT_EQ(snapshot.vBuffers[1][0], half(1 + 3 * 1024 * 0.5F));
    // Keys past the third row stay zero, and every buffer is full size even though only 3 rows are
    // given.
    EXPECT_EQ(snapshot.kBuffers[0][3 * 1024], 0);
    EXPECT_EQ(snapshot.vBuffers[0].size(), bufferSize);
    EXPECT_EQ(PocketTtsStateEngine::fp16Snapshot(voiceCache(1, 512, 3), 1).position, 3);
}

TEST(PocketTtsStateEngineSnapshotTest, HalfPrecisionRoundsToNearestEven) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, std::uint16_t> rows[] = {
        {65504, 0x7BFF},          {65520, 0x7C00},          {std::ldexp(1.0F, -24), 0x0001},
        {std::ldexp(1.0F, -25), 0x0000}, {1 + std::ldexp(1.0F, -11), 0x3C00}, {1 + 3 * std::ldexp(1.0F, -11), 0x3C02},
        {-2, 0xC000},
    };
    for (const auto& [value, bits] : rows) {
        // One layer of 2048 floats is a single position of keys and values, with seqLen 1 and
        // offset 1.
        PocketTtsVoiceCacheSnapshot cache{{{std::vector<float>(2048, value), 1}}, 1};
        EXPECT_EQ(PocketTtsStateEngine::fp16Snapshot(cache, 1).kBuffers[0][0], bits) << value;
    }
    PocketTtsVoiceCacheSnapshot cache{{{std::vector<float>(2048, nan), 1}}, 1};
    const auto bits = PocketTtsStateEngine::fp16Snapshot(cache, 1).vBuffers[0][0];
    // NaN must stay NaN: all exponent bits set and a nonzero mantissa.
    EXPECT_EQ(bits & 0x7C00, 0x7C00);
    EXPECT_NE(bits & 0x03FF, 0);
}

TEST(PocketTtsStateEngineSnapshotTest, MismatchedVoiceCachesFailWithTheirTexts) {
    auto wrongLayer = voiceCache(2, 4, 4);
    // Four positions need 4 × 2048 = 8192 floats; removing one leaves 8191 for layer 1.
    wrongLayer.layers[1].cache.pop_back();
    const std::pair<std::function<void()>, std::string> rows[] = {
        {[] { PocketTtsStateEngine::fp16Snapshot(voiceCache(6, 1, 1), 24); },
         "voice snapshot layer count 6 != model layer count 24"},
        {[] { PocketTtsStateEngine::fp16Snapshot(voiceCache(1, 513, 1), 1); }, "voice snapshot seqLen 513 exceeds capacity 512"},
        {[&] { PocketTtsStateEngine::fp16Snapshot(wrongLayer, 2); }, "voice snapshot layer 1 has 8191 floats, expected 8192"},
        {[] { PocketTtsStateEngine::fp16Snapshot({}, 0); }, "voice snapshot has no layers"},
    };
    // Each mismatch is reported with its own text: a layer count mismatch, seqLen 513 above
    // capacity 512, a short layer, and no layers at all.
    for (const auto& [body, text] : rows) EXPECT_EQ(failureText(body), "Processing failed: " + text);
}

}  // namespace
}  // namespace tessaro
