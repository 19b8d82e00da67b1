/*
 * Tests MLState, which holds one multi-array buffer per declared feature name. withMultiArray
 * lends a buffer to a callback for reading and writing. overwriteMultiArray hands a body the
 * buffer to fill, buffer returns a const reference, and format reports the element type and byte
 * count. The tests dirty the heap first, then check that buffers read zero until written, that
 * overwriting keeps earlier writes, and that any unknown name fails with missingInput.
 */
#include "platform/ml/MLState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace platform::ml;

namespace {

constexpr auto f16 = MLMultiArrayDataType::float16;
constexpr auto f32 = MLMultiArrayDataType::float32;

// Two float32 buffers of 2*256*1024 elements, each 2 MiB, plus a 3x5 float16 buffer.
std::map<std::string, MLFeatureDescription> declared() {
    return {{"a", multiArrayFeature("a", f32, {2, 256, 1024})},
            {"b", multiArrayFeature("b", f32, {2, 256, 1024})},
            {"c", multiArrayFeature("c", f16, {3, 5})}};
}

// Reads through storage<float>, so it is only used on the float32 features "a" and "b".
std::vector<float> valuesOf(MLState& state, const std::string& name) {
    std::vector<float> values;
    state.withMultiArray(name, [&](MLMultiArray& array) {
        const auto storage = array.storage<float>();
        values.assign(storage.begin(), storage.end());
    });
    return values;
}

bool allZero(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float x) { return x == 0; });
}

// Blocks of the declared size written full and released, so the next state's
// buffers are likely to reuse memory that is not zero.
void dirtyTheHeap() {
    for (int round = 0; round < 3; ++round) {
        MLState state(declared());
        for (const char* name : {"a", "b"}) {
            state.overwriteMultiArray(name, [](MLMultiArray& array) {
                const auto storage = array.storage<float>();
                std::fill(storage.begin(), storage.end(), 9.0F);
            });
        }
    }
}

}  // namespace

TEST(MLStateTest, DeclaredBuffersReadZeroOnFirstUse) {
    dirtyTheHeap();
    MLState state(declared());
    EXPECT_TRUE(allZero(valuesOf(state, "a")));
    const MLMultiArray& b = state.buffer("b");
    // Samples b at a fixed step instead of reading every element; << index reports which element
    // failed.
    for (std::int64_t index = 0; index < b.count(); index += 4099) ASSERT_EQ(b.value(index), 0.0) << index;
    // c has 3*5 = 15 elements, so index 14 is the last.
    EXPECT_EQ(state.buffer("c").value(14), 0.0);
}

TEST(MLStateTest, AnOverwrittenBufferHoldsWhatItsBodyWroteAndTheOthersStayZero) {
    dirtyTheHeap();
    MLState state(declared());
    EXPECT_EQ(state.format("a").dataType, f32);
    // 2*256*1024 float32 elements * 4 bytes each. For c, 15 float16 elements take 2 bytes each,
    // giving 30.
    EXPECT_EQ(state.format("a").byteCount, 2u * 256 * 1024 * 4);
    EXPECT_EQ(state.format("c").dataType, f16);
    EXPECT_EQ(state.format("c").byteCount, 30u);
    state.overwriteMultiArray("a", [](MLMultiArray& array) {
        EXPECT_EQ(array.shape(), (MLShape{2, 256, 1024}));
        const auto storage = array.storage<float>();
        // The repeating i % 7 pattern makes a wrong or shifted element show up.
        for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<float>(i % 7);
    });
    const auto a = valuesOf(state, "a");
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], static_cast<float>(i % 7)) << i;
    EXPECT_TRUE(allZero(valuesOf(state, "b")));
}

TEST(MLStateTest, OverwritingAUsedBufferKeepsItsValuesAndAFailedBodyLeavesTheZeroFill) {
    MLState state(declared());
    state.withMultiArray("c", [](MLMultiArray& array) { array.setValue(3, 2.5); });
    // The body sees the 2.5 written earlier, so overwriting does not clear a buffer that was
    // already used.
    state.overwriteMultiArray("c", [](MLMultiArray& array) { EXPECT_EQ(array.value(3), 2.5); });

    dirtyTheHeap();
    MLState fresh(declared());
    // When the body throws, the error reaches the caller and buffer a still reads zero.
    EXPECT_THROW(fresh.overwriteMultiArray("a", [](MLMultiArray&) { throw MLError(MLError::Code::predictionFailed, "stop"); }),
                 MLError);
    EXPECT_TRUE(allZero(valuesOf(fresh, "a")));
}

TEST(MLStateTest, UnknownNamesAreMissingInputs) {
    MLState state(declared());
    // Each of the four accessors is called with the undeclared name "d".
    for (const auto& use : std::vector<std::function<void()>>{
             [&] { state.format("d"); },
             [&] { state.withMultiArray("d", [](MLMultiArray&) {}); },
             [&] { state.overwriteMultiArray("d", [](MLMultiArray&) {}); },
             [&] { state.buffer("d"); }}) {
        try {
            use();
            ADD_FAILURE() << "no error";
        } catch (const MLError& error) {
            EXPECT_EQ(error.code(), MLError::Code::missingInput);
        }
    }
}
