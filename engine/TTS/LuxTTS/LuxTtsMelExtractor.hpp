#pragma once

#include <cstdint>
#include <vector>

namespace tessaro {

// The voice prompt (mono, 24 kHz) as the log-mel rows that condition the
// LuxTTS decoder: one row of 100 values per 256 samples, centred frames with
// reflect padding, periodic Hann window, magnitudes, HTK filterbank, ln.
// The window, filterbank and DFT tables are shared by every instance; an instance serves
// one pass at a time.
class LuxTtsMelExtractor {
public:
    LuxTtsMelExtractor();

    // No rows for fewer than 128 samples.
    std::vector<std::vector<float>> extract(const std::vector<float>& audio);

    // The number of rows `extract` returns for that many samples.
    static std::int64_t frameCount(std::int64_t sampleCount);

    static std::vector<float> periodicHannWindow(std::int64_t length);
    // nMels rows of nFFT ÷ 2 + 1 weights, row-major; each triangle peaks at 1.
    static std::vector<float> htkMelFilterbank(std::int64_t nFFT, std::int64_t nMels, std::int64_t sampleRate);

private:
    std::vector<float> paddedSignal(const std::vector<float>& audio) const;
    // The half-length transform of the windowed frame, into real_ and imag_.
    void transform(const float* frame);
    void row(const float* frame, float* out);

    std::vector<double> real_, imag_;
    std::vector<float> magnitudes_;
};

}  // namespace tessaro
