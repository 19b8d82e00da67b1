/*
 * Checks reading audio files written by the test helpers. A parameterised test reads a stereo tone
 * back in blocks from several containers, and a channel test checks planar and interleaved reads
 * across channel counts. Further tests cover files that cannot be opened and the raw sample
 * writer's private, exclusive file, which is then memory-mapped.
 */
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/RawSampleFile.hpp"
#include "platform/foundation/MappedFile.hpp"

#include "tests/platform/audio/TestAudioFiles.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace {

using platform::audio::AudioFile;
using platform::audio::AudioFileError;
using platform::audio::PcmBuffer;

// One container under test: name is both the file extension and the test name, format holds
// libsndfile format flags, and tolerance is the allowed sample error.
struct Container {
    const char* name;
    int format;
    double tolerance;  // lossy formats only come close
};

class AudioFileTest : public ::testing::TestWithParam<Container> {};

TEST_P(AudioFileTest, ReadsWhatWasWrittenInBlocks) {
    testing_audio::TemporaryFolder folder;
    const auto path = folder.path() / (std::string("tone.") + GetParam().name);
    const auto tone = testing_audio::interleavedTone(2, 22050, 5000, 441.0);
    testing_audio::writeAudioFile(path, GetParam().format, 2, 22050, tone);

    const auto file = AudioFile::open(path);
    EXPECT_EQ(file->processingFormat(), platform::audio::AudioFormat::standard(22050, 2));
    // 5000 frames read in blocks of 4096 give one full block, then 904, then an empty block at the
    // end.
    ASSERT_EQ(file->length(), 5000);
    auto buffer = PcmBuffer::create(file->processingFormat(), 4096);
    file->read(*buffer, 4096);
    EXPECT_EQ(buffer->frameLength(), 4096u);
    EXPECT_EQ(file->framePosition(), 4096);
    // Samples are compared every 311 frames from frame 1000 on; the tone interleaves left and
    // right, so frame i is at 2i and 2i + 1.
    for (std::uint32_t i = 1000; i < 4096; i += 311) {
        EXPECT_NEAR(buffer->samples(0)[i], tone[2 * i], GetParam().tolerance);
        EXPECT_NEAR(buffer->samples(1)[i], tone[2 * i + 1], GetParam().tolerance);
    }
    file->read(*buffer, 4096);
    EXPECT_EQ(buffer->frameLength(), 904u);
    file->read(*buffer, 4096);
    EXPECT_EQ(buffer->frameLength(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Containers, AudioFileTest,
                         ::testing::Values(Container{"wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.0},
                                           Container{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1e-4},
                                           Container{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1e-6},
                                           Container{"caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 0.0},
                                           Container{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.05}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stereo has a de-interleaving loop of its own; every other channel count shares one.
TEST(AudioFileChannelsTest, EachChannelGetsItsOwnSamples) {
    for (const std::uint32_t channels : {1u, 2u, 3u, 6u}) {
        testing_audio::TemporaryFolder folder;
        const auto path = folder.path() / "channels.wav";
        std::vector<float> interleaved(std::size_t{100} * channels);
        // Each value i / 1024 is exact in float, so the read samples can be compared for equality.
        for (std::size_t i = 0; i < interleaved.size(); ++i) interleaved[i] = static_cast<float>(i) / 1024.0f;
        testing_audio::writeAudioFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, static_cast<int>(channels), 8000, interleaved);
        const auto file = AudioFile::open(path);
        auto buffer = PcmBuffer::create(file->processingFormat(), 128);
        file->read(*buffer, 60);
        ASSERT_EQ(buffer->frameLength(), 60u) << channels;
        for (std::uint32_t c = 0; c < channels; ++c) {
            for (std::uint32_t i = 0; i < 60; ++i) {
                ASSERT_EQ(buffer->samples(c)[i], interleaved[std::size_t{i} * channels + c]) << channels << " " << c << " " << i;
            }
        }
        // The rest interleaved, straight from the file.
        std::vector<float> rest(std::size_t{128} * channels);
        // After 60 frames only 40 of the 100 remain, so asking for 128 returns 40, and the next
        // call returns 0.
        ASSERT_EQ(file->readInterleaved(rest.data(), 128), 40u) << channels;
        EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + 40 * channels, interleaved.begin() + 60 * channels)) << channels;
        EXPECT_EQ(file->framePosition(), 100);
        EXPECT_EQ(file->readInterleaved(rest.data(), 128), 0u);
    }
}

TEST(AudioFileOpenTest, MissingOrGarbageFilesFail) {
    testing_audio::TemporaryFolder folder;
    EXPECT_THROW(AudioFile::open(folder.path() / "missing.wav"), AudioFileError);
    const auto garbage = folder.path() / "garbage.wav";
    // The raw writer stores bare floats with no header, so these 16 bytes under a .wav name must
    // be refused.
    platform::audio::RawSampleFileWriter writer(garbage);
    const float junk[4] = {1, 2, 3, 4};
    writer.write(junk, 4);
    writer.synchronizeAndClose();
    EXPECT_THROW(AudioFile::open(garbage), AudioFileError);
}

TEST(RawSampleFileTest, CreatesPrivateFileExclusivelyAndMapsIt) {
    testing_audio::TemporaryFolder folder;
    const auto path = folder.path() / "samples.raw";
    {
        platform::audio::RawSampleFileWriter writer(path);
        const float samples[3] = {0.25f, -1.0f, 3.0f};
        writer.write(samples, 3);
        writer.synchronizeAndClose();
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The permission bits must allow owner read and write only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Opening the writer on an existing path must fail rather than reuse it.
    EXPECT_THROW(platform::audio::RawSampleFileWriter{path}, std::system_error);

    const auto mapped = platform::foundation::MappedFile::map(path);
    // Three floats of four bytes give 12 bytes, and the second float reads back as -1.
    ASSERT_EQ(mapped->byteCount(), 12u);
    EXPECT_EQ(reinterpret_cast<const float*>(mapped->data())[1], -1.0f);
}

}  // namespace
