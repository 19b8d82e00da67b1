/*
 * Builds the enhancer from a hub download, a local directory or a given model, and runs whole
 * buffers or files through a fresh stream per call. Each process overload ends in the
 * mic-and-reference span form: the mic-only form adds a silent reference, the file form reads and
 * resamples both files first. The result is the stream's enhanced samples followed by what its
 * flush returns.
 */
#include "engine/Enhancement/LocalVQE/LocalVqeManager.hpp"

#include "engine/Enhancement/LocalVQE/LocalVqeError.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"

#include <chrono>
#include <cstdio>

namespace tessaro {

std::string LocalVqeConfig::modelFile() const { return ModelNames::LocalVQE::modelFile(variant, chunk); }

std::string LocalVqeConfig::variantKey() const { return ModelNames::LocalVQE::variantKey(variant, chunk); }

// Times the hub load and logs the elapsed seconds with the variant and chunk names.
LocalVqeManager::LocalVqeManager(LocalVqeConfig config, const ProgressHandler& progressHandler, const HubTask& task)
    : logger_(std::string(LoggerCategories::localVqeManager)), config_(config) {
    const auto start = std::chrono::steady_clock::now();
    const std::string modelFile = config_.modelFile();
    const auto models = ModelHub::loadModels(Repo::localVqe, {modelFile}, MLModelConfigurationUtils::defaultModelsDirectory(),
                                             config_.computeUnits, config_.variantKey(),
                                             DownloadConfig::defaultConfig(), progressHandler, task);
    const auto found = models.find(modelFile);
    // A missing entry and a null model are both reported as a load failure.
    if (found == models.end() || !found->second) {
        throw LocalVqeError::modelLoadingFailed(modelFile + " missing after download");
    }
    model_ = found->second;
    // Two decimals, so 1.2345 seconds logs as "1.23s".
    char elapsed[64];
    std::snprintf(elapsed, sizeof elapsed, "%.2f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    logger_.info("LocalVQE " + std::string(rawValue(config_.variant)) + "/" + std::string(rawValue(config_.chunk)) +
                 " loaded in " + elapsed + "s");
}

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, const std::filesystem::path& modelDirectory)
    : logger_(std::string(LoggerCategories::localVqeManager)), config_(config) {
    const auto url = modelDirectory / config_.modelFile();
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = config_.computeUnits;
    try {
        model_ = platform::ml::MLModel::load(url, configuration);
    } catch (const std::exception& error) {
        // Any load exception becomes modelLoadingFailed with the path in front of its message.
        throw LocalVqeError::modelLoadingFailed(url.string() + ": " + error.what());
    }
}

// Nothing is checked here; a null model surfaces as notInitialized from makeStream.
LocalVqeManager::LocalVqeManager(LocalVqeConfig config, std::shared_ptr<platform::ml::MLModel> model)
    : logger_(std::string(LoggerCategories::localVqeManager)), config_(config), model_(std::move(model)) {}

std::unique_ptr<LocalVqeStream> LocalVqeManager::makeStream() const {
    if (!model_) throw LocalVqeError::notInitialized();
    // Each stream shares the model and takes samplesPerCall samples a call, 4096 for the batch
    // chunk.
    return std::make_unique<LocalVqeStream>(model_, samplesPerCall(config_.chunk));
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::span<const float> reference,
                                            std::stop_token stop) {
    const auto stream = makeStream();
    auto enhanced = stream->enhance(mic, reference, stop);
    // The stream is flushed only after all input went in, so its remaining output comes last.
    const auto rest = stream->flush(stop);
    enhanced.insert(enhanced.end(), rest.begin(), rest.end());
    return enhanced;
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::stop_token stop) {
    // A zero reference of the same length, so the two lengths always match.
    const std::vector<float> silence(mic.size(), 0.0f);
    return process(mic, silence, stop);
}

std::vector<float> LocalVqeManager::process(const std::filesystem::path& micURL,
                                            const std::optional<std::filesystem::path>& referenceURL,
                                            std::stop_token stop) {
    const auto mic = audioConverter_.resampleAudioFile(micURL);
    auto reference = referenceURL ? audioConverter_.resampleAudioFile(*referenceURL) : std::vector<float>();
    // The reference is cut or zero-padded to the mic's length, so a missing or shorter reference
    // file still gives equal lengths.
    reference.resize(mic.size(), 0.0f);
    return process(mic, reference, stop);
}

}  // namespace tessaro
