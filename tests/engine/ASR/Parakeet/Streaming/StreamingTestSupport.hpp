#pragma once

#include "platform/audio/PcmBuffer.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace streamingtest {

// 16 kHz mono float samples as a buffer already in the recognisers' format.
inline std::unique_ptr<platform::audio::PcmBuffer> monoBuffer(std::span<const float> samples) {
    auto buffer = platform::audio::PcmBuffer::create(platform::audio::AudioFormat::standard(16000),
                                                     static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->samples(0));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return buffer;
}

// A buffer of `frames` frames in `format`, channel c holding value(c, frame).
template <class Value>
std::unique_ptr<platform::audio::PcmBuffer> bufferOf(const platform::audio::AudioFormat& format, std::uint32_t frames,
                                                     Value value) {
    auto buffer = platform::audio::PcmBuffer::create(format, frames);
    for (std::uint32_t channel = 0; channel < format.channelCount; ++channel) {
        for (std::uint32_t frame = 0; frame < frames; ++frame) buffer->samples(channel)[frame] = value(channel, frame);
    }
    buffer->setFrameLength(frames);
    return buffer;
}

// Deterministic audio: a slow sine with a little of every sample's index in it.
inline std::vector<float> speechLike(std::size_t count, std::size_t offset = 0) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = static_cast<float>(i + offset);
        samples[i] = 0.2f * static_cast<float>(std::sin(n * 0.031)) + 0.01f * static_cast<float>((i + offset) % 7);
    }
    return samples;
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace streamingtest
