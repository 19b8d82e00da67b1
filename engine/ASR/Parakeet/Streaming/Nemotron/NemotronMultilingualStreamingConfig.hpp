#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaro {

// Geometry, decoder sizes, vocabulary and language prompts of the
// multilingual Nemotron streaming models. The built-in values are the
// 1120 ms model's.
struct NemotronMultilingualStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 112;
    std::int64_t chunkMs = 1120;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 121;
    std::int64_t vocabSize = 13087;
    std::int64_t blankIdx = 13087;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
    std::int64_t numPrompts = 128;
    std::int64_t defaultPromptId = 101;
    std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds;

    NemotronMultilingualStreamingConfig() = default;
    // Reads a "metadata.json". Missing or mistyped keys take fallbacks; the
    // chunk length and input frames fall back to values derived from the
    // chunk's mel frames (10 ms each, plus 9 frames), the blank to the file's
    // "vocab_size". A top level that is not an object throws
    // ASRError.processingFailed "Invalid multilingual metadata.json format";
    // derived values beyond 64 bits or a blank beyond 32 bits throw it naming
    // the key.
    explicit NemotronMultilingualStreamingConfig(const std::filesystem::path& file);

    std::int64_t chunkSamples() const { return chunkMelFrames * 160; }
    // The language's prompt: exact, then with "_" as "-", then as "ll-RR",
    // then the language part alone; otherwise the default.
    std::int64_t promptId(const std::optional<std::string>& language) const;

    bool operator==(const NemotronMultilingualStreamingConfig&) const = default;
};

}  // namespace tessaro
