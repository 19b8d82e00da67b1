#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/Shared/StoredDefaults.hpp"

namespace tessaro {

// Settings of the Nemotron 3 diarizer. Chunk sizes, contexts, FIFO and cache
// count encoder frames (80 ms, eight 10 ms mel frames); the probabilities it
// returns are on a 10 ms grid.
struct Nemotron3Config {
    Nemotron3Config(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                    std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                    std::string modelFileName, bool splitGraph);

    static const Nemotron3Config& offline();
    static const Nemotron3Config& low();
    static const Nemotron3Config& veryLow();
    static const Nemotron3Config& ultraLow();
    static const Nemotron3Config& fast();
    static const Nemotron3Config& efficient();
    static const Nemotron3Config& fast24();
    static const Nemotron3Config& fast32();
    static const Nemotron3Config& fast128();

    // A preset by its name ("fast", "verylow", "c128-split", ...), exactly as
    // written; a "-int8" suffix names the same preset's int8 model file.
    static std::optional<Nemotron3Config> preset(std::string_view name);

    std::int64_t chunkEncFrames() const { return chunkLen + chunkLeftContext + chunkRightContext; }
    std::int64_t chunkMelFrames() const { return chunkEncFrames() * subsamplingFactor; }
    // The model's sequence: cache, FIFO and chunk.
    std::int64_t packedFrames() const { return fifoLen + spkcacheLen + chunkEncFrames(); }
    // "split" or "monolithic/v2".
    std::string hubSubdirectory() const;
    float outputFrameSeconds() const { return 0.01F; }
    double chunkSeconds() const;
    double latencySeconds() const;

    bool operator==(const Nemotron3Config&) const = default;

    // Fixed by the model family.
    static constexpr std::int64_t numSpeakers = StoredDefaults::Nemotron3Config::numSpeakers;
    static constexpr std::int64_t preEncoderDims = 512;
    static constexpr std::int64_t subsamplingFactor = 8;
    static constexpr std::int64_t melFeatures = 128;
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t upsampleFactor = StoredDefaults::Nemotron3Config::upsampleFactor;
    static constexpr std::int64_t maxIndex = 99999;

    std::int64_t chunkLen;
    std::int64_t chunkLeftContext;
    std::int64_t chunkRightContext;
    std::int64_t fifoLen;
    std::int64_t spkcacheLen;
    std::int64_t spkcacheUpdatePeriod;
    float silenceThreshold = 0.2F;  // kept for callers; nothing here reads it
    float predScoreThreshold = 0.25F;
    float scoresBoostLatest = 0.05F;
    float strongBoostRate = 0.75F;
    float weakBoostRate = 1.5F;
    float minPosScoresRate = 0.5F;
    std::int64_t spkcacheSilFramesPerSpk = StoredDefaults::Nemotron3Config::spkcacheSilFramesPerSpk;
    bool debugMode = false;  // kept for callers; nothing here reads it
    std::string modelFileName;
    bool splitGraph;
};

}  // namespace tessaro
