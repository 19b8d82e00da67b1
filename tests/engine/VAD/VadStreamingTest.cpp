/*
 * Checks the streaming voice detector. Each call takes one chunk of samples and the caller's
 * stream state and returns the next state, the chunk's probability and at most one speech start or
 * end event. Each call's returned state must be passed to the next call. The tests trace the
 * hysteresis between the lower and upper thresholds, the pending silence end, rounding of event
 * times, retry after a failed chunk, refused arguments and two threads sharing one manager.
 */
#include "engine/VAD/VadError.hpp"
#include "engine/VAD/VadManager.hpp"
#include "tests/engine/VAD/VadTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using tessaro::VadError;
using tessaro::VadSegmentationConfig;
using tessaro::VadStreamEvent;
using tessaro::VadStreamResult;
using tessaro::VadStreamState;
using vadtest::joined;
using vadtest::managerWith;

namespace {

using Kind = VadStreamEvent::Kind;

// Streams chunks of the given lengths through a model answering `probabilities` in turn.
std::vector<VadStreamResult> stream(const std::vector<double>& probabilities, const std::vector<std::size_t>& lengths,
                                    const VadSegmentationConfig& config = {}, bool seconds = true) {
    auto manager = managerWith({{"probabilities", joined(probabilities)}});
    std::vector<VadStreamResult> results;
    VadStreamState state = manager->makeStreamState();
    for (std::size_t length : lengths) {
        // The last argument rounds event times to two decimal places, which turns 2496 / 16000 =
        // 0.156 into 0.16.
        results.push_back(manager->processStreamingChunk(std::vector<float>(length, 0.0f), state, config, seconds, 2));
        state = results.back().state;
    }
    return results;
}

}  // namespace

TEST(VadStreamingTest, TheWorkedExampleStartsOnTheSecondChunkAndEndsOnTheSeventh) {
    // Chunk 1 at 0.9 crosses the upper threshold and starts speech at 4096 - 1600 = 2496. Chunk 3
    // at 0.2 falls below the lower 0.7 and records the pending end 16384, the sample count after
    // that chunk.
    const auto results = stream({0.1, 0.9, 0.9, 0.2, 0.2, 0.2, 0.2}, std::vector<std::size_t>(7, 4096));
    for (std::size_t i : {0u, 2u, 3u, 4u, 5u}) EXPECT_FALSE(results[i].event) << i;
    ASSERT_TRUE(results[1].event);
    EXPECT_EQ(*results[1].event, (VadStreamEvent{Kind::speechStart, 2496, 0.16}));
    EXPECT_TRUE(results[1].event->isStart());
    for (std::size_t i : {3u, 4u, 5u}) EXPECT_EQ(results[i].state.tempEndSample, 16384) << i;
    // After chunk 6, 28672 - 16384 = 12288 samples have passed since the pending end, reaching the
    // 0.75 s minimum silence of 12000, so speech ends at 13888 = 12288 + 1600, or 0.868 s rounded
    // to 0.87.
    ASSERT_TRUE(results[6].event);
    EXPECT_EQ(*results[6].event, (VadStreamEvent{Kind::speechEnd, 13888, 0.87}));
    EXPECT_TRUE(results[6].event->isEnd());
    EXPECT_FALSE(results[6].state.triggered);
    EXPECT_FALSE(results[6].state.tempEndSample);
    EXPECT_EQ(results[6].state.processedSamples, 7 * 4096);
    EXPECT_EQ(results[6].probability, 0.2f);
    // The model state advances with every chunk.
    EXPECT_EQ(results[6].state.modelState.hiddenState, std::vector<float>(128, 7.0f));
}

TEST(VadStreamingTest, EdgesOfTheHysteresis) {
    const auto loudFirst = stream({0.9}, {4096});
    // A loud first chunk would pad its start back to -1600, which is clamped to sample 0.
    EXPECT_EQ(*loudFirst[0].event, (VadStreamEvent{Kind::speechStart, 0, 0.0}));

    const auto plain = stream({0.9}, {4096}, {}, false);
    EXPECT_EQ(plain[0].event->sampleIndex, 0);
    EXPECT_FALSE(plain[0].event->time);

    // Between the thresholds a pending silence keeps its start; a loud chunk clears it silently.
    const auto pending = stream({0.9, 0.2, 0.8, 0.9, 0.2}, std::vector<std::size_t>(5, 4096));
    // Chunk 1 at 0.2 sets the pending end to 8192. Chunk 2 at 0.8 lies between 0.7 and 0.85, so it
    // neither clears that end nor starts anything. Chunk 3 at 0.9 clears it without an event, and
    // chunk 4 sets a new end at 5 × 4096 = 20480.
    EXPECT_EQ(pending[1].state.tempEndSample, 8192);
    EXPECT_EQ(pending[2].state.tempEndSample, 8192);
    EXPECT_FALSE(pending[2].event);
    EXPECT_FALSE(pending[3].state.tempEndSample);
    EXPECT_FALSE(pending[3].event);
    EXPECT_TRUE(pending[3].state.triggered);
    EXPECT_EQ(pending[4].state.tempEndSample, 20480);

    // The processed count grows by each chunk's own length, and an empty chunk adds nothing.
    const auto lengths = stream({0.1, 0.1, 0.1}, {10000, 100, 0});
    EXPECT_EQ(lengths[0].state.processedSamples, 10000);
    EXPECT_EQ(lengths[1].state.processedSamples, 10100);
    EXPECT_EQ(lengths[2].state.processedSamples, 10100);

    // With an explicit lower of 0.5 the upper is 0.65, so 0.64 stays silent and 0.65 starts
    // speech.
    VadSegmentationConfig lower;
    lower.negativeThreshold = 0.5f;
    EXPECT_FALSE(stream({0.64}, {4096}, lower)[0].event);
    EXPECT_TRUE(stream({0.65}, {4096}, lower)[0].event);
}

TEST(VadStreamingTest, AFailedChunkLeavesTheCallersStateToRetry) {
    auto manager = managerWith({{"probabilities", "0.9,0.2,0.2,0.8"}, {"failAt", "1"}});
    const std::vector<float> chunk(4096, 0.0f);
    const auto first = manager->processStreamingChunk(chunk, manager->makeStreamState(), {});
    // first.state is const here, so the failed call cannot have changed it, and the retry must
    // give exactly what an uninterrupted stream gives.
    EXPECT_THROW(manager->processStreamingChunk(chunk, first.state, {}), VadError);
    const auto retried = manager->processStreamingChunk(chunk, first.state, {});
    const auto reference = stream({0.9, 0.2}, {4096, 4096}, {}, false);
    EXPECT_EQ(retried.state, reference[1].state);
    EXPECT_EQ(retried.event, reference[1].event);

    // A time precision of 16 or -1 digits is refused with std::invalid_argument.
    EXPECT_THROW(manager->processStreamingChunk(chunk, first.state, {}, true, 16), std::invalid_argument);
    EXPECT_THROW(manager->processStreamingChunk(chunk, first.state, {}, true, -1), std::invalid_argument);
    // The refused calls never reached the model: its third answer is still next.
    EXPECT_EQ(manager->processStreamingChunk(chunk, retried.state, {}).probability, 0.8f);

    VadStreamState far = first.state;
    far.processedSamples = std::numeric_limits<std::int64_t>::max() - 10;
    // Adding the 4096-sample chunk to a count 10 below the int64 maximum would overflow, so the
    // call must throw std::overflow_error.
    EXPECT_THROW(manager->processStreamingChunk(chunk, far, {}), std::overflow_error);
}

TEST(VadStreamingTest, TwoThreadsStreamingThroughOneManagerGetTheirOwnEvents) {
    // Without a probability list the model answers each chunk's first sample.
    const auto chunks = [](const std::vector<float>& loudness) {
        std::vector<std::vector<float>> made;
        for (float value : loudness) made.emplace_back(4096, value);
        return made;
    };
    const auto a = chunks({0.1f, 0.9f, 0.9f, 0.2f, 0.2f, 0.2f, 0.2f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f});
    const auto b = chunks({0.9f, 0.2f, 0.2f, 0.2f, 0.2f, 0.1f, 0.95f, 0.95f, 0.3f, 0.3f, 0.3f, 0.3f});
    const auto run = [](tessaro::VadManager& manager, const std::vector<std::vector<float>>& stream, int rounds) {
        std::vector<std::optional<VadStreamEvent>> events;
        for (int round = 0; round < rounds; ++round) {
            VadStreamState state = manager.makeStreamState();
            for (const auto& chunk : stream) {
                const auto result = manager.processStreamingChunk(chunk, state, {}, true, 3);
                state = result.state;
                events.push_back(result.event);
            }
        }
        return events;
    };
    // The expected events come from one manager used by one thread. The shared manager must give
    // each thread the same sequence while both stream at once, twenty rounds each, so events mixed
    // between the two streams would show up as a mismatch.
    auto alone = managerWith();
    const auto expectedA = run(*alone, a, 20);
    const auto expectedB = run(*alone, b, 20);
    auto shared = managerWith();
    std::vector<std::optional<VadStreamEvent>> gotA, gotB;
    std::thread first([&] { gotA = run(*shared, a, 20); });
    std::thread second([&] { gotB = run(*shared, b, 20); });
    first.join();
    second.join();
    EXPECT_EQ(gotA, expectedA);
    EXPECT_EQ(gotB, expectedB);
}
