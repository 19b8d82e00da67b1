#pragma once

#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessaro {

class NeuTtsBpeTokenizer;

// The loaded NeuTTS set: the language model's prefill and stateful decode,
// the NeuCodec decoder, the tokenizer, and the folder that also holds the
// speaker references. Never changed after loading; shared read-only.
struct NeuTtsModels {
    std::shared_ptr<const platform::ml::MLModel> prefill;
    std::shared_ptr<const platform::ml::MLModel> decode;
    std::shared_ptr<const platform::ml::MLModel> codec;
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
    std::filesystem::path repoDir;

    // `directory` is the models root (default: the synthesis cache + "Models");
    // the set lives in its "neutts-2e". When a file is missing, the repository
    // is downloaded and then each missing speaker reference fetched. The
    // handler sees the repository download only. A stop ends the load with a
    // cancellation (CancellationError, or the transfer's own).
    static NeuTtsModels load(const std::optional<std::filesystem::path>& directory,
                             const ProgressHandler& progressHandler, std::stop_token stop = {});
};

}  // namespace tessaro
