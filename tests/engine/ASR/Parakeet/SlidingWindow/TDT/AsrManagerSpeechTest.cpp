// Speech made at test time with espeak-ng and sox, through the whole
// recogniser road on the scripted models.
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/ParakeetTestSupport.hpp"

#include "engine/Shared/AudioConverter.hpp"
#include "tests/support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace parakeettest;
using tessaro::TdtDecoderState;

namespace {

// At 16,000 samples per second, 1,280 samples span exactly frameSeconds; wordStarts relies on the
// two agreeing.
constexpr std::int64_t frameSamples = 1280;
constexpr double frameSeconds = 0.08;

class AsrManagerSpeechTest : public ParakeetFixture {
protected:
    // Runs a tool to its end; a missing tool or a failure fails the test.
    static void run(const std::vector<std::string>& arguments) {
        // Waits at most sixty seconds; a tool still running then, or exiting non-zero, fails with
        // its name and captured output.
        testsupport::ChildProcess process(arguments);
        const auto status = process.waitForExit(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value()) << arguments.front() << " did not finish";
        ASSERT_EQ(*status, 0) << arguments.front() << " failed: " << process.output();
    }

    // "hello", half a second of silence, "world", as 44.1 kHz stereo.
    fs::path helloWorld() const {
        const auto hello = (temporary / "hello.wav").string();
        const auto world = (temporary / "world.wav").string();
        const auto padded = (temporary / "hello-padded.wav").string();
        const auto speech = (temporary / "speech.wav").string();
        run({"espeak-ng", "-w", hello, "hello"});
        run({"espeak-ng", "-w", world, "world"});
        // Pads hello with 0.3 s of silence before and 0.5 s after, so wordStarts sees well over
        // three quiet frames between the words.
        run({"sox", hello, padded, "pad", "0.3", "0.5"});
        // Given two inputs, sox joins them end to end; the output options make the result 44.1 kHz
        // stereo, which the recogniser must convert.
        run({"sox", padded, world, "-r", "44100", "-c", "2", speech});
        return speech;
    }

    // The first 80 ms frame of each stretch of sound after a quiet spell.
    static std::vector<double> wordStarts(const std::vector<float>& samples) {
        std::vector<double> starts;
        // Starting at three lets sound in frame 0 count as a word start.
        std::int64_t quietFrames = 3;
        // Only whole frames are measured; a trailing partial frame is ignored.
        for (std::int64_t frame = 0; (frame + 1) * frameSamples <= static_cast<std::int64_t>(samples.size()); ++frame) {
            double sum = 0;
            for (std::int64_t index = frame * frameSamples; index < (frame + 1) * frameSamples; ++index) {
                sum += static_cast<double>(samples[index]) * samples[index];
            }
            // Root mean square of the frame's samples, compared against 0.005.
            const bool audible = std::sqrt(sum / frameSamples) >= 0.005;
            // A start needs three or more quiet frames (240 ms) before it; frames 2 to 4 quiet and
            // frame 5 loud gives 5 × 0.08 = 0.40 s.
            if (audible && quietFrames >= 3) starts.push_back(static_cast<double>(frame) * frameSeconds);
            quietFrames = audible ? 0 : quietFrames + 1;
        }
        return starts;
    }
};

}  // namespace

TEST_F(AsrManagerSpeechTest, SpokenHelloWorldBecomesTextWithTokensAtTheWords) {
    const fs::path speech = helloWorld();
    const auto manager = this->manager(wordSet(AsrModelVersion::v3));
    // The state is sized from the loaded model's decoder layer count.
    TdtDecoderState state = TdtDecoderState::make(manager->decoderLayerCount());
    const auto result = manager->transcribe(speech, state);
    EXPECT_EQ(result.text, "hello world");

    // Onsets are measured on the same file after the converter's resampling, independently of the
    // recogniser.
    const auto starts = wordStarts(tessaro::AudioConverter().resampleAudioFile(speech));
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), 2u);
    for (std::size_t word = 0; word < 2; ++word) {
        // 0.16 s allows two frames of error either way.
        EXPECT_NEAR((*result.tokenTimings)[word].startTime, starts[word], 0.16) << word;
    }
}

TEST_F(AsrManagerSpeechTest, ALongRecordingTakesTheDiskBackedRoadAndReportsProgress) {
    const fs::path speech = helloWorld();
    const auto recording = (temporary / "long.wav").string();
    // Appends 68 s of silence, long enough for the disk-backed road while the text stays the same.
    run({"sox", speech.string(), recording, "pad", "0", "68"});
    const auto manager = this->manager(wordSet(AsrModelVersion::v3));
    // Taken before transcribing so it holds this run's progress from its first value.
    const auto stream = manager->transcriptionProgressStream();
    TdtDecoderState state = TdtDecoderState::make(2);
    const auto result = manager->transcribe(fs::path(recording), state);
    EXPECT_EQ(result.text, "hello world");
    // That line is written once per disk-backed run, and the temporary-file count shows the road
    // left nothing behind.
    EXPECT_EQ(linesWith("Streaming audio total samples=").size(), 1u);
    EXPECT_EQ(temporaryFiles(), 0u);
    std::vector<double> values;
    while (const auto value = stream->next()) values.push_back(*value);
    // The stream has ended, so its values must run from 0.0 to exactly 1.0 without going down.
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_EQ(values.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}
