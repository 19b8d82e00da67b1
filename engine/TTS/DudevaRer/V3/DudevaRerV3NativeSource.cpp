#include "engine/TTS/DudevaRer/V3/DudevaRerV3NativeSource.hpp"

#include "engine/TTS/DudevaRer/V3/DudevaRerV3Error.hpp"
#include "platform/dsp/MatrixProduct.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace tessaro {
namespace {

constexpr std::size_t harmonics = 9;
constexpr std::size_t bins = 11;
constexpr std::size_t frameLength = 20;
constexpr std::size_t hop = 5;
constexpr std::size_t edge = frameLength / 2;
constexpr std::size_t samplesPerF0Frame = 300;
constexpr std::size_t maxF0Frames = 4000;
// Taken as the single-precision values the trained source used.
constexpr float twoPi = 6.283185f;
constexpr float inverseFrame = 0.0033333334f;

bool allFinite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

std::vector<float> floats(const nlohmann::json& document, const char* key) {
    return document.at(key).get<std::vector<float>>();
}

DudevaRerV3NativeSource::Parameters parse(std::string_view json) {
    const auto document = nlohmann::json::parse(json);
    DudevaRerV3NativeSource::Parameters parameters{floats(document, "linear_weights"),
                                                   document.at("linear_bias").get<float>(),
                                                   floats(document, "real_basis"), floats(document, "imag_basis")};
    const bool valid = parameters.linearWeights.size() == harmonics &&
                       parameters.realBasis.size() == bins * frameLength &&
                       parameters.imagBasis.size() == bins * frameLength && std::isfinite(parameters.linearBias) &&
                       allFinite(parameters.linearWeights) && allFinite(parameters.realBasis) &&
                       allFinite(parameters.imagBasis);
    if (!valid) throw DudevaRerV3Error::invalidInput("Invalid native source parameters");
    return parameters;
}

// Frame phases of harmonic k: per-frame increments summed sample by sample in
// single precision, accumulated across frames in double, never wrapped.
void framePhases(std::span<const float> f0, float k, std::vector<float>& phases) {
    double accumulator = 0;
    for (std::size_t frame = 0; frame < f0.size(); ++frame) {
        const float rate = (f0[frame] * k) / 24000.0f;
        float sum = 0;
        for (std::size_t step = 0; step < samplesPerF0Frame; ++step) sum = rate + sum;
        const float mean = sum / 300.0f;
        accumulator = accumulator + static_cast<double>(mean);
        phases[frame] = static_cast<float>(accumulator) * twoPi * 300.0f;
    }
}

// Linear interpolation between frame phases at centred sample positions.
void samplePhases(const std::vector<float>& frames, std::span<float> phases) {
    const auto last = static_cast<float>(frames.size() - 1);
    const std::size_t lastIndex = frames.size() - 1;
    for (std::size_t t = 0; t < phases.size(); ++t) {
        float x = (static_cast<float>(t) + 0.5f) * inverseFrame - 0.5f;
        x = std::min(x, last);
        if (x < 0) x = 0;
        const auto i = static_cast<std::size_t>(x);
        const std::size_t i1 = std::min(i + 1, lastIndex);
        const float w = x - static_cast<float>(i);
        phases[t] = (1 - w) * frames[i] + w * frames[i1];
    }
}

}  // namespace

DudevaRerV3NativeSource::DudevaRerV3NativeSource(const std::filesystem::path& parametersURL)
    : parameters_(parse(platform::foundation::FileSystem::readFile(parametersURL))) {}

DudevaRerV3NativeSource DudevaRerV3NativeSource::fromJson(std::string_view parametersJson) {
    return DudevaRerV3NativeSource(parse(parametersJson));
}

std::vector<float> DudevaRerV3NativeSource::waveform(std::span<const float> f0) const {
    if (f0.empty() || f0.size() > maxF0Frames || !allFinite(f0)) {
        throw DudevaRerV3Error::invalidInput("Expected 1...4000 finite F0 frames");
    }
    const std::size_t total = samplesPerF0Frame * f0.size();
    std::vector<float> out(total, parameters_.linearBias);
    const auto phases = std::make_unique_for_overwrite<float[]>(total);
    const auto sines = std::make_unique_for_overwrite<float[]>(total);
    for (std::size_t k = 1; k <= harmonics; ++k) {
        std::vector<float> frames(f0.size());
        framePhases(f0, static_cast<float>(k), frames);
        samplePhases(frames, {phases.get(), total});
        for (std::size_t t = 0; t < total; ++t) sines[t] = sinf(phases[t]);
        const float g = parameters_.linearWeights[k - 1];
        for (std::size_t frame = 0; frame < f0.size(); ++frame) {
            const float voiced = f0[frame] > 10.0f ? 1.0f : 0.0f;
            const float floor = (voiced * 0.003f + (1 - voiced) * 0.033333335f) * 0.01f;
            const std::size_t begin = frame * samplesPerF0Frame;
            for (std::size_t t = begin; t < begin + samplesPerF0Frame; ++t) {
                out[t] = out[t] + g * (floor + voiced * (sines[t] * 0.1f));
            }
        }
    }
    for (float& value : out) value = tanhf(value);
    return out;
}

std::vector<float> DudevaRerV3NativeSource::spectrum(std::span<const float> waveform) const {
    if (waveform.empty() || !allFinite(waveform)) {
        throw DudevaRerV3Error::invalidInput("Expected finite nonempty waveform");
    }
    const std::size_t count = waveform.size();
    const std::size_t frameCount = count / hop + 1;
    // Frame c holds samples 5c - 10 ... 5c + 9, the edges repeating the first and last sample.
    const auto frames = std::make_unique_for_overwrite<float[]>(frameLength * frameCount);
    for (std::size_t j = 0; j < frameLength; ++j) {
        float* row = frames.get() + j * frameCount;
        for (std::size_t c = 0; c < frameCount; ++c) {
            const std::size_t padded = j + hop * c;
            row[c] = padded < edge ? waveform.front() : waveform[std::min(padded - edge, count - 1)];
        }
    }
    std::vector<float> basis(parameters_.realBasis);
    basis.insert(basis.end(), parameters_.imagBasis.begin(), parameters_.imagBasis.end());
    std::vector<float> out(2 * bins * frameCount);
    platform::dsp::matrixProduct(basis.data(), frames.get(), out.data(), 2 * bins, frameLength, frameCount);

    // In place: each column's real and imaginary parts become its magnitude and
    // phase. Bins 0 and 10 are real by construction: their imaginary rows are taken as zero.
    for (std::size_t bin = 0; bin < bins; ++bin) {
        float* re = out.data() + bin * frameCount;
        float* im = out.data() + (bins + bin) * frameCount;
        const bool real = bin == 0 || bin == bins - 1;
        for (std::size_t c = 0; c < frameCount; ++c) {
            const float imaginary = real ? 0.0f : im[c];
            const float part = re[c];
            re[c] = sqrtf(imaginary * imaginary + part * part + 1e-14f);
            im[c] = atan2f(imaginary, part);
        }
    }
    return out;
}

}  // namespace tessaro
