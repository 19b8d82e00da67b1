#pragma once

#include "engine/ModelNames.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Config.hpp"
#include "engine/TTS/Supertonic3/Supertonic3VoiceStyleData.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/Supertonic3ScriptedModels.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What the Supertonic-3 tests serve and write: the Unicode indexer, voice-style
// files with their faults, and the model repository with scripted bundles.
namespace testsupport::supertonic3 {

inline const std::string repoName = "Norvale/supertonic-3-coreml";

// Scalars the indexer itself marks unknown.
inline constexpr char32_t unknownScalars[] = {U'~', U'\u00e6', U'\u3042'};

// 0x3100 entries: scalar mod 251, except the unknown scalars, which hold -1.
inline std::vector<std::int64_t> indexer() {
    std::vector<std::int64_t> entries(0x3100);
    for (std::size_t scalar = 0; scalar < entries.size(); ++scalar) entries[scalar] = static_cast<std::int64_t>(scalar % 251);
    for (const char32_t scalar : unknownScalars) entries[scalar] = -1;
    return entries;
}

inline std::string indexerJson() { return nlohmann::json(indexer()).dump(); }

// A [tokens][width] block under one outer entry: value = token + column / 256.
inline std::vector<std::vector<std::vector<float>>> styleBlock(int tokens, int width) {
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(tokens));
    for (int token = 0; token < tokens; ++token) {
        for (int column = 0; column < width; ++column) {
            rows[static_cast<std::size_t>(token)].push_back(static_cast<float>(token) + static_cast<float>(column) / 256.0f);
        }
    }
    return {rows};
}

inline tessaro::Supertonic3VoiceStyleData::Component component(int tokens, int width, std::string type = "float32") {
    return {styleBlock(tokens, width), {1, tokens, width}, std::move(type)};
}

// A well-formed style file whose "style_ttl" block starts at `offset`, so voices differ.
inline tessaro::Supertonic3VoiceStyleData styleData(float offset = 0) {
    tessaro::Supertonic3VoiceStyleData data{component(50, 256), component(8, 16)};
    data.styleTtl.data[0][0][0] = offset;
    return data;
}

inline std::string styleJson(float offset = 0) { return styleData(offset).encoded(); }

inline const char* const voiceNames[] = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};

// Every model bundle and vector-estimator variant of the repository, each
// scripted with its path as load-count id.
inline std::vector<std::string> bundlePaths() {
    namespace Names = tessaro::ModelNames::Supertonic3;
    std::vector<std::string> paths{std::string(Names::textEncoderFile), std::string(Names::durationPredictorFile),
                                   std::string(Names::vocoderFile), std::string(Names::vectorEstimatorFile)};
    for (const std::string quantization : {"int8", "int6", "int4"}) {
        paths.push_back(Names::vectorEstimatorFileFor(quantization, std::nullopt));
        for (const int bucket : Names::aneBuckets) paths.push_back(Names::vectorEstimatorFileFor(quantization, bucket));
    }
    return paths;
}

using Parameters = std::map<std::string, std::string>;

// The scripted model of the bundle at `path` (a bucket takes only its own
// length), with `extra` parameters of Supertonic3ScriptedModels.
inline platform::ml::ScriptedFunction bundleFunction(const std::string& path, Parameters extra = {}) {
    namespace Names = tessaro::ModelNames::Supertonic3;
    extra["id"] = "supertonic3/" + path;
    if (path == Names::textEncoderFile) return scriptedFunction(Stage::textEncoder, extra);
    if (path == Names::durationPredictorFile) return scriptedFunction(Stage::durationPredictor, extra);
    if (path == Names::vocoderFile) return scriptedFunction(Stage::vocoder, extra);
    for (const int bucket : Names::aneBuckets) {
        if (path.find("_L" + std::to_string(bucket) + "_") != std::string::npos) extra["length"] = std::to_string(bucket);
    }
    return scriptedFunction(Stage::vectorEstimator, extra);
}

inline int loadCount(const std::string& path) { return scriptedLoadCount("supertonic3/" + path); }

// The published configuration: 44100 Hz, frames of 512 x 6 samples, 24 x 6 channels.
inline std::string publishedTtsJson() { return tessaro::Supertonic3Config::defaults().encoded(); }

// The repository with every bundle, `parameters` added to the named bundles' models.
inline HubRepository repository(const std::string& ttsJson = R"({"ae":{"sample_rate":22050,"base_chunk_size":256},)"
                                                              R"("ttl":{"chunk_compress_factor":4,"latent_dim":16}})",
                                const std::map<std::string, Parameters>& parameters = {}) {
    HubRepository repo(repoName);
    for (const auto& path : bundlePaths()) {
        const auto extra = parameters.find(path);
        repo.bundle(path, bundleFunction(path, extra == parameters.end() ? Parameters{} : extra->second));
    }
    repo.file("tts.json", ttsJson);
    repo.file("unicode_indexer.json", indexerJson());
    float offset = 0;
    for (const std::string voice : voiceNames) repo.file("voice_styles/" + voice + ".json", styleJson(offset++));
    return repo;
}

}  // namespace testsupport::supertonic3
