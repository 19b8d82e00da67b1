#pragma once

#include "engine/TTS/Zudoror/Assets/InflectModelStore.hpp"
#include "engine/TTS/Zudoror/InflectVariant.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tessaro {

// One chunk of symbol identifiers to 24 kHz audio: the encoder's durations
// and latent distribution, a seeded latent sample padded to the smallest frame
// bucket, then the bucket's synthesizer, trimmed, faded and clamped.
// Immutable; calls may run at once on one store. Throws InflectError, or the
// array errors of the inputs unchanged.
class InflectSynthesizer {
public:
    InflectSynthesizer(std::shared_ptr<InflectModelStore> store, InflectVariant variant);

    // 1 to 512 tokens.
    std::vector<float> synthesize(std::span<const std::int32_t> tokens, float noiseScale, float speed,
                                  std::uint64_t noiseSeed) const;

    // Frames per token: ceil(e^logw / speed), 0 when negative. Non-finite
    // values throw inputProcessingFailed; counts past 64 bits saturate.
    static std::vector<std::int64_t> durations(std::span<const float> logw, float speed);
    // The C x B latent: token i's frames, in order from frame 0, each channel
    // m + noiseScale * (epsilon * e^logs) with one Gaussian per value, the rest 0.
    // `means` and `logStds` hold C rows of 512 tokens; the counts sum to at most B.
    static std::vector<float> sampleLatent(std::span<const float> means, std::span<const float> logStds,
                                           std::span<const std::int64_t> counts, std::int64_t channels,
                                           std::int64_t bucket, float noiseScale, std::uint64_t seed);
    // A linear fade over 120 samples at each end (half of a shorter waveform).
    static void fadeEdges(std::vector<float>& samples);
    // The named output's elements in storage order, widened or narrowed to
    // float; never read past the array's storage.
    static std::vector<float> floats(const platform::ml::MLFeatureProvider& outputs, const std::string& name);

private:
    std::shared_ptr<InflectModelStore> store_;
    InflectVariant variant_;
};

}  // namespace tessaro
