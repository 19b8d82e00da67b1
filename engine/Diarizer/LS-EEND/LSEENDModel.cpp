/*
 * Loads the compiled diarization model, fetching it from the model hub when the cache lacks it,
 * and turns its output into per-speaker probabilities. Construction loads the model with the
 * chosen compute units and decodes its "config" metadata entry. As a result, a model without valid
 * metadata throws instead of yielding an LSEENDModel. predict runs one step on an LSEENDInput
 * under the model's lock. The input's bound output buffers receive the new state and the
 * probabilities, and appendProbabilities copies out the rows after the input's warm-up frames.
 */
#include "engine/Diarizer/LS-EEND/LSEENDModel.hpp"

#include "engine/Diarizer/LS-EEND/LSEENDError.hpp"
#include "engine/Repo.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/Download/DownloadConfig.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"

#include <algorithm>

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLShape;

namespace tessaro {
namespace {

const AppLogger& logger() {
    static const AppLogger shared{std::string(LoggerCategories::lseendModel)};
    return shared;
}

std::shared_ptr<platform::ml::MLModel> loadModel(const fs::path& modelURL, platform::ml::MLComputeUnits units) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return platform::ml::MLModel::load(modelURL, configuration);
}

LSEENDMetadata metadataOf(const platform::ml::MLModel& model) {
    const auto& entries = model.modelDescription().metadata;
    const auto config = entries.find("config");
    // A model without this entry fails the same way as one with bad metadata, as an initialization
    // error.
    if (config == entries.end()) throw LSEENDError::initializationFailed("No `config` found in model metadata");
    return LSEENDMetadata::decode(config->second);
}

}  // namespace

LSEENDModel::LSEENDModel(const fs::path& modelURL, platform::ml::MLComputeUnits computeUnits)
    : model_(loadModel(modelURL, computeUnits)), metadata_(metadataOf(*model_)) {}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                              ModelNames::LSEEND::StepSize stepSize,
                                                              const std::optional<fs::path>& cacheDirectory,
                                                              platform::ml::MLComputeUnits computeUnits,
                                                              const ProgressHandler& progressHandler) {
    // Without a cache directory, the default models directory is used, and it is created if it is
    // absent.
    const fs::path root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    fs::create_directories(root);
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const fs::path repoDir = root / folderName(repo);
    const std::string fileName = ModelNames::LSEEND::fileName(variant, stepSize);
    const auto subPath = tessaro::subPath(repo);
    const std::string relative = subPath ? *subPath + "/" + fileName : fileName;
    const fs::path modelURL = repoDir / relative;
    // A bundle is there once its compiled data is: the hub client makes the
    // folder before it fetches anything into it.
    const auto present = [&] { return fs::exists(modelURL / "coremldata.bin"); };
    if (!present()) {
        logger().info("Models not found in cache at " + modelURL.string() + "; downloading " + relative + "…");
        ModelHub::download(repo, relative, repoDir, DownloadConfig::defaultConfig(), progressHandler, nullptr);
        // The check repeats after the download, so a transfer that ends without the compiled data
        // fails here instead of loading an incomplete bundle.
        if (!present()) {
            throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " +
                                                    modelURL.string() + ". " + "Expected HF path: " + relative);
        }
    }
    return std::make_shared<LSEENDModel>(modelURL, computeUnits);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) const {
    // Warm-up frames yield no rows, so the reservation is chunkSize - warmupFrames rows of
    // maxSpeakers values, clamped at 0 when the warm-up covers the whole chunk.
    const std::int64_t frames = std::max<std::int64_t>(0, metadata_.chunkSize - input.warmupFrames());
    std::vector<float> probabilities;
    probabilities.reserve(static_cast<std::size_t>(frames * metadata_.maxSpeakers));
    predict(input, probabilities);
    return probabilities;
}

void LSEENDModel::predict(LSEENDInput& input, std::vector<float>& probabilities) const {
    // The lock covers both the prediction and the copy of its probabilities.
    const std::lock_guard lock(lock_);
    model_->prediction(input, input.predictionOptions());
    appendProbabilities(*input.outputProbs(), metadata_, input.warmupFrames(), probabilities);
}

void LSEENDModel::appendProbabilities(const MLMultiArray& probs, const LSEENDMetadata& metadata,
                                      std::int64_t warmupFrames, std::vector<float>& probabilities) {
    const std::int64_t valid = metadata.chunkSize - warmupFrames;
    // A warm-up covering the whole chunk, or zero speakers, appends nothing and skips the shape
    // checks.
    if (valid < 1 || metadata.maxSpeakers < 1) return;
    const MLShape& strides = probs.strides();
    // Each frame's speakers are copied as one contiguous run, which requires an innermost stride
    // of 1.
    if (strides.empty() || strides.back() != 1) {
        throw LSEENDError::inferenceFailed("Probs innermost stride must be 1. CoreML model produced strides: " +
                                           platform::ml::shapeText(strides) + ".");
    }
    const MLShape& shape = probs.shape();
    // The buffer may be larger than chunkSize by maxSpeakers but not smaller, and a negative
    // warm-up is refused here too.
    if (shape.size() != 3 || shape[0] < 1 || shape[1] < metadata.chunkSize || shape[2] < metadata.maxSpeakers || warmupFrames < 0) {
        throw LSEENDError::inferenceFailed("The probs output has the shape " + platform::ml::shapeText(shape) +
                                           ", smaller than " +
                                           platform::ml::shapeText({1, metadata.chunkSize, metadata.maxSpeakers}) +
                                           ".");
    }
    const auto storage = probs.storage<float>();
    // Rows start at frame * strides[1], so any padding between rows is skipped. For example, with
    // chunkSize 4, warm-up 2, maxSpeakers 3 and a row stride of 16, the rows at 32 and 48 append 6
    // values.
    for (std::int64_t frame = warmupFrames; frame < metadata.chunkSize; ++frame) {
        const auto row = storage.subspan(static_cast<std::size_t>(frame * strides[1]),
                                         static_cast<std::size_t>(metadata.maxSpeakers));
        probabilities.insert(probabilities.end(), row.begin(), row.end());
    }
}

}  // namespace tessaro
