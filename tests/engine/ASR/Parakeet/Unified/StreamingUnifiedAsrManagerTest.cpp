#include "engine/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

#include "tests/engine/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using tessaro::StreamingUnifiedAsrManager;
using tessaro::TokenTiming;
using tessaro::UnifiedEncoderPrecision;
using testsupport::unifiedToneAudio;
using unifiedtest::catalogue;
using unifiedtest::codesAt;

class StreamingUnifiedAsrManagerTest : public unifiedtest::UnifiedFixture {
protected:
    std::unique_ptr<StreamingUnifiedAsrManager> loaded(const tessaro::UnifiedConfig& config,
                                                       const testsupport::UnifiedModelOptions& options = {}) {
        auto manager = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, config, UnifiedEncoderPrecision::int8);
        manager->loadModelsFrom(writeSet(options));
        return manager;
    }
    static void append(StreamingUnifiedAsrManager& manager, std::span<const float> samples) {
        manager.appendAudio(*streamingtest::monoBuffer(samples));
    }
};

TEST_F(StreamingUnifiedAsrManagerTest, TonesBecomeTokensAtTheirFrames) {
    auto manager = loaded(catalogue(13, 13));
    append(*manager, unifiedToneAudio(codesAt(60, {{3, 0}, {4, 1}, {10, 2}, {11, 3}, {30, 4}, {31, 5}, {50, 6}})));
    EXPECT_EQ(manager->finish(), "hello world again now");
    const auto timings = manager->consumeTokenTimings();
    std::vector<double> starts;
    for (const auto& timing : timings) starts.push_back(timing.startTime);
    EXPECT_EQ(starts, (std::vector<double>{3 * 0.08, 4 * 0.08, 10 * 0.08, 11 * 0.08, 30 * 0.08, 31 * 0.08, 50 * 0.08}));
}

}  // namespace
