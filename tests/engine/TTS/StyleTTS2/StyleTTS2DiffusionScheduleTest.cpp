/*
 * Checks the Karras noise schedule produced by karrasSigmas against a plain re-statement of its
 * formula. That re-statement is the anonymous `reference`, and the comparison is bit for bit. It
 * also pins the engine's own five-step schedule to known values, and checks that fewer than two
 * steps are refused with an invalid_argument naming the function and the count.
 */
#include "engine/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Constants.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

using tessaro::StyleTTS2DiffusionSchedule::karrasSigmas;
namespace Constants = tessaro::StyleTTS2Constants;

namespace {

// The schedule's formula written out plainly.
std::vector<double> reference(int steps, double sigmaMin, double sigmaMax, double rho) {
    // Levels are interpolated in sigma^(1/rho) space, so with rho 9 most of the steps crowd near
    // sigmaMin.
    const double a = std::pow(sigmaMax, 1.0 / rho);
    const double b = std::pow(sigmaMin, 1.0 / rho);
    std::vector<double> sigmas;
    for (int i = 0; i < steps; ++i) {
        // t runs from 0 to 1 inclusive, which needs steps of at least 2; one step would divide by
        // zero here. For steps 2, t is 0 then 1, giving exactly sigmaMax then sigmaMin.
        const double t = double(i) / double(steps - 1);
        sigmas.push_back(std::pow(a + t * (b - a), rho));
    }
    // A final level of exactly zero follows the interpolated ones, so the result holds steps + 1
    // values.
    sigmas.push_back(0.0);
    return sigmas;
}

}  // namespace

TEST(StyleTTS2DiffusionScheduleTest, EqualsTheFormulaBitForBit) {
    for (const int steps : {5, 2}) {
        const auto sigmas = karrasSigmas(steps, Constants::sigmaMin, Constants::sigmaMax, Constants::rhoSchedule);
        const auto expected = reference(steps, Constants::sigmaMin, Constants::sigmaMax, Constants::rhoSchedule);
        ASSERT_EQ(sigmas.size(), expected.size());
        for (std::size_t i = 0; i < sigmas.size(); ++i) {
            // Comparing bit patterns rather than doubles makes even a one-ulp difference fail, so
            // karrasSigmas must evaluate the same operations in the same order as `reference`.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(sigmas[i]), std::bit_cast<std::uint64_t>(expected[i]))
                << steps << " steps, level " << i;
        }
    }
}

TEST(StyleTTS2DiffusionScheduleTest, EngineScheduleFallsFromSigmaMaxToZero) {
    const auto sigmas = karrasSigmas(Constants::diffusionSteps, Constants::sigmaMin, Constants::sigmaMax,
                                     Constants::rhoSchedule);
    // Five diffusion steps give five levels plus the trailing zero.
    ASSERT_EQ(sigmas.size(), 6u);
    EXPECT_NEAR(sigmas[0], 3.0, 1e-12);
    EXPECT_NEAR(sigmas[1], 0.5579, 0.00005);
    EXPECT_NEAR(sigmas[2], 0.07036, 0.000005);
    EXPECT_NEAR(sigmas[3], 0.004758, 0.0000005);
    EXPECT_NEAR(sigmas[4], 0.0001, 1e-16);
    EXPECT_EQ(sigmas[5], 0.0);

    // The same constants written as literals, with the smallest step count accepted: only the two
    // end points and the zero remain.
    const auto two = karrasSigmas(2, 1e-4, 3.0, 9.0);
    ASSERT_EQ(two.size(), 3u);
    EXPECT_NEAR(two[0], 3.0, 1e-12);
    EXPECT_NEAR(two[1], 1e-4, 1e-16);
    EXPECT_EQ(two[2], 0.0);
}

TEST(StyleTTS2DiffusionScheduleTest, FewerThanTwoStepsAreRefused) {
    for (const int steps : {1, 0, -3}) {
        try {
            karrasSigmas(steps, 1e-4, 3.0, 9.0);
            ADD_FAILURE() << steps << " steps were accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find("karrasSigmas"), std::string::npos) << error.what();
            // The message must carry the rejected count itself, including a negative one such as
            // -3.
            EXPECT_NE(std::string(error.what()).find(std::to_string(steps)), std::string::npos) << error.what();
        }
    }
}
