/*
 * Feeds arbitrary floats to one shared source, both as an F0 curve and as waveform input, and
 * checks only output lengths. The waveform must hold 300 values per input, and the spectrum 22 ×
 * (count / 5 + 1) with integer division, so 12 floats give 3600 and 66.
 */
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Error.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3NativeSource.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Built once, on first use, from a JSON document with nine weights, a bias and 220 cosine samples
// used as both bases; it is passed to fromJson as text.
const tessaro::DudevaRerV3NativeSource& source() {
    static const auto parsed = [] {
        std::vector<float> basis;
        for (int index = 0; index < 220; ++index) basis.push_back(std::cos(0.37f * static_cast<float>(index)));
        const nlohmann::json document{{"linear_weights", {0.5, -0.25, 0.125, 1, 2, -3, 0, 0.1, 0.01}},
                                      {"linear_bias", 0.05},
                                      {"real_basis", basis},
                                      {"imag_basis", basis}};
        return tessaro::DudevaRerV3NativeSource::fromJson(document.dump());
    }();
    return parsed;
}

}  // namespace

// Arbitrary floats as an F0 curve and as a waveform: results of the promised
// sizes, or the operations' own errors.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Bytes short of a whole float are dropped, e.g. 10 bytes give 2 values; memcpy avoids reading
    // misaligned floats from the input.
    std::vector<float> values(size / sizeof(float));
    if (!values.empty()) std::memcpy(values.data(), data, values.size() * sizeof(float));
    try {
        const auto waveform = source().waveform(values);
        if (waveform.size() != 300 * values.size()) std::abort();
    } catch (const tessaro::DudevaRerV3Error&) {
    }
    // A separate try, so a waveform error still lets the spectrum run on the same values.
    try {
        const auto spectrum = source().spectrum(values);
        if (spectrum.size() != 22 * (values.size() / 5 + 1)) std::abort();
    } catch (const tessaro::DudevaRerV3Error&) {
    }
    return 0;
}
