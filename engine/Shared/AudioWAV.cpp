#include "engine/Shared/AudioWAV.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace tessaro {
namespace {

constexpr double maxUInt32 = static_cast<double>(std::numeric_limits<std::uint32_t>::max());

void put(std::vector<std::uint8_t>& out, std::string_view tag) {
    for (char c : tag) out.push_back(static_cast<std::uint8_t>(c));
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

std::int16_t encode(float v) {
    // Not-a-number fails `v < 1` and so encodes like full scale.
    const float scaled = v < 1.0f ? std::max(v, -1.0f) * 32767.0f : 32767.0f;
    return static_cast<std::int16_t>(scaled);
}

// The samples as little-endian 16-bit integers, divided by their peak first
// when asked (not-a-number never wins). Kept apart from the header's appends so
// that the running peak stays in a register instead of the stack.
void writeSamples(std::uint8_t* body, std::span<const float> samples, bool normalize) {
    float peak = 0.0f;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    const bool divide = normalize && peak > 0.0f;
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const float v = samples[index];
        const auto value = static_cast<std::uint16_t>(encode(divide ? v / peak : v));
        body[2 * index] = static_cast<std::uint8_t>(value & 0xFF);
        body[2 * index + 1] = static_cast<std::uint8_t>(value >> 8);
    }
}

}  // namespace

std::vector<std::uint8_t> AudioWAV::data(std::span<const float> samples, double sampleRate, bool normalize) {
    if (!std::isfinite(sampleRate) || sampleRate <= 0 || sampleRate * 2.0 > maxUInt32) {
        throw std::invalid_argument("WAV sample rate must be positive and at most 2147483647.5 Hz");
    }
    if (samples.size() > (std::numeric_limits<std::uint32_t>::max() - 36u) / 2u) {
        throw std::invalid_argument("Too many samples for one WAV file");
    }
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + dataSize);
    put(out, "RIFF");
    put32(out, 36 + dataSize);
    put(out, "WAVE");
    put(out, "fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, static_cast<std::uint32_t>(sampleRate));
    put32(out, static_cast<std::uint32_t>(sampleRate * 2.0));
    put16(out, 2);
    put16(out, 16);
    put(out, "data");
    put32(out, dataSize);
    // Written in place rather than appended byte by byte.
    const std::size_t start = out.size();
    out.resize(start + dataSize);
    writeSamples(out.data() + start, samples, normalize);
    return out;
}

}  // namespace tessaro
