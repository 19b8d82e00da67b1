#pragma once

#include "tests/support/TemporaryFolder.hpp"

// Audio fixtures written at test time, so no binary samples live in the repository.

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace testing_audio {

// A sine of `frequency` Hz, amplitude 0.5, on every channel; channel c is scaled by 1 / (c + 1).
inline std::vector<float> interleavedTone(int channels, int rate, std::int64_t frames, double frequency) {
    std::vector<float> out(static_cast<std::size_t>(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i) {
        const double v = 0.5 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
        for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(i * channels + c)] = static_cast<float>(v / (c + 1));
    }
    return out;
}

inline void writeAudioFile(const std::filesystem::path& path, int format, int channels, int rate,
                           const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error(std::string("cannot write fixture: ") + sf_strerror(nullptr));
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(file);
}

using testsupport::TemporaryFolder;

}  // namespace testing_audio
