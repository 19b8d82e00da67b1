/*
 * Checks that SoundSpectrum starts with 28 zero bands and drops a list of any other length. It
 * rises to a higher level at once, decays towards a lower one frame by frame, and publishes its
 * bands to subscribers.
 */
#include "app/SoundSpectrum.hpp"
#include <gtest/gtest.h>

namespace quenly {
namespace {

TEST(SoundSpectrumTest, StartsAtZerosAndIgnoresAListOfAnotherLength) {
    SoundSpectrum spectrum;
    EXPECT_EQ(spectrum.bands(), std::vector<float>(28, 0.0f));
    spectrum.receive(std::vector<float>(27, 1.0f));
    EXPECT_EQ(spectrum.bands(), std::vector<float>(28, 0.0f));
}

TEST(SoundSpectrumTest, RisesAtOnceAndFallsSmoothly) {
    SoundSpectrum spectrum;
    std::vector<float> levels(28, 0.0f);
    levels[0] = 0.5f;
    spectrum.receive(levels);
    EXPECT_EQ(spectrum.bands()[0], 0.5f);
    spectrum.receive(std::vector<float>(28, 0.0f));
    // In these numbers each silent frame scales the band by 0.82: 0.5 × 0.82 = 0.41, then 0.41 ×
    // 0.82 = 0.3362.
    EXPECT_FLOAT_EQ(spectrum.bands()[0], 0.41f);
    spectrum.receive(std::vector<float>(28, 0.0f));
    EXPECT_FLOAT_EQ(spectrum.bands()[0], 0.3362f);
    levels[0] = 0.9f;
    spectrum.receive(levels);
    EXPECT_EQ(spectrum.bands()[0], 0.9f);
    int published = 0;
    auto subscription = spectrum.subscribeBands([&](const std::vector<float>&) { ++published; });
    spectrum.receive(levels);
    // A single publication is counted across subscribing and the one receive that follows it.
    EXPECT_EQ(published, 1);
}

}  // namespace
}  // namespace quenly
