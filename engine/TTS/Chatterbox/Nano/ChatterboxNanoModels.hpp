#pragma once

#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"
#include "platform/ml/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessaro {

class ChatterboxNanoTokenizer;

// Everything a Nano synthesis needs for one output capacity, loaded once and then only read.
struct ChatterboxNanoModels {
    std::shared_ptr<platform::ml::MLModel> prefill;
    std::shared_ptr<platform::ml::MLModel> decode;  // stateful
    std::shared_ptr<platform::ml::MLModel> flow;
    std::shared_ptr<platform::ml::MLModel> vocoder;
    ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    ChatterboxTables::Nano tables;
    ChatterboxTables::Voice voice;
    std::filesystem::path repoDir;

    // Root: `directory`, else the synthesis cache + "Models"; the files live in
    // root + "chatterbox-nano". `stop` is tested between the models.
    static ChatterboxNanoModels load(const std::optional<std::filesystem::path>& directory,
                                     ChatterboxNanoOutputCapacity capacity, const ProgressHandler& progressHandler,
                                     std::stop_token stop = {});
};

}  // namespace tessaro
