/*
 * Checks the FFmpeg-backed audio reader on AAC tones in M4A written by writeAacTone. It covers the
 * opened format and length, the level of each channel, whether interleaved reads match planar
 * ones, whether damaged files throw only AudioFileError, and whether a buffer of another rate is
 * refused. readAll drains a file into one vector per channel.
 */
#include "platform/audio/FfmpegAudioFile.hpp"

#include "tests/platform/audio/AacTestFile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

namespace {

using platform::audio::AudioFile;
using platform::audio::AudioFileError;
using platform::audio::PcmBuffer;

// Every frame of a file, planar, read in blocks of an odd size.
std::vector<std::vector<float>> readAll(AudioFile& file) {
    auto buffer = PcmBuffer::create(file.processingFormat(), 1000);
    std::vector<std::vector<float>> channels(file.processingFormat().channelCount);
    // Reads until a block comes back empty, so a final partial block is kept.
    for (file.read(*buffer, 1000); buffer->frameLength() > 0; file.read(*buffer, 1000)) {
        for (std::uint32_t c = 0; c < channels.size(); ++c) {
            channels[c].insert(channels[c].end(), buffer->samples(c), buffer->samples(c) + buffer->frameLength());
        }
    }
    return channels;
}

double rms(const std::vector<float>& samples, std::size_t first, std::size_t last) {
    double sum = 0;
    for (std::size_t i = first; i < last; ++i) sum += double(samples[i]) * samples[i];
    // Root mean square over [first, last); last must exceed first.
    return std::sqrt(sum / double(last - first));
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class FfmpegAudioFileTest : public ::testing::Test {
protected:
    testing_audio::TemporaryFolder folder;
};

TEST_F(FfmpegAudioFileTest, ReadsAnAacToneInM4aThroughAudioFile) {
    const struct {
        int channels, rate;
    } cases[] = {{2, 48000}, {1, 44100}};
    for (const auto& c : cases) {
        const auto path = folder.path() / ("tone" + std::to_string(c.channels) + ".m4a");
        testing_audio::writeAacTone(path, c.channels, c.rate, 1.0, 440);
        const auto file = AudioFile::open(path);
        EXPECT_EQ(file->processingFormat(), platform::audio::AudioFormat::standard(c.rate, c.channels));
        // Lossy AAC need not keep the exact frame count, so the length may differ from one
        // second's frames by 5 percent either way.
        EXPECT_NEAR(static_cast<double>(file->length()), c.rate, c.rate / 20.0);
        const auto channels = readAll(*file);
        ASSERT_EQ(channels.size(), static_cast<std::size_t>(c.channels));
        EXPECT_NEAR(static_cast<double>(channels[0].size()), c.rate, c.rate / 20.0);
        EXPECT_EQ(file->framePosition(), static_cast<std::int64_t>(channels[0].size()));
        const std::size_t middle = channels[0].size() / 2;
        for (int channel = 0; channel < c.channels; ++channel) {
            // A sine of peak a has RMS a / √2, and channel c was written at peak 0.5 / (c + 1), so
            // channel 1 expects 0.5 / √2 / 2 ≈ 0.177.
            const double expected = 0.5 / std::sqrt(2.0) / (channel + 1);
            // The level is measured on 9600 frames around the middle, away from the file's edges,
            // and must be within 0.5 dB.
            EXPECT_NEAR(20 * std::log10(rms(channels[channel], middle - 4800, middle + 4800) / expected), 0.0, 0.5);
        }
    }
}

// The FFmpeg reader decodes planar, so its interleaved reads take the shared
// path through `read`; they must give the same frames in the same order.
TEST_F(FfmpegAudioFileTest, InterleavedReadsInterleaveThePlanarFrames) {
    const auto path = folder.path() / "tone.m4a";
    testing_audio::writeAacTone(path, 2, 48000, 0.5, 440);
    const auto planar = readAll(*AudioFile::open(path));
    const auto file = AudioFile::open(path);
    std::vector<float> block(2 * 777);
    std::vector<float> interleaved;
    for (std::uint32_t got; (got = file->readInterleaved(block.data(), 777)) > 0;) {
        interleaved.insert(interleaved.end(), block.begin(), block.begin() + 2 * got);
    }
    // Interleaved reads must give the same frame count and, frame by frame, the same left and
    // right values as the planar reads.
    ASSERT_EQ(interleaved.size(), 2 * planar[0].size());
    for (std::size_t i = 0; i < planar[0].size(); ++i) {
        ASSERT_EQ(interleaved[2 * i], planar[0][i]) << i;
        ASSERT_EQ(interleaved[2 * i + 1], planar[1][i]) << i;
    }
}

TEST_F(FfmpegAudioFileTest, TruncatedOrCorruptFilesFailToOpenOrRead) {
    const auto good = folder.path() / "good.m4a";
    testing_audio::writeAacTone(good, 2, 48000, 1.0, 440);
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string corrupt = bytes;
    // A fixed seed makes the damaged bytes the same on every run.
    std::mt19937 random(3);
    // Overwrites every seventh byte from a quarter of the way in, leaving the start of the file
    // intact.
    for (std::size_t i = corrupt.size() / 4; i < corrupt.size(); i += 7) corrupt[i] = static_cast<char>(random());
    std::string noise(20000, '\0');
    for (auto& byte : noise) byte = static_cast<char>(random());
    const std::pair<const char*, std::string> damaged[] = {
        {"truncated.m4a", bytes.substr(0, bytes.size() / 2)},
        {"header-only.m4a", bytes.substr(0, 64)},
        {"corrupt.m4a", corrupt},
        {"noise.m4a", noise},
        {"empty.m4a", ""},
    };
    for (const auto& [name, content] : damaged) {
        const auto path = folder.path() / name;
        writeBytes(path, content);
        // A damaged file may fail at open, fail while reading or even decode something; only
        // AudioFileError is caught, so any other exception fails the test.
        try {
            const auto file = AudioFile::open(path);
            readAll(*file);
        } catch (const AudioFileError&) {
        }
    }
    // Half a file and an empty file must fail at open, and so must a missing file opened through
    // FfmpegAudioFile directly.
    EXPECT_THROW(AudioFile::open(folder.path() / "truncated.m4a"), AudioFileError);
    EXPECT_THROW(platform::audio::FfmpegAudioFile::open(folder.path() / "missing.m4a"), AudioFileError);
    EXPECT_THROW(AudioFile::open(folder.path() / "empty.m4a"), AudioFileError);
}

TEST_F(FfmpegAudioFileTest, ABufferOfAnotherFormatIsRefused) {
    const auto path = folder.path() / "tone.m4a";
    testing_audio::writeAacTone(path, 2, 48000, 0.2, 440);
    const auto file = platform::audio::FfmpegAudioFile::open(path);
    auto buffer = PcmBuffer::create(platform::audio::AudioFormat::standard(44100, 2), 256);
    // The buffer's 44100 Hz format differs from the file's 48000 Hz, so reading into it throws.
    EXPECT_THROW(file->read(*buffer, 256), AudioFileError);
}

}  // namespace
