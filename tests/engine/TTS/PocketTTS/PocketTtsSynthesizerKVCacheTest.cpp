/*
 * Tests the synthesizer's KV-cache state and the calls that fill it: empty states, states built
 * from voice snapshots, capacity and position-counter checks, deep clones, conditioning steps and
 * windowed prefill, flow-LM steps, output extraction and full prefill from a voice and text. A
 * state is either joined, with one array per layer holding keys then values, or split, with
 * separate key and value arrays, and it keeps one position counter per layer that must agree. The
 * scripted models write the first value of each input row at its position in both halves, keyAt
 * reads those back, and recordedCalls shows which inputs each model call received.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

#include "platform/ml/MLError.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/engine/TTS/PocketTTS/PocketTtsStepFixture.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"
#include "tests/support/PocketTtsScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessaro {
namespace {

using Synth = PocketTtsSynthesizer;
using State = PocketTtsSynthesizer::KVCacheState;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;
using pocket_tts_steps::failureText;
using pocket_tts_steps::layerKeys;
using testsupport::pocket_tts::ramp;
using testsupport::pocket_tts::recordedCalls;
using testsupport::pocket_tts::StepScript;

// Floats per cache position, the 16 × 64 of the cache shapes below.
constexpr std::int64_t row = 1024;
// A joined layer has shape {2, 1, 512, 16, 64} with keys first.
constexpr std::int64_t valuesStart = 512 * row;  // the values' half of a joined cache

// The first value of position `position` of a layer's keys.
double keyAt(const State& state, int layer, std::int64_t position) {
    // Row heads sit at offset position × 1024 of the keys.
    return state.caches[layer]->value(position * row);
}

// rows(2, 5) gives 2048 floats with 5 and 6 at offsets 0 and 1024 and zeros elsewhere.
std::vector<float> rows(std::int64_t count, float first) {
    std::vector<float> values(static_cast<std::size_t>(count * row));
    for (std::int64_t index = 0; index < count; ++index) values[index * row] = first + static_cast<float>(index);
    return values;
}

// Gives each listed layer a fresh float32 counter, so the source's counters are untouched while
// its cache arrays stay shared with the copy.
State withPositions(State state, const std::vector<double>& counters) {
    for (std::size_t layer = 0; layer < counters.size(); ++layer) {
        state.positions[layer] = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
        state.positions[layer]->setValue(0, counters[layer]);
    }
    return state;
}

class PocketTtsSynthesizerKVCacheTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::ml::MLModel> conditioner(StepScript script) {
        return testsupport::pocket_tts::loadScripted(folder.path(), conditionerFunction(script));
    }
    std::shared_ptr<platform::ml::MLModel> flowLm(StepScript script) {
        return testsupport::pocket_tts::loadScripted(folder.path(), flowLmStepFunction(script));
    }

    testsupport::TemporaryFolder folder;
};

TEST_F(PocketTtsSynthesizerKVCacheTest, EmptyStates) {
    // Joined layers hold 2 × 512 positions in one array; split layers get separate key and value
    // arrays of 512 positions. All are zero-filled and every counter reads 0.
    const State joined = Synth::emptyKVCacheState(6, false);
    ASSERT_EQ(joined.caches.size(), 6U);
    EXPECT_FALSE(joined.vCaches);
    EXPECT_EQ(joined.caches[5]->shape(), (MLShape{2, 1, 512, 16, 64}));
    for (const float value : joined.caches[0]->storage<float>()) ASSERT_EQ(value, 0.0F);
    ASSERT_EQ(joined.positions.size(), 6U);
    EXPECT_EQ(joined.positions[3]->shape(), (MLShape{1}));
    EXPECT_EQ(Synth::kvCachePosition(joined), 0);

    const State split = Synth::emptyKVCacheState(6, true);
    ASSERT_TRUE(split.vCaches);
    EXPECT_EQ(split.vCaches->size(), 6U);
    EXPECT_EQ(split.caches[0]->shape(), (MLShape{1, 512, 16, 64}));
    EXPECT_EQ((*split.vCaches)[5]->shape(), (MLShape{1, 512, 16, 64}));
    EXPECT_NE(split.caches[0], (*split.vCaches)[0]);
}

TEST_F(PocketTtsSynthesizerKVCacheTest, StateFromSnapshot) {
    // Each layer's flat cache is 125 key positions followed by 125 value positions, 2 × 125 × 1024
    // floats; layer 0 counts up from 1 and layer 1 down from -1.
    PocketTtsVoiceCacheSnapshot snapshot{{{ramp(125 * 2048, 1), 125}, {ramp(125 * 2048, -1, -1), 125}}, 125};
    for (const bool split : {false, true}) {
        const State state = Synth::kvCacheStateFromSnapshot(snapshot, 2, split);
        EXPECT_EQ(Synth::kvCachePosition(state), 125);
        EXPECT_EQ(state.vCaches.has_value(), split);
        const MLMultiArray& keys = *state.caches[0];
        // Keys fill positions 0 to 124 and everything after them stays 0.
        EXPECT_EQ(keys.value(0), 1.0);
        EXPECT_EQ(keys.value(125 * row - 1), 125.0 * row);
        EXPECT_EQ(keys.value(125 * row), 0.0);
        EXPECT_EQ(keys.value(512 * row - 1), 0.0);
        const MLMultiArray& values = split ? *(*state.vCaches)[1] : *state.caches[1];
        const std::int64_t start = split ? 0 : valuesStart;
        // Layer 1's values start at its flat element 125 × 1024, which holds -1 - 125 × 1024; the
        // joined form places them at valuesStart.
        EXPECT_EQ(values.value(start), -1.0 - 125.0 * row);
        EXPECT_EQ(values.value(start + 125 * row), 0.0);
        if (!split) {
            // In the joined form, layer 1's last key element is flat element 125 × 1024 - 1, which
            // holds -125 × 1024.
            EXPECT_EQ(values.value(125 * row - 1), -125.0 * row);
        }
    }
    // A snapshot is refused when its layer count differs from the model's, when its length passes
    // 512, or when a layer lacks 2 × seqLen × 1024 floats, which is 256000 for 125.
    EXPECT_EQ(failureText([&] { Synth::kvCacheStateFromSnapshot(snapshot, 6, false); }),
              "Processing failed: voice snapshot layer count 2 != model layer count 6");
    EXPECT_EQ(failureText([] { Synth::kvCacheStateFromSnapshot({{}, 513}, 0, false); }),
              "Processing failed: voice snapshot seqLen 513 exceeds model capacity 512");
    snapshot.layers[1].cache.pop_back();
    EXPECT_EQ(failureText([&] { Synth::kvCacheStateFromSnapshot(snapshot, 2, true); }),
              "Processing failed: voice snapshot layer 1 has 255999 floats, expected 256000");
}

TEST_F(PocketTtsSynthesizerKVCacheTest, CapacityCheck) {
    // position + additional may reach 512 exactly; 511 + 2 = 513 is refused, as are negative
    // values and a position already past 512.
    for (const auto& [position, additional] : std::vector<std::pair<int, int>>{{512, 0}, {511, 1}, {0, 512}, {0, 0}}) {
        EXPECT_NO_THROW(Synth::validateKVCacheCapacity(position, additional)) << position << " " << additional;
    }
    EXPECT_EQ(failureText([] { Synth::validateKVCacheCapacity(511, 2); }),
              "Processing failed: PocketTTS KV cache capacity exceeded: position 511, requested 2 additional "
              "position(s), capacity 512");
    for (const auto& [position, additional] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {513, 0}}) {
        EXPECT_THROW(Synth::validateKVCacheCapacity(position, additional), PocketTTSError);
    }
}

TEST_F(PocketTtsSynthesizerKVCacheTest, PositionCounters) {
    const State empty = Synth::emptyKVCacheState(2, false);
    // Counters lose their fraction before being compared, so 3.0 and 3.9 both read 3 and agree,
    // while 3 and 4 do not.
    EXPECT_EQ(Synth::kvCachePosition(withPositions(empty, {3.0, 3.9})), 3);
    EXPECT_EQ(failureText([&] { Synth::kvCachePosition(withPositions(empty, {3, 4})); }),
              "Processing failed: PocketTTS KV cache layer positions are inconsistent");
    EXPECT_EQ(failureText([] { Synth::kvCachePosition(State{}); }),
              "Processing failed: PocketTTS KV cache state has no position counters");
    // NaN, infinity and 1e12 all fail the same validity check.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e12}) {
        EXPECT_EQ(failureText([&] { Synth::kvCachePosition(withPositions(empty, {bad, bad})); }),
                  "Processing failed: PocketTTS KV cache position counter is not a valid position");
    }
    State half = empty;
    for (auto& counter : half.positions) {
        counter = MLMultiArray::make({1}, MLMultiArrayDataType::float16);
        counter->setValue(0, 7);
    }
    // Float16 counters are read as well.
    EXPECT_EQ(Synth::kvCachePosition(half), 7);
}

// The clone gets new arrays of the same element types; 1e300 surviving shows float64 data is not
// narrowed to float, and int32 counters keep their type.
TEST_F(PocketTtsSynthesizerKVCacheTest, CloneCopiesEveryElementType) {
    State state = Synth::emptyKVCacheState(1, true);
    state.caches[0] = MLMultiArray::make({3}, MLMultiArrayDataType::float16);
    (*state.vCaches)[0] = MLMultiArray::make({2}, MLMultiArrayDataType::float64);
    state.positions[0] = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    state.caches[0]->setValue(2, 1.5);
    (*state.vCaches)[0]->setValue(1, 1e300);
    state.positions[0]->setValue(0, 42);
    const State clone = Synth::cloneKVCacheState(state);
    EXPECT_NE(clone.caches[0], state.caches[0]);
    EXPECT_EQ(clone.caches[0]->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(clone.caches[0]->value(2), 1.5);
    EXPECT_EQ((*clone.vCaches)[0]->value(1), 1e300);
    EXPECT_EQ(clone.positions[0]->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(clone.positions[0]->value(0), 42);
}

TEST_F(PocketTtsSynthesizerKVCacheTest, CloneStaysWhenTheOriginalIsWrittenInPlace) {
    const auto model = conditioner({.id = "clone_in_place"});
    const auto keys = layerKeys(2, false, false);
    State original = Synth::emptyKVCacheState(2, false);
    const auto first = rows(1, 5);
    // The scripted conditioner writes into the arrays it is given, so only a deep clone keeps the
    // first step's contents.
    Synth::runCondStep(first, 0, original, *model, keys);
    const State clone = Synth::cloneKVCacheState(original);
    const MLMultiArray* given = original.caches[0].get();  // a handle would keep the model from writing it
    const auto second = rows(1, 9);
    Synth::runCondStep(second, 0, original, *model, keys);
    ASSERT_EQ(original.caches[0].get(), given);  // the model wrote into the array it was given
    // The second step wrote 9 at position 1 of the original, while the clone still has only the 5
    // at position 0 and a counter of 1.
    EXPECT_EQ(given->value(1 * row), 9.0);
    EXPECT_EQ(keyAt(clone, 0, 0), 5.0);
    EXPECT_EQ(keyAt(clone, 0, 1), 0.0);
    EXPECT_EQ(Synth::kvCachePosition(clone), 1);
    EXPECT_EQ(Synth::kvCachePosition(original), 2);
}

TEST_F(PocketTtsSynthesizerKVCacheTest, CondPrefillWindows) {
    const auto model = conditioner({.id = "prefill_windows"});
    const auto keys = layerKeys(2, false, false);
    State state = Synth::emptyKVCacheState(2, false);
    const auto flat = rows(298, 1);  // two rows short of the 300 asked for
    // Windows hold at most 256 rows: 300 splits into 256 and 44, each sent as a {1, 256, 1024}
    // input whose valid_len gives the real count.
    Synth::runCondPrefill(flat, 300, state, *model, keys);
    const auto calls = recordedCalls("prefill_windows");
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].at("valid_len").values, std::vector<float>{256});
    EXPECT_EQ(calls[1].at("valid_len").values, std::vector<float>{44});
    EXPECT_EQ(calls[0].at("conditioning").shape, (MLShape{1, 256, 1024}));
    EXPECT_EQ(Synth::kvCachePosition(state), 300);
    for (const int layer : {0, 1}) {
        EXPECT_EQ(keyAt(state, layer, 0), 1.0);
        // Positions 298 and 299, past the 298 rows given, come out 0, yet the counter still
        // advances by the 300 asked for.
        EXPECT_EQ(keyAt(state, layer, 297), 298.0);
        EXPECT_EQ(keyAt(state, layer, 298), 0.0);
        // The values half receives the same row heads.
        EXPECT_EQ(state.caches[layer]->value(valuesStart + 297 * row), 298.0);
    }

    // An empty prefill makes no call, even on a full cache, since 512 + 0 fits.
    Synth::runCondPrefill({}, 0, state, *model, keys);
    State full = withPositions(state, {512, 512});
    Synth::runCondPrefill({}, 0, full, *model, keys);
    EXPECT_EQ(recordedCalls("prefill_windows").size(), 2U);
    // Capacity is checked before any window runs, so the refused call adds no recorded call.
    EXPECT_EQ(failureText([&] { Synth::runCondPrefill(flat, 300, state, *model, keys); }),
              "Processing failed: PocketTTS KV cache capacity exceeded: position 300, requested 300 additional "
              "position(s), capacity 512");
    EXPECT_EQ(recordedCalls("prefill_windows").size(), 2U);
}

TEST_F(PocketTtsSynthesizerKVCacheTest, FailedLaterWindowKeepsTheEarlierOnes) {
    const auto model = conditioner({.id = "prefill_fails", .failAtCall = 2});
    State state = Synth::emptyKVCacheState(2, false);
    // The second window throws, and the state keeps the first window's 256 positions with no
    // rollback.
    EXPECT_THROW(Synth::runCondPrefill(rows(300, 1), 300, state, *model, layerKeys(2, false, false)),
                 platform::ml::MLError);
    EXPECT_EQ(Synth::kvCachePosition(state), 256);
    EXPECT_EQ(keyAt(state, 1, 255), 256.0);
}

TEST_F(PocketTtsSynthesizerKVCacheTest, FlowLMStepInputsAndOutputs) {
    const auto sequence = Synth::createSequenceFromLatent(ramp(32, 7));
    const auto bos = Synth::createBosEmbedding(ramp(32, 0.5F));
    for (const bool split : {false, true}) {
        const std::string id = split ? "step_split" : "step_joined";
        // The scripted step returns its position in element 0 and the running sum of written first
        // values in elements 1 and 2, and gives out the listed EOS logits one per call, passing
        // NaN through.
        const auto model = flowLm({.id = id, .split = split, .logits = {-4.0F, std::nanf("")}});
        const auto keys = layerKeys(2, split, true);
        State state = Synth::emptyKVCacheState(2, split);
        const auto first = Synth::runFlowLMStep(sequence, bos, state, *model, keys);
        EXPECT_EQ(first.eosLogit, -4.0F);
        EXPECT_EQ(first.transformerOut->value(0), 0.0);
        EXPECT_EQ(first.transformerOut->value(1), 7.0);
        // The caches returned by the first step must be the very arrays the second call receives.
        const auto returned = state.caches;
        const auto second = Synth::runFlowLMStep(sequence, bos, state, *model, keys);
        EXPECT_TRUE(std::isnan(second.eosLogit));
        EXPECT_EQ(second.transformerOut->value(0), 1.0);
        EXPECT_EQ(second.transformerOut->value(2), 14.0);
        const auto calls = recordedCalls(id);
        ASSERT_EQ(calls.size(), 2U);
        // Only the joined model takes bos_emb as an input.
        EXPECT_EQ(calls[0].contains("bos_emb"), !split);
        EXPECT_EQ(calls[1].at(split ? "k_cache0" : "cache0").array, returned[0].get());
        EXPECT_EQ(calls[1].at(split ? "k_cache1" : "cache1").array, returned[1].get());
        // The sequence is passed as the same array, not a copy.
        EXPECT_EQ(calls[1].at("sequence").array, sequence.get());
        EXPECT_EQ(Synth::kvCachePosition(state), 2);
    }
}

TEST_F(PocketTtsSynthesizerKVCacheTest, FlowLMStepReadsFloat16Outputs) {
    const auto model = flowLm({.id = "step_half", .float16 = true, .logits = {-3.5F}});
    State state = Synth::emptyKVCacheState(2, false);
    const auto result = Synth::runFlowLMStep(Synth::createNaNSequence(), Synth::createBosEmbedding(ramp(32)), state,
                                             *model, layerKeys(2, false, true));
    // A float16 transformer output stays float16, and the EOS logit is still read from it.
    EXPECT_EQ(result.transformerOut->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(result.eosLogit, -3.5F);
}

TEST_F(PocketTtsSynthesizerKVCacheTest, FlowLMStepFailures) {
    const auto sequence = Synth::createNaNSequence();
    const auto bos = Synth::createBosEmbedding(ramp(32));
    auto noOutputs = layerKeys(2, false, true);
    // Keys without an EOS output, a full cache and a layer count that differs from the state's
    // arrays are each refused before any model call.
    noOutputs.eosLogit.reset();
    const auto plain = flowLm({.id = "step_plain"});
    State state = Synth::emptyKVCacheState(2, false);
    EXPECT_EQ(failureText([&] { Synth::runFlowLMStep(sequence, bos, state, *plain, noOutputs); }),
              "Processing failed: flowlm_step layer keys missing transformer/eos outputs");
    State full = withPositions(state, {512, 512});
    EXPECT_EQ(failureText([&] { Synth::runFlowLMStep(sequence, bos, full, *plain, layerKeys(2, false, true)); }),
              "Processing failed: PocketTTS KV cache capacity exceeded: position 512, requested 1 additional "
              "position(s), capacity 512");
    EXPECT_EQ(failureText([&] { Synth::runFlowLMStep(sequence, bos, state, *plain, layerKeys(3, false, true)); }),
              "Processing failed: PocketTTS KV cache state has 2 cache arrays for 3 layers");
    EXPECT_TRUE(recordedCalls("step_plain").empty());

    struct Row {
        std::string omitted;
        bool split;
        std::string message;
        int replacedCaches;     // layers whose cache array was replaced before the failure
        int replacedPositions;
    };
    const std::vector<Row> rows{
        {"transformer_out", false, "Missing flowlm_step transformer output", 0, 0},
        {"eos_logit", false, "Missing flowlm_step EOS logit", 0, 0},
        {"new_cache1", false, "Missing flowlm_step cache output: new_cache1", 1, 1},
        {"new_position0", false, "Missing flowlm_step position output: new_position0", 0, 0},
        {"new_v_cache0", true, "Missing flowlm_step v-cache output: new_v_cache0", 1, 1},
    };
    // Transformer and EOS outputs are looked up before any cache is taken; a missing new_cache1
    // leaves layer 0's cache and position already replaced, a missing new_position0 replaces
    // nothing, and a missing value cache of layer 0 comes after layer 0's key cache and position
    // but leaves every value cache as it was.
    for (const auto& row : rows) {
        // freshCaches makes the model return new arrays, so a replaced layer shows as a pointer
        // that differs from before.
        const auto model = flowLm({.id = "step_without_" + row.omitted,
                                   .split = row.split,
                                   .omitOutput = row.omitted,
                                   .freshCaches = true});
        State before = Synth::emptyKVCacheState(2, row.split);
        // after shares arrays with before until extraction replaces its pointers.
        State after = before;
        EXPECT_EQ(failureText([&] { Synth::runFlowLMStep(sequence, bos, after, *model, layerKeys(2, row.split, true)); }),
                  "Processing failed: " + row.message);
        for (int layer = 0; layer < 2; ++layer) {
            EXPECT_EQ(after.caches[layer] != before.caches[layer], layer < row.replacedCaches) << row.omitted;
            EXPECT_EQ(after.positions[layer] != before.positions[layer], layer < row.replacedPositions) << row.omitted;
            if (row.split) {
                EXPECT_EQ((*after.vCaches)[layer], (*before.vCaches)[layer]) << row.omitted;
            }
        }
    }
}

TEST_F(PocketTtsSynthesizerKVCacheTest, ValueOutputsWithoutValueCachesAreDropped) {
    const auto model = flowLm({.id = "step_values_dropped", .split = true});
    State state = Synth::emptyKVCacheState(2, true);
    // A state without value caches, given a split model's outputs.
    state.vCaches.reset();
    // A split model's outputs taken into a state that keeps no value caches.
    const auto outputs = model->prediction(platform::ml::MLDictionaryFeatureProvider([&] {
        Synth::Features inputs{{"sequence", platform::ml::MLFeatureValue(Synth::createNaNSequence())}};
        State split = Synth::emptyKVCacheState(2, true);
        Synth::addCacheInputs(inputs, split, 2);
        return inputs;
    }()));
    // Key caches and positions are taken, and value outputs are ignored because the state has
    // nowhere to put them.
    Synth::extractCacheOutputs(*outputs, state, layerKeys(2, true, true), "flowlm_step");
    EXPECT_FALSE(state.vCaches);
    EXPECT_EQ(state.caches[1], outputs->featureValue("new_k_cache1")->multiArrayValue());
    EXPECT_EQ(Synth::kvCachePosition(state), 1);
    // Even when value caches are dropped, each named value output must still exist.
    auto missing = layerKeys(2, true, true);
    (*missing.vCacheKeys)[1] = "absent";
    EXPECT_EQ(failureText([&] { Synth::extractCacheOutputs(*outputs, state, missing, "cond_step"); }),
              "Processing failed: Missing cond_step v-cache output: absent");
}

TEST_F(PocketTtsSynthesizerKVCacheTest, ConditioningTokenAndCacheInputs) {
    const auto source = ramp(2048);
    // Takes 1024 floats from offset 1024, so its first value is the source's element 1024; offset
    // plus width must fit within the source.
    const auto token = Synth::createConditioningToken(source, 1024, 1024);
    EXPECT_EQ(token->shape(), (MLShape{1, 1, 1024}));
    EXPECT_EQ(token->value(0), 1024.0);
    EXPECT_EQ(failureText([&] { Synth::createConditioningToken(source, 1025, 1024); }),
              "Processing failed: conditioning source has 2048 floats, expected 1025 + 1024");

    Synth::Features joined;
    // The last argument is the number of layers added: two joined layers add cacheN and positionN
    // each, and one split layer adds k_cache0, v_cache0 and position0.
    Synth::addCacheInputs(joined, Synth::emptyKVCacheState(2, false), 2);
    EXPECT_EQ(joined.size(), 4U);
    EXPECT_TRUE(joined.contains("cache1") && joined.contains("position1"));
    Synth::Features split;
    Synth::addCacheInputs(split, Synth::emptyKVCacheState(2, true), 1);
    EXPECT_EQ(split.size(), 3U);
    EXPECT_TRUE(split.contains("k_cache0") && split.contains("v_cache0") && split.contains("position0"));
}

class PocketTtsSynthesizerPrefillTest : public PocketTtsSynthesizerKVCacheTest {
protected:
    // Prompt rows start with 100, 101 and so on, and the prompt length equals the row count.
    static PocketTtsVoiceData clonedVoice(std::int64_t frames) { return {rows(frames, 100), frames, std::nullopt}; }
    // One embedding per token, with first values 1000, 1001 and so on.
    static std::vector<std::vector<float>> text(std::size_t tokens) {
        std::vector<std::vector<float>> embeddings;
        for (std::size_t index = 0; index < tokens; ++index) embeddings.push_back(rows(1, 1000 + static_cast<float>(index)));
        return embeddings;
    }

    const PocketTtsLayerKeys keys = layerKeys(2, false, false);
    const std::optional<std::vector<float>> bosBeforeVoice = rows(1, -1);
};

TEST_F(PocketTtsSynthesizerPrefillTest, StepByStep) {
    // One layer: each call returns a fresh 4 MB cache, and 136 calls are made.
    const auto step = conditioner({.id = "prefill_steps", .layers = 1});
    testsupport::CapturedLog log("PocketTtsSynthesizer");
    // With no batched keys, each row is one conditioner call: the bos-before-voice row at 0,
    // prompt rows at 1 to 125 with 100 to 224, and text at 126 to 135 with 1000 to 1009.
    const State state = Synth::prefillKVCache(clonedVoice(125), text(10), bosBeforeVoice, *step,
                                              layerKeys(1, false, false), *step, std::nullopt, true);
    EXPECT_EQ(recordedCalls("prefill_steps").size(), 1U + 125U + 10U);
    EXPECT_EQ(Synth::kvCachePosition(state), 136);
    EXPECT_EQ(keyAt(state, 0, 0), -1.0);
    EXPECT_EQ(keyAt(state, 0, 1), 100.0);
    EXPECT_EQ(keyAt(state, 0, 125), 224.0);
    EXPECT_EQ(keyAt(state, 0, 126), 1000.0);
    EXPECT_EQ(keyAt(state, 0, 135), 1009.0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"KV cache prefilled to position 136"});
}

TEST_F(PocketTtsSynthesizerPrefillTest, Batched) {
    const auto step = conditioner({.id = "prefill_fast_step"});
    const auto prefill = conditioner({.id = "prefill_fast"});
    const State state =
        Synth::prefillKVCache(clonedVoice(125), text(300), bosBeforeVoice, *step, keys, *prefill, keys, true);
    const auto calls = recordedCalls("prefill_fast");
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0].at("valid_len").values, std::vector<float>{126});
    EXPECT_EQ(calls[2].at("valid_len").values, std::vector<float>{44});
    EXPECT_TRUE(recordedCalls("prefill_fast_step").empty());
    EXPECT_EQ(Synth::kvCachePosition(state), 426);
    EXPECT_EQ(keyAt(state, 0, 0), -1.0);
    EXPECT_EQ(keyAt(state, 0, 125), 224.0);
    EXPECT_EQ(keyAt(state, 0, 126), 1000.0);
    EXPECT_EQ(keyAt(state, 0, 425), 1299.0);
}

TEST_F(PocketTtsSynthesizerPrefillTest, VoicesWithoutPromptOrWithSnapshot) {
    const auto step = conditioner({.id = "prefill_voices"});
    // A voice with no prompt rows needs no bos-before-voice row, so text starts at position 0.
    const State textOnly = Synth::prefillKVCache(clonedVoice(0), text(2), std::nullopt, *step, keys, *step, keys, false);
    EXPECT_EQ(Synth::kvCachePosition(textOnly), 2);
    EXPECT_EQ(keyAt(textOnly, 0, 0), 1000.0);

    // A snapshot voice starts the cache at its seqLen: 10 rows per layer are 5 key and 5 value
    // positions, keys 50 to 54, and text follows at position 5.
    PocketTtsVoiceData shipped{{}, 0, PocketTtsVoiceCacheSnapshot{{{rows(10, 50), 5}, {rows(10, 50), 5}}, 5}};
    const State snapshot = Synth::prefillKVCache(shipped, text(1), std::nullopt, *step, keys, *step, keys, false);
    EXPECT_EQ(Synth::kvCachePosition(snapshot), 6);
    EXPECT_EQ(keyAt(snapshot, 0, 4), 54.0);
    EXPECT_EQ(keyAt(snapshot, 0, 5), 1000.0);
    EXPECT_EQ(recordedCalls("prefill_voices").size(), 3U);
}

TEST_F(PocketTtsSynthesizerPrefillTest, PreconditionsFailBeforeAnyModelCall) {
    const auto step = conditioner({.id = "prefill_refused"});
    const auto prefill = [&](const PocketTtsVoiceData& voice, const std::vector<std::vector<float>>& embeddings,
                             const std::optional<std::vector<float>>& bos) {
        return failureText([&] { Synth::prefillKVCache(voice, embeddings, bos, *step, keys, *step, keys, true); });
    };
    // A cloned voice is refused without a bos-before-voice row or with one of the wrong size, with
    // fewer than promptLength × 1024 prompt floats, or with a text embedding that is not 1024
    // floats.
    EXPECT_EQ(prefill(clonedVoice(125), text(1), std::nullopt),
              "Processing failed: PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download "
              "the language pack to get constants_bin/bos_before_voice.bin.");
    EXPECT_EQ(prefill(clonedVoice(125), text(1), std::vector<float>(1023)),
              "Processing failed: bos_before_voice has 1023 floats, expected 1024");
    auto shortPrompt = clonedVoice(3);
    shortPrompt.promptLength = 4;
    EXPECT_EQ(prefill(shortPrompt, text(1), bosBeforeVoice),
              "Processing failed: voice prompt has 3072 floats, expected 4 × 1024");
    EXPECT_EQ(prefill(clonedVoice(1), {std::vector<float>(1000)}, bosBeforeVoice),
              "Processing failed: text embedding has 1000 floats, expected 1024");
    // Every check runs before the first model call.
    EXPECT_TRUE(recordedCalls("prefill_refused").empty());
}

}  // namespace
}  // namespace tessaro
