/*
 * Checks the manager's static buffer helpers one at a time. They build a fixed-width mel window
 * from a carried cache and a new chunk, cut the next cache from a chunk's tail, and copy one
 * encoder frame into or out of strided arrays. The tests also cover the errors for arrays of the
 * wrong rank, width, type or length, the parsing of the two voice-activity environment settings,
 * and the root-mean-square level. Most input arrays come from grid with padded row strides, so the
 * helpers must follow strides rather than index raw storage.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "platform/foundation/Environment.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using platform::foundation::ScopedEnvironment;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;
using tessaro::ASRError;
using Manager = tessaro::StreamingNemotronMultilingualAsrManager;

namespace {

// Window geometry shared by the mel tests: 3 bands and an 8-frame window whose first 3 frames hold
// the cache, which leaves 5 frames for the chunk.
constexpr std::int64_t bands = 3;
constexpr std::int64_t total = 8;
constexpr std::int64_t carried = 3;

// [1, rows, columns] float32 with element (r, c) = 100 r + c + base, its
// strides padded by `pad` elements per row when asked.
std::shared_ptr<MLMultiArray> grid(std::int64_t rows, std::int64_t columns, float base = 0.0f, std::int64_t pad = 0) {
    // Storage holds rows * rowStride elements. When pad > 0 the view's row stride is larger than
    // its width, so a helper that ignores strides reads padding instead of the next row.
    const std::int64_t rowStride = columns + pad;
    auto storage = MLMultiArray::make({rows * rowStride}, MLMultiArrayDataType::float32);
    // Example: rows 3, columns 5 and pad 1 give strides {18, 6, 1}, so element (2, 4) sits at flat
    // offset 2 * 6 + 4 = 16.
    auto array = MLMultiArray::view(storage, 0, {1, rows, columns}, {rows * rowStride, rowStride, 1});
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t c = 0; c < columns; ++c) array->setValueAt({0, r, c}, 100.0 * r + c + base);
    }
    return array;
}

// Reads band r across every frame of a [1, rows, frames] array through valueAt, so it also works
// on padded views.
std::vector<double> row(const MLMultiArray& array, std::int64_t r) {
    std::vector<double> values;
    for (std::int64_t c = 0; c < array.shape()[2]; ++c) values.push_back(array.valueAt({0, r, c}));
    return values;
}

TEST(StreamingNemotronMultilingualAsrManagerBuffersTest, TheMelWindowPutsTheCacheBeforeTheChunk) {
    struct Case {
        std::string name;
        std::optional<std::int64_t> cacheFrames;
        std::int64_t chunkFrames;
        std::vector<double> band1;
    };
    // Cache values are 1100 + ..., chunk values 100 + ... in band 1.
    const std::vector<Case> cases{
        {"first chunk", std::nullopt, 5, {0, 0, 0, 100, 101, 102, 103, 104}},
        {"short chunk", 3, 2, {1100, 1101, 1102, 100, 101, 0, 0, 0}},
        {"long chunk", 3, 7, {1100, 1101, 1102, 100, 101, 102, 103, 104}},
        {"short cache", 2, 5, {1100, 1101, 0, 100, 101, 102, 103, 104}},
    };
    // In 'first chunk' the three cache frames are zero and only five chunk frames follow. 'long
    // chunk' drops the frames past total - carried = 5. 'short chunk' zero-fills the tail. 'short
    // cache' leaves frame 2 at zero, so the chunk always starts at frame 3.
    for (const auto& c : cases) {
        // Cache rows are padded by two elements and chunk rows by one, so neither input is dense,
        // but the window must be.
        const auto cache = c.cacheFrames ? grid(bands, *c.cacheFrames, 1000.0f, 2) : nullptr;
        const auto chunk = grid(bands, c.chunkFrames, 0.0f, 1);
        const auto window = Manager::prependMelCachePure(cache, *chunk, total, bands, carried);
        EXPECT_EQ(window->shape(), (MLShape{1, bands, total})) << c.name;
        EXPECT_TRUE(window->isDense()) << c.name;
        EXPECT_EQ(row(*window, 1), c.band1) << c.name;
    }
}

TEST(StreamingNemotronMultilingualAsrManagerBuffersTest, TheNextCacheIsTheChunksLastFrames) {
    const auto chunk = grid(bands, 5, 0.0f, 3);
    // A 5-frame chunk gives its last three frames, which are 202 to 204 in band 2.
    const auto cache = Manager::extractMelCachePure(*chunk, bands, carried);
    EXPECT_EQ(cache->shape(), (MLShape{1, bands, carried}));
    EXPECT_EQ(row(*cache, 2), (std::vector<double>{202, 203, 204}));
    const auto shortChunk = grid(bands, 2);
    // A 2-frame chunk gives both of its frames, so this cache is narrower than carried.
    const auto shortCache = Manager::extractMelCachePure(*shortChunk, bands, carried);
    EXPECT_EQ(row(*shortCache, 0), (std::vector<double>{0, 1}));
    // Prepending the narrow cache leaves window frame 2 at zero, and the chunk still starts at
    // frame 3.
    const auto window = Manager::prependMelCachePure(shortCache, *grid(bands, 5, 50.0f), total, bands, carried);
    EXPECT_EQ(row(*window, 0), (std::vector<double>{0, 1, 0, 50, 51, 52, 53, 54}));
}

TEST(StreamingNemotronMultilingualAsrManagerBuffersTest, FillAndExtractGiveTheSameFrames) {
    // "encoded" [1, D=4, T=3] and "encoder_proj" [1, T=3, P=5], padded.
    const auto encoded = grid(4, 3, 0.0f, 2);
    const auto projected = grid(3, 5, 0.0f, 4);
    auto step = MLMultiArray::make({1, 4, 1}, MLMultiArrayDataType::float32);
    auto projectedStep = MLMultiArray::make({1, 1, 5}, MLMultiArrayDataType::float32);
    // encoded is [1, D, T], so frame t is a column whose element i is 100 i + t. encoder_proj is
    // [1, T, P], so frame t is a row whose element i is 100 t + i. fill writes into a step the
    // caller allocated, while extract returns a new array, and the two must agree.
    for (std::int64_t t = 0; t < 3; ++t) {
        Manager::fillEncoderStep(*step, *encoded, t);
        const auto extracted = Manager::extractEncoderStep(*encoded, t);
        EXPECT_EQ(extracted->shape(), (MLShape{1, 4, 1}));
        for (std::int64_t i = 0; i < 4; ++i) {
            EXPECT_EQ(step->value(i), 100.0 * i + t);
            EXPECT_EQ(extracted->value(i), 100.0 * i + t);
        }
        Manager::fillEncoderProjStep(*projectedStep, *projected, t);
        const auto extractedProjection = Manager::extractEncoderProjStep(*projected, t);
        EXPECT_EQ(extractedProjection->shape(), (MLShape{1, 1, 5}));
        for (std::int64_t i = 0; i < 5; ++i) {
            EXPECT_EQ(projectedStep->value(i), 100.0 * t + i);
            EXPECT_EQ(extractedProjection->value(i), 100.0 * t + i);
        }
    }
    // Half precision is widened.
    auto half = MLMultiArray::make({1, 4, 3}, MLMultiArrayDataType::float16);
    // 0.5 is exact in float16, so the value widened to float32 compares equal.
    half->setValueAt({0, 2, 1}, 0.5);
    Manager::fillEncoderStep(*step, *half, 1);
    EXPECT_EQ(step->value(2), 0.5);
}

TEST(StreamingNemotronMultilingualAsrManagerBuffersTest, FramesAreNeverReadOrWrittenOutsideAnArray) {
    const auto encoded = grid(4, 3);
    auto narrow = MLMultiArray::make({1, 3, 1}, MLMultiArrayDataType::float32);
    auto flat = MLMultiArray::make({4, 3}, MLMultiArrayDataType::float32);
    auto integers = MLMultiArray::make({1, 4, 3}, MLMultiArrayDataType::int32);
    auto step = MLMultiArray::make({1, 4, 1}, MLMultiArrayDataType::float32);
    // Frame 3 is past a 3-frame encoded array. A 3-wide step cannot take a 4-deep frame. Rank 2
    // and int32 data are refused. In encoder_proj, frames run along dimension 1, so a [1, 4, 3]
    // array has frames 0 to 3 and frame 4 is out of range.
    const std::vector<std::pair<std::string, std::function<void()>>> cases{
        {"Unexpected encoded [1, 4, 3] Float32: no frame 3", [&] { Manager::extractEncoderStep(*encoded, 3); }},
        {"Unexpected encoded [1, 4, 3] Float32: width 3 expected", [&] { Manager::fillEncoderStep(*narrow, *encoded, 0); }},
        {"Unexpected encoded [4, 3] Float32: rank 3 expected", [&] { Manager::extractEncoderStep(*flat, 0); }},
        {"Unexpected encoded [1, 4, 3] Int32: floats expected", [&] { Manager::fillEncoderStep(*step, *integers, 0); }},
        {"Unexpected encoder_proj [1, 4, 3] Float32: no frame 4", [&] { Manager::extractEncoderProjStep(*encoded, 4); }},
    };
    for (const auto& [message, call] : cases) {
        // Each call must throw an ASRError whose text is the processing-failed prefix plus the
        // case's message. A call that returns normally is recorded as a failure.
        try {
            call();
            ADD_FAILURE() << "no error: " << message;
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + message);
        }
    }
}

TEST(StreamingNemotronMultilingualAsrManagerBuffersTest, ReadsTheEnergyGateSettingsByTheirRules) {
    // Accepted thresholds lie strictly between 0 and 1 and must parse completely. 0, 1, 1.5,
    // negatives, junk, empty text and a trailing space all fall back to 0, the same as unset.
    const std::vector<std::pair<std::optional<std::string>, float>> thresholds{
        {std::nullopt, 0.0f}, {"0.02", 0.02f}, {"0.5", 0.5f}, {"1", 0.0f},  {"0", 0.0f},
        {"-0.5", 0.0f},       {"abc", 0.0f},   {"", 0.0f},    {"1.5", 0.0f}, {"0.02 ", 0.0f}};
    for (const auto& [value, expected] : thresholds) {
        ScopedEnvironment threshold("TESSARO_VAD_RMS_THRESHOLD", value);
        // The getter is called inside each scope with a different expected value, so it must read
        // the environment afresh on every call rather than cache it.
        EXPECT_EQ(Manager::vadRmsThreshold(), expected) << value.value_or("unset");
    }
    // Hangover takes a positive whole number with an optional leading plus. Zero, negatives,
    // decimals, a leading space, empty text, a doubled sign and a value too large for 64 bits all
    // give the default of 2.
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> hangovers{
        {std::nullopt, 2}, {"5", 5}, {"+3", 3}, {"1", 1},  {"0", 2}, {"-1", 2},
        {"3.5", 2},        {" 4", 2}, {"", 2},   {"+-4", 2}, {"99999999999999999999", 2}};
    for (const auto& [value, expected] : hangovers) {
        ScopedEnvironment hangover("TESSARO_VAD_HANGOVER_CHUNKS", value);
        EXPECT_EQ(Manager::vadHangoverChunks(), expected) << value.value_or("unset");
    }
}

TEST(StreamingNemotronMultilingualAsrManagerBuffersTest, RootMeanSquareOfExactLevels) {
    // An empty buffer must give 0 rather than dividing by a zero count.
    EXPECT_EQ(Manager::rootMeanSquare({}), 0.0f);
    std::vector<float> samples(1280);
    // Every sample whose index is a multiple of 3 is negative, but every square is the same. The
    // mean square is therefore 0.0025 squared, and the test expects exactly 0.0025 back.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 3 ? 0.0025f : -0.0025f;
    EXPECT_EQ(Manager::rootMeanSquare(samples), 0.0025f);
}

}  // namespace
