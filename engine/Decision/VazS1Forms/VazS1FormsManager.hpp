#pragma once

#include "engine/Decision/VazS1Forms/VazS1FormsInput.hpp"
#include "engine/Decision/VazS1Forms/VazS1FormsResult.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/net/Url.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaro {

// The option scorer: says which of 2 to 32 text options fits a text context best,
// with the VAZ-S1-FORMS model from the hub or a local bundle. Scores run one at a time.
class VazS1FormsManager {
public:
    static constexpr std::size_t contextByteLimit = VazS1FormsInput::contextByteLimit;
    static constexpr std::size_t optionByteLimit = VazS1FormsInput::optionByteLimit;
    static constexpr std::size_t maximumOptions = VazS1FormsInput::maximumOptions;

    // Refuses a model without exactly the scorer's inputs and outputs (VazS1FormsError invalidModel).
    explicit VazS1FormsManager(std::shared_ptr<platform::ml::MLModel> model);

    // From the hub into `cacheDirectory` (by default the models folder), with the
    // hub's purge-and-download-again recovery.
    static std::unique_ptr<VazS1FormsManager> load(const std::optional<std::filesystem::path>& cacheDirectory,
                                                   platform::ml::MLComputeUnits computeUnits,
                                                   const ProgressHandler& progressHandler = nullptr,
                                                   const HubTask& task = {});
    // A file URL of a ".mlpackage" (compiled here, its bundle removed once loaded) or ".mlmodelc".
    static std::unique_ptr<VazS1FormsManager> load(const platform::net::Url& from,
                                                   platform::ml::MLComputeUnits computeUnits);

    // Throws CancellationError when `stop` is requested before the model runs.
    VazS1FormsResult score(const std::string& context, const std::vector<std::string>& options,
                           std::stop_token stop = {});

private:
    std::shared_ptr<platform::ml::MLModel> model_;
    std::mutex mutex_;
};

}  // namespace tessaro
