#pragma once

#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "platform/ml/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessaro {

class ChatterboxTokenizer;

// Everything the multilingual synthesiser needs, loaded once and then only read.
struct ChatterboxModels {
    std::shared_ptr<platform::ml::MLModel> prefill;
    std::shared_ptr<platform::ml::MLModel> decode;  // stateful
    std::shared_ptr<platform::ml::MLModel> flow;
    std::shared_ptr<platform::ml::MLModel> vocoder;
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    ChatterboxTables tables;
    ChatterboxTables::Voice voice;
    std::filesystem::path repoDir;

    // Root: `directory`, else the synthesis cache + "Models"; the files live in
    // root + "chatterbox-multilingual". `stop` is tested between the models.
    static ChatterboxModels load(const std::optional<std::filesystem::path>& directory,
                                 const ProgressHandler& progressHandler, std::stop_token stop = {});
};

}  // namespace tessaro
