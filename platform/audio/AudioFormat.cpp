/*
 * Builds and describes AudioFormat values: the planar float32 default, a validity test, the byte
 * width of each sample type and a readable summary.
 */
#include "platform/audio/AudioFormat.hpp"

#include <cmath>
#include <sstream>

namespace platform::audio {

AudioFormat AudioFormat::standard(double sampleRate, std::uint32_t channelCount) {
    return AudioFormat{sampleRate, channelCount, SampleType::float32, false};
}

bool AudioFormat::isValid() const { return std::isfinite(sampleRate) && sampleRate > 0 && channelCount > 0; }

std::size_t AudioFormat::bytesPerSample() const {
    switch (commonFormat) {
        case SampleType::float32: return 4;
        case SampleType::float64: return 8;
        case SampleType::int16: return 2;
        case SampleType::int32: return 4;
    }
    // Reached only when commonFormat holds a value outside the four enumerators; it falls back to
    // the float32 width.
    return 4;
}

std::string AudioFormat::description() const {
    // Indexed by the enumerator's value, so this order must match the declaration order of
    // SampleType.
    static constexpr const char* names[] = {"Float32", "Float64", "Int16", "Int32"};
    std::ostringstream text;
    text << channelCount << " ch, " << sampleRate << " Hz, " << names[static_cast<int>(commonFormat)] << ", "
         << (interleaved ? "interleaved" : "deinterleaved");
    return text.str();
}

}  // namespace platform::audio
