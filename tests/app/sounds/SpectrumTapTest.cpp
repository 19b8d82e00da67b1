/*
 * Tests the spectrum tap, the audio callback that analyses buffers and posts band levels to
 * SoundSpectrum through the main executor, at most once per 33 ms. The manual executor and its
 * clock let the test move time forward and count queued posts itself.
 */
#include "app/SpectrumTap.hpp"

#include "app/SoundSpectrum.hpp"
#include "platform/runtime/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quenly {
namespace {

class SpectrumTapTest : public ::testing::Test {
protected:
    SpectrumTapTest() { main->clock().advance(100.0); }

    platform::audio::TapCallback makeTap() {
        return makeSpectrumTap(std::make_shared<SpectrumAnalyzer>(28),
                               {spectrum, main, std::shared_ptr<const platform::runtime::Clock>(main, &main->clock())},
                               48000);
    }

    std::shared_ptr<platform::runtime::ManualExecutor> main = std::make_shared<platform::runtime::ManualExecutor>();
    std::shared_ptr<SoundSpectrum> spectrum = std::make_shared<SoundSpectrum>();
    std::vector<float> tone = [] {
        std::vector<float> samples(1024);
        for (std::size_t n = 0; n < samples.size(); ++n) samples[n] = std::sin(2 * std::numbers::pi * 1000 * n / 48000.0);
        return samples;
    }();
};

TEST_F(SpectrumTapTest, AnalysesAtMostOneBufferPer33Milliseconds) {
    auto tap = makeTap();
    tap(tone.data(), 1024);
    // The second buffer arrives 20 ms after the first and is dropped, so only one post is pending.
    main->clock().advance(0.020);
    tap(tone.data(), 1024);
    EXPECT_EQ(main->pendingCount(), 1u);
    main->runUntilIdle();
    EXPECT_EQ(spectrum->bands()[15], 1.0f);
    // 34 ms have now passed since the first accepted buffer, over 33 ms, so this buffer is
    // analysed again.
    main->clock().advance(0.014);
    tap(tone.data(), 1024);
    EXPECT_EQ(main->pendingCount(), 1u);
}

TEST_F(SpectrumTapTest, ABufferWithoutDataIsSkipped) {
    auto tap = makeTap();
    // A null buffer posts nothing yet still starts the 33 ms window, so a real buffer 10 ms later
    // is dropped too.
    tap(nullptr, 1024);
    EXPECT_EQ(main->pendingCount(), 0u);
    main->clock().advance(0.010);
    tap(tone.data(), 1024);
    EXPECT_EQ(main->pendingCount(), 0u);
}

}  // namespace
}  // namespace quenly
