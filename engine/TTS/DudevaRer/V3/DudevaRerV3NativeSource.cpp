#include "engine/TTS/DudevaRer/V3/DudevaRerV3NativeSource.hpp"

#include "engine/Shared/JsonText.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Error.hpp"
#include "platform/dsp/MatrixProduct.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstring>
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
// Transform frames per matrix product: the frame block and its product fit in
// the second-level cache.
constexpr std::size_t blockFrames = 16384;

bool allFinite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

std::vector<float> floats(const nlohmann::json& document, const char* key) {
    return document.at(key).get<std::vector<float>>();
}

DudevaRerV3NativeSource::Parameters parse(std::string_view json) {
    const auto document = JsonText::parse(json);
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

// Frame phases of every harmonic, harmonic k at (k - 1) x frames: per-frame
// increments summed sample by sample in single precision (all frames of a
// harmonic side by side, each sum still in its own order), accumulated across
// frames in double, never wrapped.
std::vector<float> framePhases(std::span<const float> f0) {
    const std::size_t frames = f0.size();
    std::vector<float> phases(harmonics * frames);
    std::vector<float> rates(frames);
    std::vector<float> sums(frames);
    for (std::size_t k = 1; k <= harmonics; ++k) {
        for (std::size_t frame = 0; frame < frames; ++frame) {
            rates[frame] = (f0[frame] * static_cast<float>(k)) / 24000.0f;
        }
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (std::size_t step = 0; step < samplesPerF0Frame; ++step) {
            for (std::size_t frame = 0; frame < frames; ++frame) sums[frame] = rates[frame] + sums[frame];
        }
        float* harmonic = phases.data() + (k - 1) * frames;
        double accumulator = 0;
        for (std::size_t frame = 0; frame < frames; ++frame) {
            accumulator = accumulator + static_cast<double>(sums[frame] / 300.0f);
            harmonic[frame] = static_cast<float>(accumulator) * twoPi * 300.0f;
        }
    }
    return phases;
}

// Where the samples of one F0 frame fall between frame phases: linear
// interpolation at centred sample positions, the same for every harmonic.
// The samples form runs between the same two frame phases (at most two runs
// a frame), so a run's phases are one vector loop.
class Interpolation {
public:
    void place(std::size_t frame, std::size_t frames) {
        const auto last = static_cast<float>(frames - 1);
        runs_.clear();
        for (std::size_t j = 0; j < samplesPerF0Frame; ++j) {
            const auto t = static_cast<float>(frame * samplesPerF0Frame + j);
            float x = (t + 0.5f) * inverseFrame - 0.5f;
            x = std::min(x, last);
            if (x < 0) x = 0;
            const auto i = static_cast<std::size_t>(x);
            weight_[j] = x - static_cast<float>(i);
            if (runs_.empty() || runs_.back().lower != i) runs_.push_back({j, i, std::min(i + 1, frames - 1)});
        }
    }

    // φ = (1 - w) × P[i] + w × P[i + 1] for each sample of the frame.
    void phases(const float* framePhases, std::span<float, samplesPerF0Frame> out) const {
        for (std::size_t run = 0; run < runs_.size(); ++run) {
            const std::size_t end = run + 1 < runs_.size() ? runs_[run + 1].begin : samplesPerF0Frame;
            const float from = framePhases[runs_[run].lower];
            const float to = framePhases[runs_[run].upper];
            for (std::size_t j = runs_[run].begin; j < end; ++j) out[j] = (1 - weight_[j]) * from + weight_[j] * to;
        }
    }

private:
    struct Run {
        std::size_t begin;
        std::size_t lower;
        std::size_t upper;
    };
    std::array<float, samplesPerF0Frame> weight_;
    std::vector<Run> runs_;
};

// Frame c of the transform holds samples 5c - 10 ... 5c + 9, the edges
// repeating the first and last sample; rows are the 20 positions, columns
// the frames `first` ... `first + columns - 1`.
void fillFrames(std::span<const float> waveform, std::size_t first, std::size_t columns, float* frames) {
    const auto last = static_cast<std::ptrdiff_t>(waveform.size() - 1);
    for (std::size_t j = 0; j < frameLength; ++j) {
        float* row = frames + j * columns;
        auto position = static_cast<std::ptrdiff_t>(j + hop * first) - static_cast<std::ptrdiff_t>(edge);
        for (std::size_t c = 0; c < columns; ++c, position += hop) {
            row[c] = waveform[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(position, 0, last))];
        }
    }
}

// atan2 four lanes at a time, branch-free: the arc tangent of the smaller
// over the larger magnitude (a minimax polynomial, taken about π/4 above
// tan π/8), then mirrored into the quadrant. Within 3 ulp of the rounded
// exact value; atan2(±0, x) is exactly ±0 or ±π as the signs say.
using Lanes = float __attribute__((vector_size(16)));
using LaneBits = std::int32_t __attribute__((vector_size(16)));
constexpr std::size_t laneCount = sizeof(Lanes) / sizeof(float);
constexpr float pi = 3.14159265358979f;

Lanes arcTangent(Lanes y, Lanes x) {
    const LaneBits magnitudeBits = LaneBits{} + 0x7fffffff;
    const auto xBits = reinterpret_cast<LaneBits>(x);
    const auto yBits = reinterpret_cast<LaneBits>(y);
    const auto ax = reinterpret_cast<Lanes>(xBits & magnitudeBits);
    const auto ay = reinterpret_cast<Lanes>(yBits & magnitudeBits);
    const LaneBits steep = ay > ax;
    const Lanes smaller = steep ? ax : ay;
    const Lanes larger = steep ? ay : ax;
    const Lanes t = smaller / (larger == 0.0f ? Lanes{} + 1.0f : larger);
    const LaneBits above = t > 0.41421356f;
    const Lanes u = above ? (t - 1.0f) / (t + 1.0f) : t;
    const Lanes z = u * u;
    const Lanes p =
        (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) * z * u + u;
    const Lanes firstOctant = above ? p + pi / 4 : p;
    const Lanes firstQuadrant = steep ? pi / 2 - firstOctant : firstOctant;
    const Lanes halfPlane = xBits < 0 ? pi - firstQuadrant : firstQuadrant;
    return reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(halfPlane) | (yBits & ~magnitudeBits));
}

Lanes load(const float* values, std::size_t count) {
    Lanes lanes{};
    if (values) std::memcpy(&lanes, values, count * sizeof(float));
    return lanes;
}

// out[c] = atan2(im[c], re[c]), im taken as zeros when absent.
void arcTangents(const float* im, const float* re, float* out, std::size_t count) {
    std::size_t c = 0;
    for (; c + laneCount <= count; c += laneCount) {
        const Lanes phase = arcTangent(load(im ? im + c : nullptr, laneCount), load(re + c, laneCount));
        std::memcpy(out + c, &phase, sizeof(phase));
    }
    if (c == count) return;
    const Lanes phase = arcTangent(load(im ? im + c : nullptr, count - c), load(re + c, count - c));
    std::memcpy(out + c, &phase, (count - c) * sizeof(float));
}

}  // namespace

DudevaRerV3NativeSource::DudevaRerV3NativeSource(const std::filesystem::path& parametersURL)
    : DudevaRerV3NativeSource(parse(platform::foundation::FileSystem::readFile(parametersURL))) {}

DudevaRerV3NativeSource DudevaRerV3NativeSource::fromJson(std::string_view parametersJson) {
    return DudevaRerV3NativeSource(parse(parametersJson));
}

DudevaRerV3NativeSource::DudevaRerV3NativeSource(Parameters parameters) : parameters_(std::move(parameters)) {
    // The real rows over the imaginary ones, joined once for every transform.
    std::copy(parameters_.realBasis.begin(), parameters_.realBasis.end(), basis_.begin());
    std::copy(parameters_.imagBasis.begin(), parameters_.imagBasis.end(), basis_.begin() + bins * frameLength);
}

// Frame by frame, so a frame's phases and sines stay in cache; each sample
// still gathers the nine harmonics in order before its tanh.
std::vector<float> DudevaRerV3NativeSource::waveform(std::span<const float> f0) const {
    if (f0.empty() || f0.size() > maxF0Frames || !allFinite(f0)) {
        throw DudevaRerV3Error::invalidInput("Expected 1...4000 finite F0 frames");
    }
    const std::size_t frames = f0.size();
    const std::vector<float> phases = framePhases(f0);
    std::vector<float> out(samplesPerF0Frame * frames);
    Interpolation interpolation;
    std::array<float, samplesPerF0Frame> sum;
    std::array<float, samplesPerF0Frame> phase;
    std::array<float, samplesPerF0Frame> sine;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const bool voiced = f0[frame] > 10.0f;
        const float v = voiced ? 1.0f : 0.0f;
        const float floor = (v * 0.003f + (1 - v) * 0.033333335f) * 0.01f;
        if (voiced) interpolation.place(frame, frames);
        sum.fill(parameters_.linearBias);
        for (std::size_t k = 0; k < harmonics; ++k) {
            const float g = parameters_.linearWeights[k];
            // Unvoiced, the sine is multiplied by zero and the floor alone is added.
            if (!voiced) {
                for (float& value : sum) value = value + g * floor;
                continue;
            }
            interpolation.phases(phases.data() + k * frames, phase);
            for (std::size_t j = 0; j < samplesPerF0Frame; ++j) sine[j] = sinf(phase[j]);
            for (std::size_t j = 0; j < samplesPerF0Frame; ++j) sum[j] = sum[j] + g * (floor + v * (sine[j] * 0.1f));
        }
        float* samples = out.data() + frame * samplesPerF0Frame;
        for (std::size_t j = 0; j < samplesPerF0Frame; ++j) samples[j] = tanhf(sum[j]);
    }
    return out;
}

// The projection runs over blocks of frames so that the frame matrix and the
// product stay in cache.
std::vector<float> DudevaRerV3NativeSource::spectrum(std::span<const float> waveform) const {
    if (waveform.empty() || !allFinite(waveform)) {
        throw DudevaRerV3Error::invalidInput("Expected finite nonempty waveform");
    }
    const std::size_t frameCount = waveform.size() / hop + 1;
    std::vector<float> out(2 * bins * frameCount);
    std::array<float, frameLength * blockFrames> frames;
    std::array<float, 2 * bins * blockFrames> product;
    for (std::size_t first = 0; first < frameCount; first += blockFrames) {
        const std::size_t columns = std::min(blockFrames, frameCount - first);
        fillFrames(waveform, first, columns, frames.data());
        platform::dsp::matrixProduct(basis_.data(), frames.data(), product.data(), 2 * bins, frameLength, columns);
        for (std::size_t bin = 0; bin < bins; ++bin) {
            const float* re = product.data() + bin * columns;
            // Bins 0 and 10 are real by construction: their imaginary rows are taken as zero.
            const float* im = bin == 0 || bin == bins - 1 ? nullptr : product.data() + (bins + bin) * columns;
            float* magnitude = out.data() + bin * frameCount + first;
            for (std::size_t c = 0; c < columns; ++c) {
                const float imaginary = im ? im[c] : 0.0f;
                magnitude[c] = sqrtf(imaginary * imaginary + re[c] * re[c] + 1e-14f);
            }
            arcTangents(im, re, out.data() + (bins + bin) * frameCount + first, columns);
        }
    }
    return out;
}

}  // namespace tessaro
