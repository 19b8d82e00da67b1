/*
 * Checks speech segmentation from per-chunk probabilities in two ways. The free function
 * detectSpeechSampleRanges returns padded sample ranges, and VadManager::segmentSpeech must give
 * the same ranges in seconds. Each probability stands for one chunk of 4096 samples, and the cases
 * trace padding, splitting at the maximum speech length, merging of close ranges and clipping at
 * the end of the audio. Further tests cover empty input and the audio slices cut from raw samples.
 */
#include "engine/VAD/VadManager.hpp"
#include "engine/VAD/VadSpeechSegmenter.hpp"
#include "tests/engine/VAD/VadTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using tessaro::VadManager;
using tessaro::VadResult;
using tessaro::VadSampleRange;
using tessaro::VadSegment;
using tessaro::VadSegmentationConfig;

namespace {

std::vector<VadResult> resultsOf(const std::vector<float>& probabilities) {
    std::vector<VadResult> results;
    // Marks a result as voiced at or above 0.85, the default upper threshold; each result carries
    // a fresh initial model state.
    for (float p : probabilities) results.push_back({p, p >= 0.85f, 0, tessaro::VadState::initial()});
    return results;
}

// Applies one change to a default configuration, so each case names only what it alters.
VadSegmentationConfig changed(const std::function<void(VadSegmentationConfig&)>& change) {
    VadSegmentationConfig config;
    change(config);
    return config;
}

}  // namespace

TEST(VadSpeechSegmenterTest, WorkedExamplesGiveTheirPaddedRanges) {
    const auto maxOneSecond = changed([](auto& c) { c.maxSpeechDuration = 1.0; });
    struct Case {
        std::string name;
        std::vector<float> probabilities;
        std::int64_t length;  // 0: one chunk each
        VadSegmentationConfig config;
        std::vector<VadSampleRange> ranges;
    };
    // With the default 0.1 s padding of 1600 samples, the first case traces as follows: speech
    // starts at chunk 1, sample 4096, padded back to 2496, and silence starts at chunk 4, sample
    // 16384, padded forward to 17984. In the halfway case, padding of 4800 samples would overlap
    // between speech ending at 8192 and speech resuming at 16384, so both ranges meet at 12288.
    // With 10192 samples, the last speech lasts 2000 samples, under the 0.15 s minimum of 2400,
    // and is dropped.
    const std::vector<Case> cases{
        {"silence ends speech", {0.1f, 0.9f, 0.9f, 0.9f, 0.2f, 0.2f, 0.2f, 0.2f, 0.1f, 0.1f}, 0, {}, {{2496, 17984}}},
        {"split at a remembered silence, then at the current chunk",
         {0.9f, 0.9f, 0.2f, 0.9f, 0.9f, 0.9f, 0.9f, 0.2f, 0.2f, 0.2f, 0.2f, 0.1f}, 0, maxOneSecond,
         {{0, 9792}, {14784, 30272}}},
        {"split and speech goes on", {0.9f, 0.2f, 0.9f, 0.9f, 0.9f, 0.2f, 0.2f, 0.2f, 0.2f, 0.1f}, 0, maxOneSecond,
         {{0, 5696}, {6592, 22080}}},
        {"close ranges meet halfway", {0.9f, 0.9f, 0.2f, 0.2f, 0.9f, 0.9f, 0.2f, 0.2f}, 0,
         changed([](auto& c) {
             c.speechPadding = 0.3;
             c.minSilenceDuration = 0.2;
         }),
         {{0, 12288}, {12288, 29376}}},
        {"never beyond the length", {0.9f, 0.9f, 0.9f}, 10000, {}, {{0, 10000}}},
        {"last speech runs to the end", {0.1f, 0.1f, 0.9f}, 12288, {}, {{6592, 12288}}},
        {"last speech too short", {0.1f, 0.1f, 0.9f}, 10192, {}, {}},
        {"explicit lower threshold", {0.1f, 0.7f, 0.6f, 0.4f, 0.4f, 0.4f, 0.4f}, 0,
         changed([](auto& c) { c.negativeThreshold = 0.5f; }), {{2496, 13888}}},
        {"quiet split preferred over the longest", {0.9f, 0.2f, 0.9f, 0.5f, 0.5f, 0.9f, 0.9f, 0.9f}, 0,
         changed([](auto& c) {
             c.maxSpeechDuration = 1.6;
             c.negativeThreshold = 0.6f;
         }),
         {{0, 5696}, {6592, 30272}}},
        {"longest loud silence when allowed", {0.9f, 0.5f, 0.9f, 0.5f, 0.5f, 0.9f, 0.9f, 0.9f}, 0,
         changed([](auto& c) {
             c.maxSpeechDuration = 1.6;
             c.negativeThreshold = 0.6f;
         }),
         {{0, 13888}, {22976, 32768}}},
        {"latest loud silence otherwise", {0.9f, 0.5f, 0.5f, 0.9f, 0.5f, 0.9f, 0.9f, 0.9f}, 0,
         changed([](auto& c) {
             c.maxSpeechDuration = 1.6;
             c.negativeThreshold = 0.6f;
             c.useMaxPossibleSilenceAtMaxSpeech = false;
         }),
         {{0, 17984}, {22976, 32768}}},
    };
    auto manager = vadtest::managerWith();
    for (const auto& c : cases) {
        // A length of zero in a case means the audio is exactly one 4096-sample chunk per
        // probability.
        const std::int64_t length = c.length ? c.length : static_cast<std::int64_t>(c.probabilities.size()) * 4096;
        // The free function takes the upper threshold directly, so the test derives it from the
        // case's configuration with base 0.85.
        const float upper = c.config.thresholds(0.85f).upper;
        EXPECT_EQ(tessaro::detectSpeechSampleRanges(c.probabilities, length, upper, c.config), c.ranges) << c.name;
        std::vector<VadSegment> seconds;
        for (const auto& range : c.ranges) seconds.push_back({range.start / 16000.0, range.end / 16000.0});
        EXPECT_EQ(manager->segmentSpeech(resultsOf(c.probabilities), length, c.config), seconds) << c.name;
    }
    // The same first case through the manager gives 2496 / 16000 = 0.156 s and 17984 / 16000 =
    // 1.124 s.
    const auto first = manager->segmentSpeech(resultsOf(cases[0].probabilities), 40960, {});
    EXPECT_DOUBLE_EQ(first.at(0).startTime, 0.156);
    EXPECT_DOUBLE_EQ(first.at(0).endTime, 1.124);
}

TEST(VadSpeechSegmenterTest, NoResultsOrNoSamplesGiveNoSegments) {
    auto manager = vadtest::managerWith();
    // No results, a zero or negative sample count and empty audio all give no segments, but an
    // invalid configuration still throws.
    EXPECT_TRUE(manager->segmentSpeech(std::vector<VadResult>{}, 40960, {}).empty());
    EXPECT_TRUE(manager->segmentSpeech(resultsOf({0.9f, 0.9f}), 0, {}).empty());
    EXPECT_TRUE(manager->segmentSpeech(resultsOf({0.9f, 0.9f}), -5, {}).empty());
    EXPECT_TRUE(manager->segmentSpeech(std::span<const float>(), {}).empty());
    VadSegmentationConfig invalid;
    invalid.minSpeechDuration = -1;
    EXPECT_THROW(manager->segmentSpeech(resultsOf({0.9f}), 4096, invalid), std::invalid_argument);
}

TEST(VadSpeechSegmenterTest, SpeechAudioIsExactlyTheSamplesOfEachRange) {
    // Without a probability list the model answers each chunk's first sample.
    const std::vector<float> loudness{0.1f, 0.9f, 0.9f, 0.9f, 0.2f, 0.2f, 0.2f, 0.2f, 0.9f, 0.9f, 0.1f};
    std::vector<float> samples;
    for (float value : loudness) {
        // Only each chunk's first sample carries the loudness; the rest are small filler values
        // that vary with position.
        for (int i = 0; i < 4096; ++i) samples.push_back(i == 0 ? value : 0.001f * static_cast<float>(samples.size() % 89));
    }
    // Trimming 1000 samples leaves 11 × 4096 - 1000 = 44056, so the last chunk is partial, and its
    // 3096 silent samples are too few to reach the 12000-sample minimum silence before the audio
    // ends.
    samples.resize(samples.size() - 1000);
    auto manager = vadtest::managerWith();
    const auto segments = manager->segmentSpeech(std::span<const float>(samples), {});
    // The second range starts at chunk 8, sample 32768, padded back by 1600 to 31168, and runs to
    // the end of the audio.
    ASSERT_EQ(segments, (std::vector<VadSegment>{{2496 / 16000.0, 17984 / 16000.0}, {31168 / 16000.0, 44056 / 16000.0}}));
    const auto pieces = manager->segmentSpeechAudio(samples, {});
    ASSERT_EQ(pieces.size(), 2u);
    // Each piece must equal the exact sample slice of its range.
    EXPECT_EQ(pieces[0], std::vector<float>(samples.begin() + 2496, samples.begin() + 17984));
    EXPECT_EQ(pieces[1], std::vector<float>(samples.begin() + 31168, samples.begin() + 44056));
}
