/*
 * Copies the first frames of an in-memory sample block, interleaved or planar and of any of four
 * sample types, into a PcmBuffer as separate float channels. It refuses a format mismatch or a
 * count the source or target cannot hold.
 */
#include "platform/audio/SampleBuffer.hpp"

#include <cstring>

namespace platform::audio {
namespace {

float decodeSample(const std::byte* at, SampleType type) {
    switch (type) {
        case SampleType::float32: {
            float v;
            std::memcpy(&v, at, sizeof v);
            return v;
        }
        case SampleType::float64: {
            double v;
            std::memcpy(&v, at, sizeof v);
            return static_cast<float>(v);
        }
        case SampleType::int16: {
            std::int16_t v;
            std::memcpy(&v, at, sizeof v);
            // Divides by 32768 so the range is [-1, 1): -32768 becomes exactly -1.
            return static_cast<float>(v) / 32768.0f;
        }
        case SampleType::int32: {
            std::int32_t v;
            std::memcpy(&v, at, sizeof v);
            // Divided in double before narrowing so the large integer keeps its precision until
            // the final rounding.
            return static_cast<float>(static_cast<double>(v) / 2147483648.0);
        }
    }
    return 0.0f;
}

}  // namespace

int SampleBuffer::copyPcmData(PcmBuffer& into, std::int64_t frames) const {
    if (!format || into.format() != *format || frames < 0 || frames > sampleCount ||
        frames > std::int64_t{into.frameCapacity()}) {
        return copyFailedStatus;
    }
    const std::size_t channels = format->channelCount;
    const std::size_t width = format->bytesPerSample();
    const std::size_t count = static_cast<std::size_t>(sampleCount);
    // The block must hold all sampleCount frames of every channel, not only the frames copied.
    if (data.size() < count * channels * width) return copyFailedStatus;
    for (std::size_t c = 0; c < channels; ++c) {
        float* out = into.samples(static_cast<std::uint32_t>(c));
        for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i) {
            // Planar data keeps each channel as a run of sampleCount samples: with 2 channels and
            // 100 samples, frame 5 of channel 1 is index 105 planar and 11 interleaved.
            const std::size_t index = format->interleaved ? i * channels + c : c * count + i;
            out[i] = decodeSample(data.data() + index * width, format->commonFormat);
        }
    }
    into.setFrameLength(static_cast<std::uint32_t>(frames));
    return 0;
}

}  // namespace platform::audio
