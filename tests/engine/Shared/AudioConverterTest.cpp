/*
 * Checks AudioConverter, which turns PCM buffers, float arrays, audio files and sample buffers
 * into mono at the target rate (16 kHz float by default). One- and two-channel buffers go through
 * a resampler. Three or more channels are averaged and then interpolated linearly. Files are read
 * in blocks of max(rate, 4096) frames, and the result must match, bit for bit, a conversion of the
 * whole recording done in one pass. Error cases and their messages, debug logging and number
 * formatting are also covered.
 */
#include "engine/Shared/AudioConverter.hpp"

#include "platform/log/SystemLog.hpp"
#include "tests/engine/Shared/FakeAudioFile.hpp"
#include "tests/platform/audio/TestAudioFiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;
using platform::audio::SampleBuffer;
using platform::audio::SampleType;
using tessaro::AudioConverter;
using tessaro::AudioConverterError;

// Channel c, frame i holds c * 10 + i.
std::unique_ptr<PcmBuffer> ramp(double rate, std::uint32_t channels, std::uint32_t frames) {
    auto buffer = PcmBuffer::create(AudioFormat::standard(rate, channels), frames);
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) buffer->samples(c)[i] = static_cast<float>(c * 10 + i);
    }
    buffer->setFrameLength(frames);
    return buffer;
}

// Every channel gets the same 0.5-amplitude 300 Hz sine, so the mono average is that same tone.
std::unique_ptr<PcmBuffer> tone(double rate, std::uint32_t channels, std::uint32_t frames) {
    auto buffer = PcmBuffer::create(AudioFormat::standard(rate, channels), frames);
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            buffer->samples(c)[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 300.0 * i / rate));
        }
    }
    buffer->setFrameLength(frames);
    return buffer;
}

TEST(AudioConverterTest, TargetFormatBufferIsReturnedAsIs) {
    const AudioConverter converter;
    const auto buffer = ramp(16000, 1, 5);
    // A buffer already in the target format is copied sample for sample, without resampling.
    EXPECT_EQ(converter.resampleBuffer(*buffer), (std::vector<float>{0, 1, 2, 3, 4}));
    // A format that differs only in its last field is not treated as the target format.
    EXPECT_FALSE(converter.isTargetFormat(AudioFormat{16000, 1, SampleType::float32, true}));
}

TEST(AudioConverterTest, OneAndTwoChannelsGoThroughTheResampler) {
    const AudioConverter converter;
    for (std::uint32_t channels : {1u, 2u}) {
        // One second at 48 kHz gives exactly 16000 outputs. The samples checked skip the first and
        // last thousand and are compared with the ideal tone at 16 kHz.
        const auto out = converter.resampleBuffer(*tone(48000, channels, 48000));
        ASSERT_EQ(out.size(), 16000u);
        for (std::size_t i = 1000; i < 15000; i += 1231) {
            EXPECT_NEAR(out[i], 0.5 * std::sin(2.0 * std::numbers::pi * 300.0 * i / 16000.0), 1e-3);
        }
    }
}

TEST(AudioConverterTest, ThreeOrMoreChannelsAverageAndInterpolateLinearly) {
    const AudioConverter converter;
    // The average of channels 0, 10 and 20 at frame j is 10 + j. Downsampling by 3 reads frame 3i,
    // so output i is 3i + 10.
    const auto out = converter.resampleBuffer(*ramp(48000, 3, 4800));
    ASSERT_EQ(out.size(), 1600u);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<float>(3 * i + 10)) << i;

    // Equal rates: the average alone.
    const AudioConverter same(48000.0);
    // At equal rates only the average is returned: (0 + 10 + 20 + 30) / 4 + i gives 15, 16, 17.
    EXPECT_EQ(same.resampleBuffer(*ramp(48000, 4, 3)), (std::vector<float>{15, 16, 17}));

    // Upsampling: positions past the last input take the last sample; nothing reads beyond it.
    const AudioConverter up(32000.0);
    // Output k reads input position k / 2, so odd positions fall halfway between samples. Position
    // 4.5 is past the last input, so it repeats 14.
    const auto doubled = up.resampleBuffer(*ramp(16000, 3, 5));
    EXPECT_EQ(doubled, (std::vector<float>{10, 10.5f, 11, 11.5f, 12, 12.5f, 13, 13.5f, 14, 14}));

    // An output longer than one conversion holds is refused, not allocated.
    for (double tinyRate : {1e-6, 1e-300}) {
        try {
            converter.resampleBuffer(*ramp(tinyRate, 3, 5));
            ADD_FAILURE() << tinyRate;
        } catch (const AudioConverterError& error) {
            EXPECT_EQ(error.errorCase(), AudioConverterError::Case::failedToCreateBuffer) << tinyRate;
        }
    }
}

TEST(AudioConverterTest, EmptyBuffersGiveEmptyResults) {
    const AudioConverter converter;
    for (std::uint32_t channels : {1u, 2u, 3u}) {
        // Zero frames give an empty result on the resampler path (one or two channels) and on the
        // averaging path (three channels).
        EXPECT_TRUE(converter.resampleBuffer(*ramp(44100, channels, 0)).empty()) << channels;
    }
}

TEST(AudioConverterTest, NonFloatTargetYieldsNothingOnTheResamplerPath) {
    // With an int16 target, the two-channel resampler path gives nothing. The three-channel
    // averaging path still gives 1600 samples.
    const AudioConverter converter(AudioFormat{16000, 1, SampleType::int16, false});
    EXPECT_TRUE(converter.resampleBuffer(*tone(48000, 2, 4800)).empty());
    EXPECT_EQ(converter.resampleBuffer(*ramp(48000, 3, 4800)).size(), 1600u);
}

TEST(AudioConverterTest, ResampleArrays) {
    const AudioConverter converter;
    // An empty input gives an empty result. Equal rates return the input unchanged, and 8 kHz
    // doubled to 16 kHz turns 8000 samples into 16000.
    EXPECT_TRUE(converter.resample({}, 44100).empty());
    const std::vector<float> samples{0.1f, 0.2f, 0.3f};
    EXPECT_EQ(converter.resample(samples, 16000), samples);
    std::vector<float> long8k(8000);
    for (std::size_t i = 0; i < long8k.size(); ++i) long8k[i] = static_cast<float>(std::sin(i * 0.05));
    EXPECT_EQ(converter.resample(long8k, 8000).size(), 16000u);
}

TEST(AudioConverterTest, ResampleFromARateNoFormatHoldsFailsWithTheConverterError) {
    const AudioConverter converter;
    const std::vector<float> samples{0.1f, 0.2f, 0.3f};
    // Zero, negative, NaN and infinite source rates fail with failedToCreateSourceFormat. An empty
    // input returns empty before the rate is checked.
    for (double bad : {0.0, -16000.0, double(NAN), double(INFINITY)}) {
        try {
            converter.resample(samples, bad);
            ADD_FAILURE() << bad;
        } catch (const AudioConverterError& error) {
            EXPECT_EQ(error.errorCase(), AudioConverterError::Case::failedToCreateSourceFormat) << bad;
        }
    }
    EXPECT_TRUE(converter.resample({}, NAN).empty());
}

TEST(AudioConverterTest, InvalidTargetsAreRefused) {
    // A rate that is not positive, or is NaN, and a format with zero channels, are all refused at
    // construction.
    EXPECT_THROW(AudioConverter(0.0), std::invalid_argument);
    EXPECT_THROW(AudioConverter(-1.0), std::invalid_argument);
    EXPECT_THROW(AudioConverter(std::nan("")), std::invalid_argument);
    EXPECT_THROW(AudioConverter(AudioFormat{16000, 0, SampleType::float32, false}), std::invalid_argument);
    EXPECT_EQ(AudioConverter().targetFormat(), AudioFormat::standard(16000));
}

TEST(AudioConverterTest, FilesAreReadInBlocksOfAboutOneSecond) {
    const AudioConverter converter;
    struct Case {
        double rate;
        std::int64_t length;
        std::vector<std::uint32_t> reads;
    };
    // A block is max(rate, 4096) frames. At 44100 Hz, 100000 frames are read as 44100 + 44100 +
    // 11800. At 4000 Hz, below 4096, 9000 frames are read as 4096 + 4096 + 808.
    for (const Case& c : {Case{16000, 3000, {3000}}, Case{44100, 100000, {44100, 44100, 11800}},
                          Case{8000, 20000, {8000, 8000, 4000}}, Case{4000, 9000, {4096, 4096, 808}}}) {
        testing_audio::FakeAudioFile file(c.rate, 1, c.length);
        const auto out = converter.resampleAudioFile(file);
        EXPECT_EQ(file.reads, c.reads) << c.rate;
        // The output length is the input length scaled by 16000 / rate, within one sample.
        EXPECT_NEAR(static_cast<double>(out.size()), c.length * 16000.0 / c.rate, 1.0) << c.rate;
    }
}

TEST(AudioConverterTest, MultiChannelFileBlocksAreAveragedToMono) {
    const AudioConverter converter;
    testing_audio::FakeAudioFile file(16000, 4, 5000);
    const auto out = converter.resampleAudioFile(file);
    ASSERT_EQ(out.size(), 5000u);
    EXPECT_FLOAT_EQ(out[0], 1.5f);
    EXPECT_FLOAT_EQ(out[4500], 1.5f + 4.5f);
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    // The vectors are compared bit for bit, not by float equality. memcmp is skipped for empty
    // vectors, whose data pointer may be null.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// A file conversion as two whole-recording steps: every frame reduced to mono
// (the channel average, summed from 0 in channel order), then one array resampling.
std::vector<float> convertedInOnePass(platform::audio::AudioFile& file, double targetRate) {
    const auto format = file.processingFormat();
    if (file.length() == 0) return {};
    auto buffer = PcmBuffer::create(format, static_cast<std::uint32_t>(file.length()));
    file.read(*buffer, static_cast<std::uint32_t>(file.length()));
    std::vector<float> mono(buffer->frameLength());
    const float scale = 1.0f / static_cast<float>(format.channelCount);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        // A single channel is copied, not multiplied by the scale of 1, to match the converter's
        // handling.
        if (format.channelCount == 1) {
            mono[i] = buffer->samples(0)[i];
            continue;
        }
        // Float addition depends on order. Starting from 0 and adding channels in order gives the
        // same rounding as the converter, which the bit-exact comparison needs.
        float sum = 0.0f + buffer->samples(0)[i];
        for (std::uint32_t c = 1; c < format.channelCount; ++c) sum += buffer->samples(c)[i];
        mono[i] = sum * scale;
    }
    return AudioConverter(targetRate).resample(mono, format.sampleRate);
}

TEST(AudioConverterTest, FileConversionEqualsOnePassOverTheWholeRecording) {
    for (double rate : {8000.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0}) {
        // The block size matches the converter's. The lengths cover empty input, one frame, less
        // than a block, and three blocks plus a final one-frame block.
        const auto block = std::max<std::int64_t>(4096, static_cast<std::int64_t>(rate));
        for (std::uint32_t channels : {1u, 2u, 6u}) {
            for (std::int64_t length : {std::int64_t{0}, std::int64_t{1}, std::int64_t{4799}, 3 * block + 1}) {
                SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels, " +
                             std::to_string(length) + " frames");
                testing_audio::FakeAudioFile streamed(rate, channels, length);
                testing_audio::FakeAudioFile whole(rate, channels, length);
                const auto out = AudioConverter().resampleAudioFile(streamed);
                const auto expected = convertedInOnePass(whole, 16000);
                EXPECT_TRUE(sameBits(out, expected));
            }
        }
    }
    testing_audio::TemporaryFolder folder;
    const auto path = folder.path() / "stereo.wav";
    // The same equality must hold for a real WAV file read through the path overload, with a final
    // block of one frame.
    testing_audio::writeAudioFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000,
                                  testing_audio::interleavedTone(2, 48000, 3 * 48000 + 1, 440.0));
    const auto out = AudioConverter().resampleAudioFile(path);
    const auto expected = convertedInOnePass(*platform::audio::AudioFile::open(path), 16000);
    EXPECT_TRUE(sameBits(out, expected));
}

TEST(AudioConverterTest, DebugConvertersLogEachResampling) {
    std::vector<std::string> lines;
    platform::log::SystemLog::setCapture([&](const platform::log::LogEntry& entry) { lines.push_back(entry.message); });
    // The second argument turns on debug logging. Only the conversion that changes the rate writes
    // a line, with the ratio 16000 / 48000.
    const AudioConverter converter(16000.0, true);
    testing_audio::FakeAudioFile resampled(48000, 2, 4800);
    EXPECT_EQ(converter.resampleAudioFile(resampled).size(), 1600u);
    testing_audio::FakeAudioFile sameRate(16000, 2, 4800);
    EXPECT_EQ(converter.resampleAudioFile(sameRate).size(), 4800u);
    platform::log::SystemLog::setCapture({});
    EXPECT_EQ(lines, std::vector<std::string>{"Audio conversion: 4800 samples → 1600 samples, ratio: 0.3333333333333333"});
}

TEST(AudioConverterTest, AnyReadErrorFailsTheConversion) {
    const AudioConverter converter;
    for (double rate : {16000.0, 48000.0}) {
        for (int failing : {0, 1, 2}) {
            // For each value of the fake file's last argument, the read error surfaces as
            // AudioFileError.
            testing_audio::FakeAudioFile file(rate, 2, 150000, failing);
            EXPECT_THROW(converter.resampleAudioFile(file), platform::audio::AudioFileError) << rate << " " << failing;
        }
    }
    testing_audio::FakeAudioFile empty(16000, 1, 0);
    // An empty file gives an empty result, not an error.
    EXPECT_TRUE(converter.resampleAudioFile(empty).empty());
}

TEST(AudioConverterTest, RealFilesConvertToSixteenKilohertzMono) {
    testing_audio::TemporaryFolder folder;
    const auto path = folder.path() / "stereo.flac";
    testing_audio::writeAudioFile(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100,
                                  testing_audio::interleavedTone(2, 44100, 44100, 300.0));
    const auto out = AudioConverter().resampleAudioFile(path);
    ASSERT_EQ(out.size(), 16000u);
    // Mono is the channel average: 0.5 * (1 + 1/2) / 2 = 0.375 peak.
    EXPECT_NEAR(out[4000], 0.375 * std::sin(2.0 * std::numbers::pi * 300.0 * 4000 / 16000.0), 2e-3);
    EXPECT_THROW(AudioConverter().resampleAudioFile(folder.path() / "missing.wav"), platform::audio::AudioFileError);
}

TEST(AudioConverterTest, SampleBuffersAreDecodedAndConverted) {
    const AudioConverter converter;
    const AudioFormat int16Stereo{32000, 2, SampleType::int16, true};
    // 8192 is a quarter of the int16 full scale of 32768, so both channels decode to 0.25, and
    // 3200 frames at 32 kHz become 1600 at 16 kHz.
    std::vector<std::int16_t> pcm(2 * 3200, 8192);
    SampleBuffer sampleBuffer{int16Stereo, 3200, std::vector<std::byte>(pcm.size() * 2)};
    std::memcpy(sampleBuffer.data.data(), pcm.data(), sampleBuffer.data.size());
    const auto out = converter.resampleSampleBuffer(sampleBuffer);
    ASSERT_EQ(out.size(), 1600u);
    EXPECT_NEAR(out[800], 0.25f, 1e-3);

    // Extraction keeps the source format and frame count, with no conversion.
    const auto extracted = converter.extractAVAudioPCMBuffer(sampleBuffer);
    EXPECT_EQ(extracted->format(), int16Stereo);
    EXPECT_EQ(extracted->frameLength(), 3200u);
}

TEST(AudioConverterTest, ErrorsCarryTheirSentences) {
    const AudioConverter converter;
    const auto whatOf = [&](const SampleBuffer& buffer) {
        try {
            converter.resampleSampleBuffer(buffer);
        } catch (const AudioConverterError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    // A default buffer has no valid format. A zero rate fails to create the source format. Four
    // frames with no bytes fail the copy with status -12731.
    EXPECT_EQ(whatOf(SampleBuffer{}), "Sample buffer is missing a valid audio format description.");
    EXPECT_EQ(whatOf(SampleBuffer{AudioFormat::standard(0), 1, {}}),
              "Failed to create a source audio format description for CMSampleBuffer.");
    EXPECT_EQ(whatOf(SampleBuffer{AudioFormat::standard(16000), 4, {}}),
              "Failed to copy samples from CMSampleBuffer (status: -12731)");
    // A negative frame count and a frame count of 2^33 are rejected as invalid arguments, not as
    // converter errors.
    EXPECT_THROW(converter.resampleSampleBuffer(SampleBuffer{AudioFormat::standard(16000), -1, {}}),
                 std::invalid_argument);
    EXPECT_THROW(converter.resampleSampleBuffer(SampleBuffer{AudioFormat::standard(16000), 1LL << 33, {}}),
                 std::invalid_argument);

    // With no reason given, conversionFailed uses "Unknown error".
    EXPECT_STREQ(AudioConverterError::conversionFailed(std::nullopt).what(), "Audio conversion failed: Unknown error");
    EXPECT_STREQ(AudioConverterError::conversionFailed("bad ratio").what(), "Audio conversion failed: bad ratio");
    EXPECT_STREQ(AudioConverterError::failedToCreateConverter().what(), "Failed to create audio converter");
    EXPECT_STREQ(AudioConverterError::failedToCreateBuffer().what(), "Failed to create conversion buffer");
    EXPECT_EQ(AudioConverterError::sampleBufferCopyFailed(-50).status(), -50);
}

TEST(AudioConverterTest, LogNumbersKeepOneDecimal) {
    // Whole numbers get ".0" added, and other values keep their full digits, as the ratio in the
    // debug log line shows.
    EXPECT_EQ(tessaro::logNumber(16000), "16000.0");
    EXPECT_EQ(tessaro::logNumber(22050.5), "22050.5");
    EXPECT_EQ(tessaro::logNumber(1.0 / 3.0), "0.3333333333333333");
}

}  // namespace
