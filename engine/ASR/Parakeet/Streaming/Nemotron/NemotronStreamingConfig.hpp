#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tessaro {

// Geometry, decoder sizes and vocabulary of the English Nemotron streaming
// model. The built-in values are the 2240 ms model's.
struct NemotronStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 224;
    std::int64_t chunkMs = 2240;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 233;
    std::int64_t vocabSize = 1024;
    std::int64_t blankIdx = 1024;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    NemotronStreamingConfig() = default;
    // Reads a "metadata.json". Keys that are missing or of the wrong type take
    // fixed fallbacks, which for the chunk keys are the 1120 ms geometry
    // (112, 1120, 121). A top level that is not an object throws
    // ASRError.processingFailed "Invalid metadata.json format"; a chunk too
    // long for 64-bit sample counts or a blank beyond 32 bits throws it naming
    // the key.
    explicit NemotronStreamingConfig(const std::filesystem::path& file);

    // chunkMelFrames x 160, the front end's hop.
    std::int64_t chunkSamples() const { return chunkMelFrames * 160; }

    bool operator==(const NemotronStreamingConfig&) const = default;
};

}  // namespace tessaro
