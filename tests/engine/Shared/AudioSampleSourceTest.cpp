/*
 * Tests the audio sample sources: an in-memory array source, and disk-backed sources that
 * AudioSourceFactory makes by converting an audio file to a raw float file in the runtime folder.
 * One helper, expectCopyRules, states the copySamples rules and is run on both kinds of source.
 * The factory tests point XDG_RUNTIME_DIR at a temporary folder, so they can check file naming,
 * permissions, sharing between copies, and cleanup. They also check that every failure leaves that
 * folder empty and raises an error with the expected text.
 */
#include "engine/Shared/AudioSampleSource.hpp"
#include "engine/Shared/AudioSourceFactory.hpp"
#include "engine/Shared/DiskBackedAudioSampleSource.hpp"

#include "platform/audio/RawSampleFile.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/log/StandardError.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tests/engine/Shared/FakeAudioFile.hpp"
#include "tests/platform/audio/TestAudioFiles.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <unordered_set>

namespace {

using tessaro::AudioSampleSource;
using tessaro::AudioSourceError;
using tessaro::AudioSourceFactory;

// Each value equals its index, so a copied value shows the offset it came from.
std::vector<float> hundred() {
    std::vector<float> samples(100);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    return samples;
}

// Every copySamples rule, checked on any source holding 0 ... 99.
void expectCopyRules(const AudioSampleSource& source) {
    struct Case {
        std::int64_t offset, count;
        std::vector<float> expected;  // destination of 10 places starting as -1
    };
    const std::vector<float> untouched(10, -1.0f);
    // A zero or negative count copies nothing. A negative offset reads from the start with the
    // full count. A range past the end copies only the samples that exist. Offsets at or beyond
    // the end copy nothing, and unwritten places keep -1.
    const std::vector<Case> cases{
        {0, 0, untouched},
        {0, -3, untouched},
        {-5, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {95, 10, {95, 96, 97, 98, 99, -1, -1, -1, -1, -1}},
        {100, 10, untouched},
        {250, 10, untouched},
        {40, 3, {40, 41, 42, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        std::vector<float> destination(10, -1.0f);
        source.copySamples(destination.data(), c.offset, c.count);
        EXPECT_EQ(destination, c.expected) << "offset " << c.offset << " count " << c.count;
    }
}

class AudioSourceFactoryTest : public ::testing::Test {
protected:
    testing_audio::TemporaryFolder temporary;
    testing_audio::TemporaryFolder inputs;
    // Points the runtime folder at the temporary folder for each test, so the factory's raw files
    // land there.
    platform::foundation::ScopedEnvironment runtime{"XDG_RUNTIME_DIR", temporary.path().string()};

    // Used after cleanup to show that no raw file is left behind.
    std::size_t temporaryFileCount() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(temporary.path()),
                                                      std::filesystem::directory_iterator()));
    }
};

TEST(ArrayAudioSampleSourceTest, CopyRules) {
    tessaro::ArrayAudioSampleSource source(hundred());
    EXPECT_EQ(source.sampleCount(), 100);
    expectCopyRules(source);
    std::vector<float> destination(4, -1.0f);
    // An empty source leaves the destination untouched.
    tessaro::ArrayAudioSampleSource({}).copySamples(destination.data(), 0, 4);
    EXPECT_EQ(destination, std::vector<float>(4, -1.0f));
}

TEST(AudioSourceTest, CasesAreDistinctKeys) {
    // Building the set needs a hash for AudioSource, and two elements show the cases hash to
    // distinct keys.
    const std::unordered_set<tessaro::AudioSource> keys{tessaro::AudioSource::microphone, tessaro::AudioSource::system};
    EXPECT_EQ(keys.size(), 2u);
}

TEST_F(AudioSourceFactoryTest, ConvertsAFileIntoAMappedPrivateRawFile) {
    const auto path = inputs.path() / "speech.wav";
    // Two seconds of stereo at 44.1 kHz should come out mono at 16 kHz, about 32000 samples.
    testing_audio::writeAudioFile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                                  testing_audio::interleavedTone(2, 44100, 88200, 300.0));
    const auto result = AudioSourceFactory().makeDiskBackedSource(path, 16000);
    const auto& source = result.source;
    EXPECT_GE(result.loadDuration, 0.0);
    EXPECT_NEAR(static_cast<double>(source.sampleCount()), 32000.0, 2.0);

    const auto file = source.fileURL();
    EXPECT_EQ(file.parent_path(), temporary.path());
    const std::string name = file.filename().string();
    EXPECT_EQ(name.rfind("tessaro-streaming-", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".raw");
    // The name is the 18-character prefix, a 36-character UUID and ".raw". Parsing and re-printing
    // must give back the same text, so the UUID is in canonical form.
    EXPECT_TRUE(platform::foundation::Uuid::parse(name.substr(18, 36)).has_value());
    EXPECT_EQ(name.substr(18, 36), platform::foundation::Uuid::parse(name.substr(18, 36))->string());
    // Four bytes per float sample, with no header.
    EXPECT_EQ(std::filesystem::file_size(file), 4u * static_cast<std::uint64_t>(source.sampleCount()));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The raw file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::vector<float> middle(4);
    source.copySamples(middle.data(), 8000, 4);
    // The expected value is a 300 Hz sine at sample 8000 of the 16 kHz output, within 2e-3 to
    // allow for resampling and 16-bit quantisation.
    EXPECT_NEAR(middle[0], 0.375 * std::sin(2.0 * std::numbers::pi * 300.0 * 8000 / 16000.0), 2e-3);

    // Copies share the mapping; cleanup twice is harmless.
    const tessaro::DiskBackedAudioSampleSource copy = source;
    source.cleanup();
    source.cleanup();
    EXPECT_FALSE(std::filesystem::exists(file));
    std::vector<float> again(4);
    copy.copySamples(again.data(), 8000, 4);
    EXPECT_EQ(again, middle);
}

TEST_F(AudioSourceFactoryTest, CopyRulesOnDisk) {
    testing_audio::FakeAudioFile file(16000, 1, 100);
    const auto result = AudioSourceFactory().makeDiskBackedSource(file, 16000);
    ASSERT_EQ(result.source.sampleCount(), 100);
    std::vector<float> all(100);
    result.source.copySamples(all.data(), 0, 100);
    // The fake file yields i / 1000 at sample i.
    for (std::size_t i = 0; i < 100; ++i) ASSERT_FLOAT_EQ(all[i], static_cast<float>(i) / 1000.0f);
    // Rebuild the standard contents on disk to check the rules.
    const auto raw = temporary.path() / "hundred.raw";
    {
        // Writes 0 ... 99 directly so the shared copy rules can run against a disk-backed source.
        platform::audio::RawSampleFileWriter writer(raw);
        writer.write(hundred().data(), 100);
        writer.synchronizeAndClose();
    }
    expectCopyRules(tessaro::DiskBackedAudioSampleSource(raw));
    result.source.cleanup();
}

TEST_F(AudioSourceFactoryTest, EmptyFileGivesAnEmptySourceAndCallsMakeSeparateFiles) {
    testing_audio::FakeAudioFile empty(48000, 2, 0);
    // A recording with no frames still creates a raw file, which is empty.
    const auto a = AudioSourceFactory().makeDiskBackedSource(empty, 16000);
    EXPECT_EQ(a.source.sampleCount(), 0);
    EXPECT_EQ(std::filesystem::file_size(a.source.fileURL()), 0u);
    std::vector<float> destination(2, -1.0f);
    a.source.copySamples(destination.data(), 0, 2);
    EXPECT_EQ(destination, std::vector<float>(2, -1.0f));

    testing_audio::FakeAudioFile other(16000, 1, 10);
    const auto b = AudioSourceFactory().makeDiskBackedSource(other, 16000);
    // Each call makes its own file, so cleaning one up leaves the other readable.
    EXPECT_NE(a.source.fileURL(), b.source.fileURL());
    a.source.cleanup();
    EXPECT_TRUE(std::filesystem::exists(b.source.fileURL()));
    EXPECT_EQ(b.source.sampleCount(), 10);
    b.source.cleanup();
    EXPECT_EQ(temporaryFileCount(), 0u);
}

TEST_F(AudioSourceFactoryTest, FailuresCarryTheirTextAndLeaveNoFileBehind) {
    // Returns the error text, or "no error" when nothing is thrown. Other exception types pass
    // through.
    const auto messageOf = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const AudioSourceError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    const std::string unreadable = messageOf([&] {
        AudioSourceFactory().makeDiskBackedSource(inputs.path() / "missing.wav", 16000);
    });
    EXPECT_EQ(unreadable.rfind("Processing failed: Streaming audio source creation failed: ", 0), 0u) << unreadable;

    // A read error in the middle of the recording fails the whole conversion.
    std::vector<std::string> lines;
    platform::log::StandardError::setCapture([&](std::string_view line) { lines.emplace_back(line); });
    // This fake fails partway through reading.
    testing_audio::FakeAudioFile failing(16000, 1, 100000, 2);
    EXPECT_EQ(messageOf([&] { AudioSourceFactory().makeDiskBackedSource(failing, 16000); }),
              "Processing failed: Failed while reading audio: disk went away");
    platform::log::StandardError::setCapture(nullptr);
    // The failed conversion removes its partial raw file and logs exactly one line.
    EXPECT_EQ(temporaryFileCount(), 0u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[Tessaro.AudioSourceFactory] Streaming conversion failed before file mapping: "
                            "Processing failed: Failed while reading audio: disk went away"),
              std::string::npos)
        << lines[0];

    testing_audio::FakeAudioFile fine(16000, 1, 10);
    // A zero or negative target rate is refused with std::invalid_argument rather than
    // AudioSourceError.
    EXPECT_THROW(AudioSourceFactory().makeDiskBackedSource(fine, 0), std::invalid_argument);
    EXPECT_THROW(AudioSourceFactory().makeDiskBackedSource(fine, -16000), std::invalid_argument);

    // Points the runtime folder at a folder that doesn't exist, so creating the temporary file
    // fails and the message names the attempted path.
    platform::foundation::ScopedEnvironment nowhere{"XDG_RUNTIME_DIR", (temporary.path() / "absent").string()};
    const std::string uncreatable = messageOf([&] { AudioSourceFactory().makeDiskBackedSource(fine, 16000); });
    EXPECT_EQ(uncreatable.rfind("Processing failed: Failed to create temporary audio buffer at " +
                                    (temporary.path() / "absent").string() + "/tessaro-streaming-",
                                0),
              0u)
        << uncreatable;
}

}  // namespace
