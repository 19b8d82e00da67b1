/*
 * Loads the option-scoring model from the hub or from a local file URL. The model's declared
 * inputs and outputs are checked once, at construction, and scoring then runs one call at a time
 * under a mutex. score packs the texts through VazS1FormsInput, wraps them in three int32 arrays,
 * runs the prediction and reads both float32 [1, 32] outputs. It passes these, with the option
 * count, to VazS1FormsOutput, whose selected index names the returned option.
 */
#include "engine/Decision/VazS1Forms/VazS1FormsManager.hpp"

#include "engine/Decision/VazS1Forms/VazS1FormsError.hpp"
#include "engine/Decision/VazS1Forms/VazS1FormsInput.hpp"
#include "engine/Decision/VazS1Forms/VazS1FormsOutput.hpp"
#include "engine/Decision/VazS1Forms/VazS1FormsPackage.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/CompiledModelLoader.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

#include <algorithm>
#include <set>
#include <system_error>

namespace tessaro {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace {

// Both outputs hold one score per option slot, whether the slot is real or padding.
const MLShape outputShape{1, 32};

bool hasArray(const platform::ml::MLModelDescription& description, const std::string& name, bool input,
              MLMultiArrayDataType type, const MLShape& shape) {
    const auto& features = input ? description.inputDescriptionsByName : description.outputDescriptionsByName;
    const auto found = features.find(name);
    // A missing feature, or one that is not a multi-array, fails the check.
    if (found == features.end() || !found->second.multiArrayConstraint) return false;
    const auto& constraint = *found->second.multiArrayConstraint;
    return constraint.dataType == type && constraint.shape == shape;
}

void validateModel(const platform::ml::MLModelDescription& description) {
    const std::map<std::string, MLShape> inputs{
        {"context_ids", {1, 224}}, {"option_ids", {1, 32, 96}}, {"option_mask", {1, 32}}};
    std::set<std::string> names;
    for (const auto& [name, feature] : description.inputDescriptionsByName) names.insert(name);
    // Names are compared as a set, so one extra or one missing input fails even when the three
    // expected inputs are well formed.
    if (names != std::set<std::string>{"context_ids", "option_ids", "option_mask"}) {
        throw VazS1FormsError::invalidModel("Unexpected input names");
    }
    for (const auto& [name, shape] : inputs) {
        if (!hasArray(description, name, true, MLMultiArrayDataType::int32, shape)) {
            throw VazS1FormsError::invalidModel("Unexpected shape or type for " + name);
        }
    }
    // Only these two outputs are checked; any other outputs the model declares are left alone.
    for (const std::string name : {"logits", "probabilities"}) {
        if (!hasArray(description, name, false, MLMultiArrayDataType::float32, outputShape)) {
            throw VazS1FormsError::invalidModel("Unexpected shape or type for " + name);
        }
    }
}

std::shared_ptr<MLMultiArray> makeArray(const std::vector<std::int32_t>& values, const MLShape& shape) {
    auto array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
    // The values are copied in order, and each vector has exactly its shape's element count: 224,
    // 32 × 96 and 32.
    std::ranges::copy(values, array->storage<std::int32_t>().begin());
    return array;
}

std::vector<float> readOutput(const std::string& name, const platform::ml::MLFeatureProvider& outputs) {
    const auto value = outputs.featureValue(name);
    const auto& array = value ? value->multiArrayValue() : nullptr;
    // The arrays the prediction actually returns are checked here, separately from the description
    // validated at construction.
    if (!array || array->dataType() != MLMultiArrayDataType::float32 || array->shape() != outputShape) {
        throw VazS1FormsError::invalidOutput(name + " must be float32 [1, 32]");
    }
    std::vector<float> values(32);
    // Reads by flat index through value(i), so all 32 slots come back, padded ones included.
    for (std::int64_t i = 0; i < 32; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array->value(i));
    return values;
}

platform::ml::MLModelConfiguration withUnits(platform::ml::MLComputeUnits units) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return configuration;
}

// A package with links compiles from its temporary copy, which goes once compiled.
std::shared_ptr<platform::ml::MLModel> loadLocalPackage(const fs::path& package, platform::ml::MLComputeUnits units) {
    const auto prepared = VazS1FormsPackage::prepare(package);
    struct RemoveCopy {
        std::optional<fs::path> folder;
        // Removes the temporary copy when prepare made one, whether loadPackage returns or throws.
        // Removal errors are ignored.
        ~RemoveCopy() {
            std::error_code ignored;
            if (folder) fs::remove_all(*folder, ignored);
        }
    } cleanup{prepared.temporaryDirectory};
    return loadPackage(prepared.url, withUnits(units));
}

}  // namespace

VazS1FormsManager::VazS1FormsManager(std::shared_ptr<platform::ml::MLModel> model) : model_(std::move(model)) {
    // Validation runs before the manager can score, so a constructed manager always holds a model
    // with the expected interface.
    validateModel(model_->modelDescription());
}

std::unique_ptr<VazS1FormsManager> VazS1FormsManager::load(const std::optional<fs::path>& cacheDirectory,
                                                           platform::ml::MLComputeUnits computeUnits,
                                                           const ProgressHandler& progressHandler, const HubTask& task) {
    const fs::path folder = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const std::string file(ModelNames::VazS1Forms::modelFile);
    const auto loaded = ModelHub::loadModels(Repo::vazS1Forms, {file}, folder, computeUnits, std::nullopt,
                                             DownloadConfig::defaultConfig(), progressHandler, task);
    // The hub returns models keyed by file name; a missing entry is reported as an invalid model.
    const auto model = loaded.find(file);
    if (model == loaded.end()) throw VazS1FormsError::invalidModel("Downloaded model is missing " + file);
    return std::make_unique<VazS1FormsManager>(model->second);
}

std::unique_ptr<VazS1FormsManager> VazS1FormsManager::load(const platform::net::Url& from,
                                                           platform::ml::MLComputeUnits computeUnits) {
    if (from.scheme() != "file") throw VazS1FormsError::invalidModel("A local file URL is required");
    // Percent-escapes are decoded and the path is normalised. A trailing slash leaves an empty
    // filename, so the parent is used instead, which turns "/m/x.mlpackage/" into
    // "/m/x.mlpackage".
    fs::path path = fs::path(platform::net::percentDecode(from.path())).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();
    if (path.extension() == ".mlpackage") return std::make_unique<VazS1FormsManager>(loadLocalPackage(path, computeUnits));
    if (path.extension() != ".mlmodelc") throw VazS1FormsError::invalidModel("Expected a .mlpackage or .mlmodelc URL");
    return std::make_unique<VazS1FormsManager>(platform::ml::MLModel::load(path, withUnits(computeUnits)));
}

VazS1FormsResult VazS1FormsManager::score(const std::string& context, const std::vector<std::string>& options,
                                          std::stop_token stop) {
    // The lock covers input packing, prediction and output reading, so concurrent calls run
    // strictly in turn.
    const std::lock_guard lock(mutex_);
    // Cancellation is checked only here. A stop requested later does not interrupt the prediction.
    throwIfCancelled(stop);
    const VazS1FormsInput input(context, options);
    const platform::ml::MLDictionaryFeatureProvider inputs(
        {{"context_ids", platform::ml::MLFeatureValue(makeArray(input.contextIds, {1, 224}))},
         {"option_ids", platform::ml::MLFeatureValue(makeArray(input.optionIds, {1, 32, 96}))},
         {"option_mask", platform::ml::MLFeatureValue(makeArray(input.optionMask, {1, 32}))}});
    const auto outputs = model_->prediction(inputs);
    const auto logits = readOutput("logits", *outputs);
    const auto probabilities = readOutput("probabilities", *outputs);
    VazS1FormsOutput output(logits, probabilities, static_cast<long long>(options.size()));
    // selectedIndex indexes options directly, so it must lie between 0 and options.size() - 1.
    return {output.selectedIndex,
            options[static_cast<std::size_t>(output.selectedIndex)],
            std::move(output.probabilities),
            std::move(output.rawProbabilities),
            std::move(output.logits),
            input.contextWasTruncated,
            input.truncatedOptionIndices};
}

}  // namespace tessaro
