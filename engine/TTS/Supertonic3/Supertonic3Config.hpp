#pragma once

#include "engine/TTS/Supertonic3/Supertonic3Constants.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro {

// The model configuration "tts.json": every key required, unknown keys ignored.
struct Supertonic3Config {
    struct AEConfig {
        std::int64_t sampleRate = Supertonic3Constants::sampleRate;        // "sample_rate"
        std::int64_t baseChunkSize = Supertonic3Constants::baseChunkSize;  // "base_chunk_size"
        bool operator==(const AEConfig&) const = default;
    };
    struct TTLConfig {
        std::int64_t chunkCompressFactor = Supertonic3Constants::chunkCompressFactor;  // "chunk_compress_factor"
        std::int64_t latentDim = Supertonic3Constants::latentDim;                      // "latent_dim"
        bool operator==(const TTLConfig&) const = default;
    };

    AEConfig ae;    // "ae"
    TTLConfig ttl;  // "ttl"

    // 44100, 512, 6, 24.
    static Supertonic3Config defaults() { return {}; }

    // Throws std::runtime_error with the parser's text when the JSON is malformed,
    // a key is missing or a value is not an integer.
    static Supertonic3Config decode(std::string_view json);
    std::string encoded() const;

    bool operator==(const Supertonic3Config&) const = default;
};

}  // namespace tessaro
