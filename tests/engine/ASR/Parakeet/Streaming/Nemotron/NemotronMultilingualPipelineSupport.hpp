#pragma once

#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/support/NemotronMultilingualScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace nemotrontest {

inline constexpr std::size_t chunkSamples = 17920;
inline constexpr std::size_t windowSamples = 1280;

// The pieces the scripts emit.
inline const std::map<std::int64_t, std::string>& pipelineVocabulary() {
    static const std::map<std::int64_t, std::string> pieces{
        {5, "▁guten"}, {6, "▁tag"}, {7, "▁x"}, {8, "."}, {9, "▁"}, {40, "<de>"}, {41, "<fr>"}, {42, "<en>"},
        {43, "<blank>"}};
    return pieces;
}

// Audio of 1280-sample windows, each of seeded random signs scaled to the
// window's exact root mean square.
inline std::vector<float> windowsOfRms(const std::vector<float>& rms, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::vector<float> samples;
    samples.reserve(rms.size() * windowSamples);
    for (const float level : rms) {
        for (std::size_t i = 0; i < windowSamples; ++i) samples.push_back(random() & 1 ? level : -level);
    }
    return samples;
}

// A recogniser whose inner state the tests may read and whose chunk steps
// they may call one by one.
class OpenRecogniser : public tessaro::StreamingNemotronMultilingualAsrManager {
public:
    using StreamingNemotronMultilingualAsrManager::closeSpanAndMaybeRescue;
    using StreamingNemotronMultilingualAsrManager::processChunk;
    using StreamingNemotronMultilingualAsrManager::processChunkTracked;

    const RescueState& rescue() const { return rescue_; }
    std::int64_t rescueFrameCursor() const { return rescueFrameCursor_; }
    std::int64_t absoluteFrameBase() const { return absoluteFrameBase_; }
    std::int64_t processedChunks() const { return processedChunks_; }
    std::int64_t vadConsecutiveLowChunks() const { return vadConsecutiveLowChunks_; }
    std::int32_t lastToken() const { return lastToken_; }
    const std::vector<std::int64_t>& tokenIds() const { return accumulatedTokenIds_; }
    std::int64_t suppressionDepth() const { return partialPublicationSuppressionDepth_; }
    bool hasPrefetched() const { return prefetchedEncoded_ != nullptr; }
    // The stream's arrays, compared by identity.
    std::vector<const void*> streamObjects() const {
        return {cacheChannel_.get(), cacheTime_.get(), cacheLen_.get(), encoderState_.get(), melCache_.get(),
                hState_.get(),       cState_.get(),    prefetchedEncoded_.get(), prefetchedEncoderProj_.get()};
    }
};

class MultilingualPipelineFixture : public ::testing::Test {
protected:
    // A scripted variant folder, preloaded and adopted by a new recogniser.
    std::unique_ptr<OpenRecogniser> load(testsupport::MultilingualModelOptions options) {
        if (options.log.empty()) options.log = logName();
        const auto path = folder / ("variant" + std::to_string(++folders_));
        testsupport::writeMultilingualScriptedFolder(path, options, pipelineVocabulary());
        auto recogniser = std::make_unique<OpenRecogniser>();
        recogniser->loadFromShared(tessaro::StreamingNemotronMultilingualAsrManager::preloadShared(path));
        return recogniser;
    }

    // A log name of this test alone.
    std::string logName(const std::string& suffix = "") const {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string(info->test_suite_name()) + "." + info->name() + suffix;
    }

    testsupport::TemporaryFolder folder;

private:
    int folders_ = 0;
};

}  // namespace nemotrontest
