/*
 * Tests InterpolationCoefficients and SilenceAwareFbank::silentFrames. InterpolationCoefficients
 * maps an input of one length onto another by blending, for each output position, a lower and an
 * upper input index. silentFrames flags the analysis frames whose samples are all zero.
 */
#include "engine/Diarizer/Offline/Extraction/WeightInterpolation.hpp"

#include "engine/Diarizer/Offline/Extraction/SilenceAwareFbank.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tessaro;
using WeightInterpolation::InterpolationCoefficients;

TEST(WeightInterpolation, Table) {
    const float a = 2.0f, b = 6.0f;
    struct Case {
        const char* name;
        std::vector<float> input;
        std::int64_t outputLength;
        std::vector<float> output;
    };
    // The expected values follow half-sample alignment: output i reads source position
    // (i+0.5)·in/out−0.5, clamped to the ends. For 2 to 4 that gives −0.25→0, 0.25, 0.75 and
    // 1.25→1. For 4 to 2 it gives 0.5 and 2.5, which is why those outputs are averages of
    // neighbours.
    const std::vector<Case> cases{
        {"2 to 4", {a, b}, 4, {a, 0.75f * a + 0.25f * b, 0.25f * a + 0.75f * b, b}},
        {"equal lengths", {1, 5, 2, 8}, 4, {1, 5, 2, 8}},
        {"1 to 5", {3}, 5, {3, 3, 3, 3, 3}},
        {"4 to 2", {0, 1, 2, 3}, 2, {0.5f, 2.5f}},
        {"empty input", {}, 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor refuses a zero input length, so the empty case builds coefficients for
        // one input. Interpolating an empty vector must then still return an empty result, not
        // outputLength copies of anything.
        const InterpolationCoefficients coefficients(std::max<std::int64_t>(1, static_cast<std::int64_t>(c.input.size())),
                                                    c.outputLength);
        EXPECT_EQ(coefficients.interpolate(c.input), c.output);
    }
    const InterpolationCoefficients twoToFour(2, 4);
    EXPECT_EQ(twoToFour.lowerIndices, (std::vector<std::int64_t>{0, 0, 0, 1}));
    EXPECT_EQ(twoToFour.upperIndices, (std::vector<std::int64_t>{1, 1, 1, 1}));
    EXPECT_EQ(twoToFour.maxUpperIndex, 1);
    EXPECT_EQ(twoToFour.outputLength, 4);
}

TEST(WeightInterpolation, RefusesBadLengths) {
    EXPECT_THROW(InterpolationCoefficients(0, 4), std::invalid_argument);
    EXPECT_THROW(InterpolationCoefficients(4, 0), std::invalid_argument);
    // interpolate refuses an input whose size differs from the input length the coefficients were
    // built for.
    EXPECT_THROW(InterpolationCoefficients(3, 4).interpolate(std::vector<float>{1, 2}), std::invalid_argument);
}

TEST(SilenceAwareFbank, SilentFramesTable) {
    std::vector<float> window(160000, 1.0f);
    std::fill(window.begin() + 100000, window.end(), 0.0f);
    // Frames start every 160 samples and span 400. A frame counts as silent only when it contains
    // no nonzero sample.
    const auto tail = SilenceAwareFbank::silentFrames(window, 998);
    // Frame 624 starts at 99840 and reaches the signal; frame 625 starts at 100000.
    EXPECT_FALSE(tail[624]);
    EXPECT_TRUE(tail[625]);
    EXPECT_TRUE(tail[997]);

    std::vector<float> single(400, 0.0f);
    // There is no threshold: a single 1e-30 sample is enough to make the frame non-silent.
    single[399] = 1e-30f;
    EXPECT_EQ(SilenceAwareFbank::silentFrames(single, 1), std::vector<bool>{false});
    // Negative zero compares equal to zero, so an all −0.0 frame is silent.
    std::vector<float> negativeZero(400, -0.0f);
    EXPECT_EQ(SilenceAwareFbank::silentFrames(negativeZero, 1), std::vector<bool>{true});

    // Frame 997 of 160000 samples covers 159520 to 159919.
    std::vector<float> last(160000, 0.0f);
    last[159919] = 1;
    const auto frames = SilenceAwareFbank::silentFrames(last, 1000);
    EXPECT_FALSE(frames[997]);
    EXPECT_TRUE(frames[996]);  // [159360, 159760) does not reach it
    last[159919] = 0;
    last[159920] = 1;
    // Moving the only nonzero sample one place later takes it out of frame 997 and leaves it only
    // in the frames clipped at the end of the signal.
    const auto clipped = SilenceAwareFbank::silentFrames(last, 1000);
    EXPECT_TRUE(clipped[997]);
    EXPECT_FALSE(clipped[998]);  // clipped to [159680, 160000)
    EXPECT_FALSE(clipped[999]);  // [159840, 160000)
    EXPECT_TRUE(SilenceAwareFbank::silentFrames(std::vector<float>(160000, 0.0f), 1000)[999]);
    // Asking for zero frames yields an empty result. An empty signal still gives the requested
    // count, and every frame is silent because no sample can be nonzero.
    EXPECT_TRUE(SilenceAwareFbank::silentFrames(last, 0).empty());
    EXPECT_EQ(SilenceAwareFbank::silentFrames({}, 2), (std::vector<bool>{true, true}));
}
