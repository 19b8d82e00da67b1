/*
 * Checks that SampleBuffer::copyPcmData turns raw bytes in a given AudioFormat into a PcmBuffer of
 * that format, for interleaved 16-bit integers and planar doubles. It must return copyFailedStatus
 * when the bytes are too few, the target format differs, or more frames are asked than the sample
 * holds.
 */
#include "platform/audio/SampleBuffer.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;
using platform::audio::SampleBuffer;
using platform::audio::SampleType;

// Copies the host-order object bytes of values as the payload a SampleBuffer takes.
template <typename T>
std::vector<std::byte> bytesOf(const std::vector<T>& values) {
    std::vector<std::byte> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

TEST(SampleBufferTest, DecodesInterleavedAndPlanarLayouts) {
    const AudioFormat interleaved{44100, 2, SampleType::int16, true};
    // Frames are (16384, -32768) and (0, 8192). Dividing by 32768 maps 16384 to 0.5, -32768 to
    // -1.0 and 8192 to 0.25.
    const SampleBuffer a{interleaved, 2, bytesOf(std::vector<std::int16_t>{16384, -32768, 0, 8192})};
    auto buffer = PcmBuffer::create(interleaved, 2);
    ASSERT_EQ(a.copyPcmData(*buffer, 2), 0);
    EXPECT_EQ(buffer->frameLength(), 2u);
    EXPECT_EQ(buffer->samples(0)[0], 0.5f);
    EXPECT_EQ(buffer->samples(1)[0], -1.0f);
    EXPECT_EQ(buffer->samples(1)[1], 0.25f);

    const AudioFormat planar{8000, 2, SampleType::float64, false};
    // Planar doubles store channel 0's two frames first, so the third value, 0.3, is channel 1
    // frame 0.
    const SampleBuffer b{planar, 2, bytesOf(std::vector<double>{0.1, 0.2, 0.3, 0.4})};
    auto planarBuffer = PcmBuffer::create(planar, 2);
    ASSERT_EQ(b.copyPcmData(*planarBuffer, 2), 0);
    EXPECT_EQ(planarBuffer->samples(1)[0], 0.3f);
}

TEST(SampleBufferTest, ShortDataOrOtherFormatFails) {
    const AudioFormat format{16000, 1, SampleType::int32, true};
    // Declares 4 frames but carries only 2 samples' bytes.
    const SampleBuffer shortData{format, 4, bytesOf(std::vector<std::int32_t>{1, 2})};
    auto buffer = PcmBuffer::create(format, 4);
    EXPECT_EQ(shortData.copyPcmData(*buffer, 4), SampleBuffer::copyFailedStatus);
    auto other = PcmBuffer::create(AudioFormat::standard(16000), 4);
    const SampleBuffer fine{format, 2, bytesOf(std::vector<std::int32_t>{1, 2})};
    // Valid bytes fail into a buffer of another format, and asking for 3 frames from a 2-frame
    // sample fails too.
    EXPECT_EQ(fine.copyPcmData(*other, 2), SampleBuffer::copyFailedStatus);
    EXPECT_EQ(fine.copyPcmData(*buffer, 3), SampleBuffer::copyFailedStatus);
}

}  // namespace
