// Speech made at test time with espeak-ng, streamed through the real batch
// recogniser on scripted models that tell words apart by their length.
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include "engine/Shared/AudioConverter.hpp"
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/ParakeetTestSupport.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/StreamingTestSupport.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ParakeetScriptedModels.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace parakeettest;
using tessaro::SlidingWindowAsrManager;

namespace {

// Sample rate used for the pasted offsets and the buffer sizes.
constexpr std::int64_t sampleRate = 16000;

class SlidingWindowAsrManagerSpeechTest : public ParakeetFixture {
protected:
    // A word spoken by espeak-ng at 16 kHz mono.
    std::vector<float> spoken(const std::string& word) const {
        // The file is named after the word in the fixture's temporary folder, so repeating a word
        // rewrites the same file.
        const fs::path file = temporary / (word + ".wav");
        testsupport::ChildProcess process({"espeak-ng", "-w", file.string(), word});
        // A nonzero exit records a failure with the tool's output, but the file is still read.
        const auto status = process.waitForExit(std::chrono::seconds(60));
        EXPECT_EQ(status, 0) << process.output();
        // Resampled to the sample format the manager streams.
        return tessaro::AudioConverter().resampleAudioFile(file);
    }

    // Words of 5, 10 and 15 sounding frames of 80 ms; the joint names each by its length.
    ParakeetModelSet lengthSet() const {
        ParakeetJointOptions options;
        options.blankId = tessaro::blankId(AsrModelVersion::v3);
        options.hidden = tessaro::encoderHiddenSize(AsrModelVersion::v3);
        // Ids 100 to 102 carry ▁-marked pieces, so each detected word decodes to its own text.
        return testsupport::scriptedParakeetSet(
            AsrModelVersion::v3, testsupport::parakeetLengthJoint({{7, 100}, {12, 101}, {20, 102}}, options),
            {{100, "\u2581yes"}, {101, "\u2581unbelievable"}, {102, "\u2581internationalization"}});
    }
};

}  // namespace

TEST_F(SlidingWindowAsrManagerSpeechTest, ThirtySecondsInSmallBuffersGiveEachWordOnceInOrder) {
    // 30 s of silence, with the spoken words pasted at 1, 14 and 25 s.
    std::vector<float> audio(static_cast<std::size_t>(30 * sampleRate), 0.0f);
    const std::vector<std::pair<std::string, double>> words{
        {"yes", 1.0}, {"unbelievable", 14.0}, {"internationalization", 25.0}};
    for (const auto& [word, seconds] : words) {
        const std::vector<float> samples = spoken(word);
        std::copy(samples.begin(), samples.end(), audio.begin() + static_cast<std::ptrdiff_t>(seconds * sampleRate));
    }

    SlidingWindowAsrManager manager;
    manager.loadModels(loadSet(lengthSet()));
    manager.startStreaming();
    std::thread producer([&] {
        // A fixed seed makes the sequence of buffer sizes the same on every run.
        std::mt19937 random(57);
        std::uniform_int_distribution<std::size_t> milliseconds(10, 100);
        for (std::size_t at = 0; at < audio.size();) {
            // Each buffer holds 10 to 100 ms, capped at what remains: 37 ms is 592 samples.
            const std::size_t count = std::min(audio.size() - at, milliseconds(random) * sampleRate / 1000);
            manager.streamAudio(streamingtest::monoBuffer({audio.data() + at, count}));
            at += count;
        }
    });
    producer.join();
    // finish() runs after the producer has joined, so all the audio has been streamed. Each word
    // must appear once, in order, separated by single spaces.
    EXPECT_EQ(manager.finish(), "yes unbelievable internationalization");
    manager.cleanup();
}
