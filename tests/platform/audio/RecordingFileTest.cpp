/*
 * Verifies RecordingFile by writing PcmBuffer ramps and reading the result back two ways.
 * libsndfile checks the container, sample type and byte order, and AudioFile checks rate, channel
 * count, length and sample values. The tests also check the file's permission bits and that
 * construction refuses an existing path, a missing folder, a bad rate and zero channels. A refused
 * construction must leave no file behind.
 */
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/RecordingFile.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <sndfile.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <bit>
#include <system_error>

namespace {

using platform::audio::AudioFile;
using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;
using platform::audio::RecordingFile;

// Builds a full 48 kHz buffer where channel c, frame i holds start + 0.001 * i - c, so every
// sample tells its channel and frame. For example, start 0, c 1, i 9 gives -0.991.
std::unique_ptr<PcmBuffer> ramp(std::uint32_t channels, std::uint32_t frames, float start) {
    auto buffer = PcmBuffer::create(AudioFormat::standard(48000, channels), frames);
    buffer->setFrameLength(frames);
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) buffer->samples(c)[i] = start + static_cast<float>(i) * 0.001f - static_cast<float>(c);
    }
    return buffer;
}

}  // namespace

TEST(RecordingFileTest, WritesFloatCafAtTheGivenRateAndChannelsInBufferOrder) {
    testsupport::TemporaryFolder folder;
    const auto path = folder / "take.caf";
    {
        RecordingFile file(path, 48000, 2, 4);  // a 10-frame buffer goes out in three writes
        EXPECT_TRUE(file.append(*ramp(2, 10, 0.0f)));
        EXPECT_TRUE(file.append(*ramp(2, 3, 0.5f)));
        // An empty buffer still succeeds but adds nothing, so the file ends at 10 + 3 = 13 frames.
        EXPECT_TRUE(file.append(*ramp(2, 0, 0.9f)));
        EXPECT_FALSE(file.append(*ramp(1, 3, 0.7f)));  // wrong channel count: refused
        EXPECT_EQ(file.path(), path);
    }
    struct stat status{};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // Only the owner's read and write bits may be set on the finished file.
    EXPECT_EQ(status.st_mode & 0777, 0600U);

    SF_INFO info{};
    SNDFILE* raw = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(raw, nullptr);
    // The container must be CAF with 32-bit float samples; the endianness bits are masked off here
    // and checked next.
    EXPECT_EQ(info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), SF_FORMAT_CAF | SF_FORMAT_FLOAT);
    // Samples are expected in the machine's own byte order, whichever that is.
    const int machineOrder = std::endian::native == std::endian::little ? SF_ENDIAN_LITTLE : SF_ENDIAN_BIG;
    EXPECT_EQ(info.format & SF_FORMAT_ENDMASK, machineOrder);
    sf_close(raw);

    const auto reader = AudioFile::open(path);
    EXPECT_EQ(reader->processingFormat(), AudioFormat::standard(48000, 2));
    // 13 = 10 frames of the first append plus 3 of the second; the empty and refused appends add
    // none.
    ASSERT_EQ(reader->length(), 13);
    auto read = PcmBuffer::create(reader->processingFormat(), 13);
    reader->read(*read, 13);
    // Frame 9 ends the first ramp at 9 * 0.001. Frame 10 starts the second ramp at 0.5, and
    // channel 1 of frame 12 is 0.5 + 0.002 - 1 = -0.498.
    EXPECT_FLOAT_EQ(read->samples(0)[9], 0.009f);
    EXPECT_FLOAT_EQ(read->samples(1)[9], -0.991f);
    EXPECT_FLOAT_EQ(read->samples(0)[10], 0.5f);
    EXPECT_FLOAT_EQ(read->samples(1)[12], -0.498f);
}

TEST(RecordingFileTest, NeverOpensAnExistingFileAndLeavesNothingWhenItCannotCreate) {
    testsupport::TemporaryFolder folder;
    // folder.write creates the file with content, so the path already exists before RecordingFile
    // tries it.
    const auto taken = folder.write("taken.caf", "someone else's");
    try {
        RecordingFile file(taken, 44100, 1, 4096);
        FAIL() << "an existing file was opened";
    } catch (const std::system_error& error) {
        // The refusal must carry file_exists specifically, not just any system error.
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    const auto missing = folder / "no-such-folder" / "take.caf";
    EXPECT_THROW(RecordingFile(missing, 44100, 1, 4096), std::system_error);
    // Zero, a negative and an absurdly large sample rate are each refused.
    for (const double rate : {0.0, -1.0, 1e12}) {
        EXPECT_THROW(RecordingFile(folder / "bad.caf", rate, 1, 4096), std::system_error) << rate;
    }
    EXPECT_THROW(RecordingFile(folder / "bad.caf", 44100, 0, 4096), std::system_error);
    // None of the refused constructions may leave bad.caf on disk.
    EXPECT_FALSE(std::filesystem::exists(folder / "bad.caf"));
}

TEST(RecordingFileTest, KeepsEveryChannelInPlaceForAnyChannelCount) {
    testsupport::TemporaryFolder folder;
    // Channel counts from mono to six, each with 12 frames against a write size of 5, so the last
    // write is partial.
    for (const std::uint32_t channels : {1U, 2U, 3U, 6U}) {
        const auto path = folder / ("take-" + std::to_string(channels) + ".caf");
        {
            RecordingFile file(path, 16000, channels, 5);
            EXPECT_TRUE(file.append(*ramp(channels, 12, 0.25f)));
        }
        const auto reader = AudioFile::open(path);
        ASSERT_EQ(reader->processingFormat().channelCount, channels);
        auto read = PcmBuffer::create(reader->processingFormat(), 12);
        reader->read(*read, 12);
        ASSERT_EQ(read->frameLength(), 12U);
        for (std::uint32_t c = 0; c < channels; ++c) {
            for (std::uint32_t i = 0; i < 12; ++i) {
                // Each sample must match ramp's formula at the place it was written, so a swapped
                // or shifted channel fails.
                EXPECT_FLOAT_EQ(read->samples(c)[i], 0.25f + static_cast<float>(i) * 0.001f - static_cast<float>(c))
                    << channels << " channels, channel " << c << ", frame " << i;
            }
        }
    }
}
