#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace tessaro {

// The harmonic excitation the ANE-v3 source generator takes, computed on the
// processor from the pitch curve: nine harmonics with a fixed voiced/unvoiced
// floor mixed by learned weights (waveform), then a 20-point transform with
// hop 5 onto learned bases, as magnitudes and phases (spectrum).
// Immutable; both operations may run on several threads at once.
class DudevaRerV3NativeSource {
public:
    struct Parameters {
        std::vector<float> linearWeights;  // 9, harmonic k at k - 1
        float linearBias = 0;
        std::vector<float> realBasis;  // 11 bins x 20 samples, row-major
        std::vector<float> imagBasis;  // the same layout
    };

    // Reads "native-source.json". Read and JSON errors pass unchanged; wrong
    // counts or non-finite values throw DudevaRerV3Error invalidInput.
    explicit DudevaRerV3NativeSource(const std::filesystem::path& parametersURL);
    static DudevaRerV3NativeSource fromJson(std::string_view parametersJson);

    const Parameters& parameters() const { return parameters_; }

    // One F0 value (Hz) per 300 samples at 24 kHz to 300 x n samples.
    std::vector<float> waveform(std::span<const float> f0) const;
    // N samples to 22 rows x (N / 5 + 1) frames, row-major: magnitudes of
    // bins 0...10, then their phases.
    std::vector<float> spectrum(std::span<const float> waveform) const;

private:
    explicit DudevaRerV3NativeSource(Parameters parameters);

    Parameters parameters_;
    std::array<float, 22 * 20> basis_;  // the 11 realBasis rows over the 11 imagBasis rows
};

}  // namespace tessaro
