#pragma once

#include "tests/support/ChildProcess.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

// The voice prompts of the LuxTTS tests: espeak-ng speech made 24 kHz mono by
// sox at test time, and sines made here.
namespace luxttstest {

// `seconds` of spoken English at 24 kHz, cut or padded with silence to that length.
inline std::vector<float> speech(double seconds) {
    const testsupport::TemporaryFolder folder;
    const auto voice = (folder / "voice.wav").string();
    const auto raw = (folder / "voice.raw").string();
    const std::string length = std::to_string(seconds);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"espeak-ng", "-w", voice,
                                   "The quick brown fox jumps over the lazy dog while seven tall ships sail home "
                                   "across the quiet evening sea, and the lighthouse keeper counts them one by one "
                                   "before the night comes down."},
          std::vector<std::string>{"sox", voice, "-r", "24000", "-c", "1", "-t", "raw", "-e", "floating-point", "-b",
                                   "32", raw, "trim", "0", length}}) {
        testsupport::ChildProcess process(arguments);
        const auto status = process.waitForExit(std::chrono::seconds(60));
        EXPECT_TRUE(status.has_value() && *status == 0) << arguments.front() << " failed";
    }
    std::ifstream in(raw, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    std::vector<float> samples(data.size() / sizeof(float));
    std::memcpy(samples.data(), data.data(), samples.size() * sizeof(float));
    EXPECT_EQ(samples.size(), static_cast<std::size_t>(seconds * 24000));
    return samples;
}

// A sine of the frequency whose RMS is `rms`, at 24 kHz.
inline std::vector<float> sine(double frequency, double rms, std::size_t count) {
    std::vector<float> samples(count);
    const double amplitude = rms * std::numbers::sqrt2;
    for (std::size_t i = 0; i < count; ++i) {
        const double time = static_cast<double>(i) / 24000.0;
        samples[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * time));
    }
    return samples;
}

}  // namespace luxttstest
