/*
 * Exercises SampleRateConverter, which pulls input through an InputBlock callback and fills an
 * output PcmBuffer on each convert call. Each call returns whether more output follows, input ran
 * dry, the stream ended or an error occurred. The tests cover a stereo tone downsampled to mono 16
 * kHz at two qualities, exact channel averaging at equal rates, and resuming after a dry input.
 * They also cover refusal of invalid rates and channel pairs, and which PcmBuffer formats expose
 * float channel pointers.
 */
#include "platform/audio/SampleRateConverter.hpp"

#include "tests/platform/audio/TestAudioFiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;
using platform::audio::SampleRateConverter;
using Status = SampleRateConverter::OutputStatus;

// Deinterleaves testing_audio::interleavedTone into a planar float buffer at `rate`, so channel c
// carries the tone scaled by 1 / (c + 1).
std::unique_ptr<PcmBuffer> planarTone(double rate, std::uint32_t channels, std::uint32_t frames, double frequency) {
    auto buffer = PcmBuffer::create(AudioFormat::standard(rate, channels), frames);
    const auto tone = testing_audio::interleavedTone(static_cast<int>(channels), static_cast<int>(rate), frames, frequency);
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) buffer->samples(c)[i] = tone[i * channels + c];
    }
    buffer->setFrameLength(frames);
    return buffer;
}

// Feeds `source` once, then end of stream; collects channel 0 in chunks of `chunk` frames.
std::vector<float> convertAll(SampleRateConverter& converter, const PcmBuffer& source, std::uint32_t chunk) {
    bool given = false;
    // Hands over source on the first request and reports end of stream on every later one; the
    // converter receives the pointer through `buffer`.
    const SampleRateConverter::InputBlock input = [&](const PcmBuffer*& buffer) {
        if (given) return SampleRateConverter::InputStatus::endOfStream;
        given = true;
        buffer = &source;
        return SampleRateConverter::InputStatus::haveData;
    };
    std::vector<float> out;
    for (;;) {
        // A fresh buffer of chunk frames each round, so frameLength counts only that round's
        // output.
        auto output = PcmBuffer::create(converter.outputFormat(), chunk);
        const Status status = converter.convert(*output, input);
        // error is never acceptable, and lastError explains it in the failure message.
        EXPECT_NE(status, Status::error) << converter.lastError();
        out.insert(out.end(), output->samples(0), output->samples(0) + output->frameLength());
        // Only haveData means more output may follow; any other status ends the collection.
        if (status != Status::haveData) break;
    }
    return out;
}

TEST(SampleRateConverterTest, StereoDownsampleKeepsLengthAndTone) {
    const auto source = planarTone(48000, 2, 48000, 440.0);
    for (auto quality : {SampleRateConverter::Quality::highest, SampleRateConverter::Quality::standard}) {
        auto converter = SampleRateConverter::create(source->format(), AudioFormat::standard(16000), quality);
        ASSERT_TRUE(converter);
        const auto out = convertAll(*converter, *source, 1000);
        // 48000 frames at 48 kHz are one second, so exactly 16000 output frames, with none lost or
        // added at the edges.
        ASSERT_EQ(out.size(), 16000u);
        // Mono is the channel average: 0.5 * (1 + 1/2) / 2 = 0.375 peak at 440 Hz.
        for (std::size_t i = 2000; i < 14000; i += 997) {
            const double expected = 0.375 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0);
            EXPECT_NEAR(out[i], expected, 1e-3) << i;
        }
    }
}

TEST(SampleRateConverterTest, EqualRatesAverageChannelsExactly) {
    auto source = PcmBuffer::create(AudioFormat::standard(8000, 4), 3);
    for (std::uint32_t c = 0; c < 4; ++c) {
        // Channel c, frame i holds c + i, so the four-channel average at frame i is (0 + 1 + 2 +
        // 3) / 4 + i = 1.5 + i.
        for (std::uint32_t i = 0; i < 3; ++i) source->samples(c)[i] = static_cast<float>(c + i);
    }
    source->setFrameLength(3);
    auto converter = SampleRateConverter::create(source->format(), AudioFormat::standard(8000),
                                                 SampleRateConverter::Quality::standard);
    ASSERT_TRUE(converter);
    // A 16-frame chunk takes all 3 frames in one round.
    EXPECT_EQ(convertAll(*converter, *source, 16), (std::vector<float>{1.5f, 2.5f, 3.5f}));
}

TEST(SampleRateConverterTest, ReportsInputRanDryAndResumes) {
    // Input and output are both 16 kHz, and 1600 frames are a tenth of a second.
    const auto source = planarTone(16000, 1, 1600, 100.0);
    auto converter = SampleRateConverter::create(source->format(), AudioFormat::standard(16000),
                                                 SampleRateConverter::Quality::standard);
    int calls = 0;
    const SampleRateConverter::InputBlock input = [&](const PcmBuffer*& buffer) {
        ++calls;
        if (calls == 1) {
            buffer = source.get();
            return SampleRateConverter::InputStatus::haveData;
        }
        // The second request reports noDataNow; later ones report endOfStream.
        return calls == 2 ? SampleRateConverter::InputStatus::noDataNow : SampleRateConverter::InputStatus::endOfStream;
    };
    auto output = PcmBuffer::create(converter->outputFormat(), 4096);
    // The first convert takes all 1600 frames into the 4096-frame buffer, then meets noDataNow and
    // returns inputRanDry while keeping those frames.
    EXPECT_EQ(converter->convert(*output, input), Status::inputRanDry);
    EXPECT_EQ(output->frameLength(), 1600u);
    // The same converter resumes on the next call; the pull now says endOfStream, so the call ends
    // with no frames.
    EXPECT_EQ(converter->convert(*output, input), Status::endOfStream);
    EXPECT_EQ(output->frameLength(), 0u);
}

TEST(SampleRateConverterTest, RefusesInvalidFormatsAndChannelPairs) {
    const auto q = SampleRateConverter::Quality::standard;
    // Rates of zero, a negative value and NaN are rejected.
    EXPECT_FALSE(SampleRateConverter::create(AudioFormat::standard(0), AudioFormat::standard(16000), q));
    EXPECT_FALSE(SampleRateConverter::create(AudioFormat::standard(-8000), AudioFormat::standard(16000), q));
    EXPECT_FALSE(SampleRateConverter::create(AudioFormat::standard(NAN), AudioFormat::standard(16000), q));
    // Three channels cannot map to two, while one to two is allowed.
    EXPECT_FALSE(SampleRateConverter::create(AudioFormat::standard(8000, 3), AudioFormat::standard(16000, 2), q));
    EXPECT_TRUE(SampleRateConverter::create(AudioFormat::standard(8000, 1), AudioFormat::standard(16000, 2), q));
}

TEST(PcmBufferTest, FloatChannelDataOnlyForPlanarFloat) {
    using platform::audio::SampleType;
    // Planar float32 gives a float pointer per channel. int16 and interleaved float with several
    // channels do not, but a single interleaved float channel has the planar layout and qualifies.
    EXPECT_TRUE(PcmBuffer::create(AudioFormat::standard(16000, 2), 4)->floatChannelData(1));
    EXPECT_FALSE(PcmBuffer::create(AudioFormat{16000, 2, SampleType::int16, false}, 4)->floatChannelData(0));
    EXPECT_FALSE(PcmBuffer::create(AudioFormat{16000, 2, SampleType::float32, true}, 4)->floatChannelData(0));
    EXPECT_TRUE(PcmBuffer::create(AudioFormat{16000, 1, SampleType::float32, true}, 4)->floatChannelData(0));
    // A zero-channel format yields no buffer.
    EXPECT_FALSE(PcmBuffer::create(AudioFormat::standard(16000, 0), 4));
    auto buffer = PcmBuffer::create(AudioFormat::standard(16000), 4);
    // The frame length cannot exceed the 4 frames of capacity.
    EXPECT_THROW(buffer->setFrameLength(5), std::out_of_range);
}

}  // namespace
