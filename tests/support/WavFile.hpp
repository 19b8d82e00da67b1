/*
 * Writes the samples as a 44-byte-header WAV file with format tag 3 (IEEE float) and 32 bits per
 * sample, header fields little-endian, followed by the samples' raw in-memory bytes.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace testsupport {

// A 32-bit float WAV file of the samples, interleaved when there are several channels.
inline void writeFloatWav(const std::filesystem::path& file, const std::vector<float>& samples,
                          std::uint32_t sampleRate = 16000, std::uint16_t channels = 1) {
    std::ofstream out(file, std::ios::binary);
    const auto word = [&](std::uint32_t value, int bytes) {
        for (int k = 0; k < bytes; ++k) out.put(static_cast<char>((value >> (8 * k)) & 0xff));
    };
    // This is the byte count of the data chunk: 16000 mono samples give 64000, so the RIFF size
    // written below is 36 + 64000 (the "WAVE" tag, the 24-byte fmt chunk and the 8-byte data
    // header).
    const auto data = static_cast<std::uint32_t>(samples.size() * 4);
    out << "RIFF";
    word(36 + data, 4);
    out << "WAVEfmt ";
    word(16, 4);
    word(3, 2);
    word(channels, 2);
    word(sampleRate, 4);
    word(sampleRate * 4 * channels, 4);
    word(4 * channels, 2);
    word(32, 2);
    out << "data";
    word(data, 4);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data));
}

}  // namespace testsupport
