/*
 * Tests LocalVqeStream, which feeds mic and reference samples to a scripted model in fixed blocks
 * and holds back 256 output samples until flush. Parameters passed to the scripted bundle break
 * one requirement at a time, so the creation checks can be tested one by one. Other tests check
 * that enhanced output plus flushed output always equals the halved input, and that reset and
 * internal failures start a new clip. They also check that calls are queued behind one another,
 * that a cancelled waiter leaves the queue, and that state tensors carry over between calls.
 */
#include "engine/Enhancement/LocalVQE/LocalVqeError.hpp"
#include "engine/Enhancement/LocalVQE/LocalVqeStream.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/engine/Enhancement/LocalVQE/ScriptedLocalVqeModel.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using platform::ml::ScriptedParameters;
using tessaro::LocalVqeError;
using tessaro::LocalVqeStream;

namespace {

std::shared_ptr<platform::ml::MLModel> model(const ScriptedParameters& parameters = {}) {
    vqetest::registerOnce();
    const testsupport::TemporaryFolder folder;
    platform::ml::writeScriptedBundle(folder / "localvqe.mlmodelc", {"scripted-localvqe", parameters});
    return platform::ml::MLModel::load(folder / "localvqe.mlmodelc");
}

std::vector<float> ramp(std::size_t count, float start = 1.0f) {
    std::vector<float> samples(count);
    // Consecutive distinct values, so any lost, repeated or shifted sample changes the comparison.
    for (std::size_t i = 0; i < count; ++i) samples[i] = start + static_cast<float>(i);
    return samples;
}

std::vector<float> halved(std::span<const float> samples) {
    std::vector<float> out;
    for (float sample : samples) out.push_back(0.5f * sample);
    return out;
}

// Returns the error text, or "created" if construction succeeded, so each malformed case fits in
// one comparison.
std::string loadError(const ScriptedParameters& parameters, std::int64_t samplesPerCall) {
    try {
        LocalVqeStream stream(model(parameters), samplesPerCall);
    } catch (const LocalVqeError& error) {
        return error.what();
    }
    return "created";
}

}  // namespace

TEST(LocalVqeStreamTest, MalformedModelsAreRefusedAtCreation) {
    const std::string prefix = "Failed to load LocalVQE model: ";
    EXPECT_EQ(loadError({{"noRef", "1"}}, 256), prefix + "model lacks 'mic'/'ref' inputs");
    EXPECT_EQ(loadError({{"block", "512"}}, 256), prefix + "model consumes 512 samples per call, expected 256");
    EXPECT_EQ(loadError({{"micValues", "128"}}, 256), prefix + "model consumes 128 samples per call, expected 256");
    EXPECT_EQ(loadError({{"orphanState", "1"}}, 256), prefix + "state 'orphan' has no matching output");
    EXPECT_EQ(loadError({{"noState", "1"}}, 256), prefix + "model exposes no in_*/out_* state tensors");
    // Zero samples per call is refused even with a well-formed model.
    EXPECT_EQ(loadError({}, 0), prefix + "samples per call must be at least 1, got 0");
    // A mic input shaped 1 by 16 by 256 holds 16 × 256 = 4096 samples, so it matches a 4096 block.
    EXPECT_EQ(loadError({{"block", "4096"}, {"shape", "1,16,256"}}, 4096), "created");
    // The default scripted model exposes exactly one in/out state pair.
    EXPECT_EQ(LocalVqeStream(model(), 256).stateCount(), 1);
}

TEST(LocalVqeStreamTest, BlocksDelayAndFlushAddUp) {
    struct Case {
        // The model's samples per call.
        std::int64_t block;
        // Samples fed, samples expected from enhance, and samples expected from the first flush.
        std::size_t input, enhanced, flushed;
        std::string shape = "";
    };
    // For example, with block 4096 and 10000 samples, two full calls consume 8192 samples; 256 are
    // held back, so enhance returns 7936 and flush returns 10000 − 7936 = 2064. With block 256 and
    // 1000 samples, three calls give 768 − 256 = 512. Input shorter than one block gives nothing
    // until flush.
    for (const auto& c : {Case{4096, 10000, 7936, 2064}, Case{256, 1000, 512, 488}, Case{256, 100, 0, 100},
                          Case{4096, 4000, 0, 4000}, Case{4096, 10000, 7936, 2064, "1,16,256"}}) {
        SCOPED_TRACE(std::to_string(c.input) + " " + c.shape);
        LocalVqeStream stream(model({{"block", std::to_string(c.block)}, {"shape", c.shape}}), c.block);
        const auto input = ramp(c.input);
        const auto enhanced = stream.enhance(input, std::vector<float>(c.input, 0.0f));
        EXPECT_EQ(enhanced.size(), c.enhanced);
        const auto flushed = stream.flush();
        EXPECT_EQ(flushed.size(), c.flushed);
        std::vector<float> all = enhanced;
        all.insert(all.end(), flushed.begin(), flushed.end());
        EXPECT_EQ(all, halved(input));
        // A second flush finds nothing left, just as a fresh stream does.
        EXPECT_TRUE(stream.flush().empty());
    }
    LocalVqeStream fresh(model(), 256);
    EXPECT_TRUE(fresh.flush().empty());
}

TEST(LocalVqeStreamTest, RandomClipsComeOutAlignedAndNewClipsStartAfresh) {
    LocalVqeStream stream(model(), 256);
    // A fixed seed keeps the piece lengths the same on every run.
    std::mt19937 random(5);
    for (int clip = 0; clip < 4; ++clip) {
        std::vector<float> input, output;
        for (int piece = 0; piece < 6; ++piece) {
            // Pieces of 0 to 699 samples, numbered to continue the clip's input, so the
            // concatenated input is one unbroken ramp.
            const auto mic = ramp(random() % 700, static_cast<float>(input.size() + 1));
            input.insert(input.end(), mic.begin(), mic.end());
            const auto out = stream.enhance(mic, std::vector<float>(mic.size(), 0.0f));
            output.insert(output.end(), out.begin(), out.end());
        }
        // Even clips are flushed and checked. Odd clips are dropped with reset, and the next
        // clip's output must contain nothing from them.
        if (clip % 2 == 0) {
            const auto out = stream.flush();
            output.insert(output.end(), out.begin(), out.end());
            EXPECT_EQ(output, halved(input));
        } else {
            stream.reset();
        }
    }
}

TEST(LocalVqeStreamTest, UnequalLengthsFailAndKeepWhatIsPending) {
    LocalVqeStream stream(model(), 256);
    const auto first = ramp(100);
    // 100 samples are less than one block, so they stay pending.
    EXPECT_TRUE(stream.enhance(first, std::vector<float>(100, 0.0f)).empty());
    try {
        stream.enhance(ramp(10), std::vector<float>(9, 0.0f));
        ADD_FAILURE() << "accepted";
    } catch (const LocalVqeError& error) {
        EXPECT_STREQ(error.what(), "LocalVQE mic (10) and reference (9) sample counts differ");
    }
    // The rejected call added nothing, and the earlier 100 pending samples survive it.
    EXPECT_EQ(stream.flush(), halved(first));
}

TEST(LocalVqeStreamTest, ShortOrHalfPrecisionOutputsReadAsFloatsPaddedWithZeros) {
    // The model writes only 100 enhanced values per call.
    LocalVqeStream shortOutput(model({{"enhancedCount", "100"}}), 256);
    const auto out = shortOutput.enhance(ramp(512), std::vector<float>(512, 0.0f));
    // The second call's output: its first 100 values, then zeros.
    auto expected = halved(ramp(100));
    expected.resize(256, 0.0f);
    EXPECT_EQ(out, expected);
    LocalVqeStream half(model({{"outputType", "float16"}}), 256);
    const auto input = std::vector<float>(600, 2.0f);
    // 2.0 halved is 1.0, which half precision holds exactly, so an exact comparison works after
    // reading float16 as float.
    auto all = half.enhance(input, std::vector<float>(600, 0.0f));
    const auto rest = half.flush();
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, std::vector<float>(600, 1.0f));
}

TEST(LocalVqeStreamTest, ACancelledWaiterLeavesWithoutDisturbingTheHolder) {
    LocalVqeStream stream(model({{"latch", "1"}}), 256);
    vqetest::Latch::close();
    const auto input = ramp(512);
    std::vector<float> held;
    // The latched model blocks the holder inside its first model call until release.
    std::thread holder([&] { held = stream.enhance(input, std::vector<float>(512, 0.0f)); });
    vqetest::Latch::awaitWaiter();
    std::stop_source cancelled;
    std::atomic<bool> cancelledFailed = false;
    std::thread quitter([&] {
        try {
            // This call waits behind the holder; its 9.0 samples must never reach the stream.
            stream.enhance(std::vector<float>(256, 9.0f), std::vector<float>(256, 0.0f), cancelled.get_token());
        } catch (const tessaro::CancellationError&) {
            cancelledFailed = true;
        }
    });
    cancelled.request_stop();
    quitter.join();
    EXPECT_TRUE(cancelledFailed);
    vqetest::Latch::release();
    holder.join();
    // The holder's output and the flush together contain only its own input, in order.
    EXPECT_EQ(held, halved(std::span(input).first(256)));
    EXPECT_EQ(stream.flush(), halved(std::span(input).subspan(256)));
}

TEST(LocalVqeStreamTest, StateOutputsBecomeTheNextInputsUncopied) {
    LocalVqeStream stream(model(), 256);
    vqetest::StateStorage::clear();
    stream.enhance(ramp(1024), std::vector<float>(1024, 0.0f));
    const auto calls = vqetest::StateStorage::taken();
    // 1024 samples in blocks of 256 give four model calls.
    ASSERT_EQ(calls.size(), 4u);
    // Each call's recorded state input must be the previous call's state output.
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].first, calls[i - 1].second) << i;
}

TEST(LocalVqeStreamTest, AFailureInsideClearsTheClipBeforeTheNextCallerGoesOn) {
    LocalVqeStream stream(model({{"latch", "1"}, {"failOn", "-7"}}), 256);
    // Pending samples that start the failing call, then to be dropped with it.
    EXPECT_TRUE(stream.enhance(ramp(100, -7.0f), std::vector<float>(100, 0.0f)).empty());
    vqetest::Latch::close();
    std::thread failing([&] {
        EXPECT_THROW(stream.enhance(ramp(256), std::vector<float>(256, 0.0f)), LocalVqeError);
    });
    vqetest::Latch::awaitWaiter();
    const auto next = ramp(512);
    std::vector<float> nextOut;
    // This call is queued behind the failing one and runs after the failure has cleared the clip,
    // including any samples left over from the failing call.
    std::thread queued([&] { nextOut = stream.enhance(next, std::vector<float>(512, 0.0f)); });
    vqetest::Latch::release();
    failing.join();
    queued.join();
    // A fresh clip: its first 256 samples are held back, nothing of the failed one shows.
    EXPECT_EQ(nextOut, halved(std::span(next).first(256)));
    EXPECT_EQ(stream.flush(), halved(std::span(next).subspan(256)));
}
