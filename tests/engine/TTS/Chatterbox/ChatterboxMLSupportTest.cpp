/*
 * Exercises ChatterboxMLSupport's two helpers on hand-built MLMultiArray and MLState objects.
 * floatBuffer gets arrays with padded rows, permuted outer strides, half-precision data, and
 * unreadable layouts or types. It must return the elements as floats in row-major order, or throw
 * a processingFailed ChatterboxError. seedState copies a flattened key cache and value cache into
 * per-layer float16 state tensors named kv_k_N and kv_v_N; the tests check the copied bits and
 * that every size check runs before the first write. The helpers below wrap vectors the caller
 * owns, so each vector must outlive the array built over it.
 */
#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "engine/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "platform/dsp/HalfPrecision.hpp"
#include "platform/ml/MLModelDescription.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <string>

namespace tessaro {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;
using platform::ml::MLState;

// An array over `storage` (kept alive by the caller) with the given layout.
template <class T>
std::shared_ptr<MLMultiArray> wrapped(std::vector<T>& storage, const MLShape& shape, const MLShape& strides,
                                      MLMultiArrayDataType type) {
    return MLMultiArray::wrap(storage.data(), storage.size() * sizeof(T), shape, type, strides, {});
}

// Returns the raw 16-bit half patterns of the given floats. They serve both to build float16
// inputs and as the expected state contents.
std::vector<std::uint16_t> halves(const std::vector<float>& values) {
    std::vector<std::uint16_t> result(values.size());
    platform::dsp::HalfPrecision::floatToHalf(values.data(), result.data(), values.size());
    return result;
}

// Runs body and returns the message of the ChatterboxError it throws, checking on the way that its
// case is processingFailed. When nothing is thrown it returns "no error", so a missing failure
// shows as a string mismatch; other exception types escape to the test.
std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.errorCase(), ChatterboxError::Case::processingFailed);
        return error.what();
    }
    return "no error";
}

TEST(ChatterboxMLSupport, PaddedRowsAreReadInRowMajorOrder) {
    // Strides [4, 1] put element (r, c) at index 4r + c, so indices 3 and 7 are padding (-1) that
    // must be skipped. For example, element (1, 0) reads index 4, value 3.
    std::vector<float> storage{0, 1, 2, -1, 3, 4, 5, -1};
    const auto array = wrapped(storage, {2, 3}, {4, 1}, MLMultiArrayDataType::float32);
    EXPECT_THAT(ChatterboxMLSupport::floatBuffer(*array), testing::ElementsAre(0, 1, 2, 3, 4, 5));
}

TEST(ChatterboxMLSupport, OuterDimensionsSplitFromTheInnermostOutwards) {
    // Shape [2, 2, 2] stored with the middle dimension outermost.
    std::vector<float> storage{0, 1, 4, 5, 2, 3, 6, 7};
    // With strides [2, 4, 1], element (i, j, k) sits at index 2i + 4j + k. So (0, 1, 0) reads
    // index 4 (value 2) and (1, 0, 0) reads index 2 (value 4), which gives 0 through 7 in
    // row-major order.
    const auto array = wrapped(storage, {2, 2, 2}, {2, 4, 1}, MLMultiArrayDataType::float32);
    EXPECT_THAT(ChatterboxMLSupport::floatBuffer(*array), testing::ElementsAre(0, 1, 2, 3, 4, 5, 6, 7));
}

TEST(ChatterboxMLSupport, UnreadableLayoutsAndTypesFail) {
    std::vector<float> floats(8);
    std::vector<std::int32_t> ints(6);
    std::vector<double> doubles(6);
    // An innermost stride other than 1 is rejected even though every index is in range; the
    // message repeats the strides as given.
    const auto columnMajor = wrapped(floats, {2, 3}, {1, 2}, MLMultiArrayDataType::float32);
    const auto integers = wrapped(ints, {2, 3}, {3, 1}, MLMultiArrayDataType::int32);
    const auto wide = wrapped(doubles, {2, 3}, {3, 1}, MLMultiArrayDataType::float64);
    EXPECT_EQ(failure([&] { ChatterboxMLSupport::floatBuffer(*columnMajor); }),
              "Chatterbox synthesis failed: innermost stride [1, 2] unsupported");
    // The message prints the raw numeric value of the data type, for the integer array and for the
    // double-precision array alike.
    EXPECT_EQ(failure([&] { ChatterboxMLSupport::floatBuffer(*integers); }),
              "Chatterbox synthesis failed: unexpected MLMultiArray dataType 131104");
    EXPECT_EQ(failure([&] { ChatterboxMLSupport::floatBuffer(*wide); }),
              "Chatterbox synthesis failed: unexpected MLMultiArray dataType 65600");
}

TEST(ChatterboxMLSupport, HalfPrecisionEqualsItsSingleTwin) {
    // Every value is exactly representable in half precision, including the largest finite half
    // (65504) and 2^-10. So the float16 and float32 arrays must convert to identical floats.
    const std::vector<float> values{0.5F, -2.0F, 65504.0F, 0.0009765625F, -0.0F, 3.140625F};
    std::vector<float> single = values;
    auto half = halves(values);
    const auto singleArray = wrapped(single, {3, 2}, {2, 1}, MLMultiArrayDataType::float32);
    const auto halfArray = wrapped(half, {3, 2}, {2, 1}, MLMultiArrayDataType::float16);
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(*halfArray), ChatterboxMLSupport::floatBuffer(*singleArray));
}

// Small sizes keep the expected slices readable: three layers of four values, twelve values per
// cache.
constexpr std::int64_t layers = 3;
constexpr std::int64_t layerElements = 4;

// Describes the states kv_k_0..2 and kv_v_0..2 as one-dimensional float16 tensors of layerElements
// values. Only kv_v_2 takes the given type and size, and a name equal to left is left out, so one
// test case can break exactly one state.
std::map<std::string, platform::ml::MLFeatureDescription> cacheStates(
    MLMultiArrayDataType type = MLMultiArrayDataType::float16, std::int64_t size = layerElements,
    const std::string& left = {}) {
    std::map<std::string, platform::ml::MLFeatureDescription> states;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        for (const std::string prefix : {"kv_k_", "kv_v_"}) {
            const std::string name = prefix + std::to_string(layer);
            if (name == left) continue;
            const bool odd = name == "kv_v_2";
            states[name] = platform::ml::multiArrayFeature(name, odd ? type : MLMultiArrayDataType::float16,
                                                           {odd ? size : layerElements});
        }
    }
    return states;
}

std::vector<float> counting(float first, std::size_t count) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

// Reads the named state tensor as _Float16 and returns its raw bit patterns, so that expected
// values built with halves() compare bit for bit.
std::vector<std::uint16_t> stateHalves(MLState& state, const std::string& name) {
    std::vector<std::uint16_t> values;
    state.withMultiArray(name, [&](MLMultiArray& tensor) {
        const auto storage = tensor.storage<_Float16>();
        const auto* bits = reinterpret_cast<const std::uint16_t*>(storage.data());
        values.assign(bits, bits + storage.size());
    });
    return values;
}

TEST(ChatterboxMLSupport, SeedStateWritesEachLayerAsHalves) {
    MLState state(cacheStates());
    // Keys count 0 to 11 and values count 100.5 to 111.5. Each layer's slice is therefore
    // distinct, and a mix-up between layers, or between keys and values, would show.
    auto keys = counting(0.0F, layers * layerElements);
    auto values = counting(100.5F, layers * layerElements);
    const auto kvK = wrapped(keys, {layers, layerElements}, {layerElements, 1}, MLMultiArrayDataType::float32);
    const auto kvV = wrapped(values, {layers, layerElements}, {layerElements, 1}, MLMultiArrayDataType::float32);
    ChatterboxMLSupport::seedState(state, *kvK, *kvV, layers, layerElements);
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        // Layer L owns the contiguous slice [4L, 4L + 4) of the flattened [layers, layerElements]
        // cache.
        const auto begin = static_cast<std::size_t>(layer * layerElements);
        EXPECT_EQ(stateHalves(state, "kv_k_" + std::to_string(layer)),
                  halves({keys.begin() + begin, keys.begin() + begin + layerElements}));
        EXPECT_EQ(stateHalves(state, "kv_v_" + std::to_string(layer)),
                  halves({values.begin() + begin, values.begin() + begin + layerElements}));
    }
}

TEST(ChatterboxMLSupport, SeedStateTakesHalfCachesAsTheyStandAndReadsPaddedRows) {
    MLState state(cacheStates());
    // Rows of two values padded to three, so each layer spans two rows.
    const auto wanted = counting(1.0F, layers * layerElements);
    std::vector<std::uint16_t> keys;
    const auto wantedHalves = halves(wanted);
    for (std::size_t row = 0; row < wanted.size() / 2; ++row) {
        // Each stored row holds two half values followed by one padding slot that must never reach
        // the state.
        keys.insert(keys.end(), {wantedHalves[2 * row], wantedHalves[2 * row + 1], 0xFFFF});
    }
    auto values = wanted;
    // Shape [6, 2] with strides [3, 1] means a layer of four values spans two padded rows. This
    // float16 input is expected to be copied as it stands.
    const auto kvK = wrapped(keys, {layers * 2, 2}, {3, 1}, MLMultiArrayDataType::float16);
    const auto kvV = wrapped(values, {layers * layerElements}, {1}, MLMultiArrayDataType::float32);
    ChatterboxMLSupport::seedState(state, *kvK, *kvV, layers, layerElements);
    // kv_k_2 takes elements 8 to 11, read from rows 4 and 5 past their padding, and must equal the
    // original half bits.
    EXPECT_EQ(stateHalves(state, "kv_k_2"), std::vector<std::uint16_t>(wantedHalves.begin() + 8, wantedHalves.end()));
    // The flat float32 value cache gives layer 1 the values 5, 6, 7 and 8.
    EXPECT_EQ(stateHalves(state, "kv_v_1"), halves({wanted.begin() + 4, wanted.begin() + 8}));
}

TEST(ChatterboxMLSupport, SeedStateChecksEverySizeBeforeWriting) {
    auto full = counting(1.0F, layers * layerElements);
    auto shortCache = counting(1.0F, layers * layerElements - 1);
    const auto good = wrapped(full, {layers * layerElements}, {1}, MLMultiArrayDataType::float32);
    const auto small = wrapped(shortCache, {layers * layerElements - 1}, {1}, MLMultiArrayDataType::float32);
    // The state message names kv_v_2 and the required count, layerElements = 4.
    const std::string stateMessage =
        "Chatterbox synthesis failed: state tensor kv_v_2 is missing, not float16 or smaller than 4 values";
    // The cases are: keys one short, values one short, kv_v_2 missing, kv_v_2 as float32, and
    // kv_v_2 one value short. Each must fail with its own message.
    const struct {
        std::map<std::string, platform::ml::MLFeatureDescription> states;
        const MLMultiArray* keys;
        const MLMultiArray* values;
        std::string message;
    } cases[] = {
        {cacheStates(), small.get(), good.get(), "Chatterbox synthesis failed: cache output kv_k holds 11 values, needs 12"},
        {cacheStates(), good.get(), small.get(), "Chatterbox synthesis failed: cache output kv_v holds 11 values, needs 12"},
        {cacheStates(MLMultiArrayDataType::float16, layerElements, "kv_v_2"), good.get(), good.get(), stateMessage},
        {cacheStates(MLMultiArrayDataType::float32), good.get(), good.get(), stateMessage},
        {cacheStates(MLMultiArrayDataType::float16, layerElements - 1), good.get(), good.get(), stateMessage},
    };
    for (const auto& item : cases) {
        MLState state(item.states);
        EXPECT_EQ(failure([&] { ChatterboxMLSupport::seedState(state, *item.keys, *item.values, layers, layerElements); }),
                  item.message);
        // kv_k_0 would be the first layer written, so finding it still zero shows that every check
        // ran before any copy. This relies on a fresh MLState starting zeroed.
        EXPECT_EQ(stateHalves(state, "kv_k_0"), std::vector<std::uint16_t>(layerElements, 0)) << item.message;
    }
}

}  // namespace
}  // namespace tessaro
