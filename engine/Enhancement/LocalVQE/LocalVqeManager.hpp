#pragma once

#include "engine/Enhancement/LocalVQE/LocalVqeChunk.hpp"
#include "engine/Enhancement/LocalVQE/LocalVqeStream.hpp"
#include "engine/Enhancement/LocalVQE/LocalVqeVariant.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/Download/ModelHub.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace tessaro {

struct LocalVqeConfig {
    LocalVqeVariant variant = LocalVqeVariant::v13;
    LocalVqeChunk chunk = LocalVqeChunk::batch256ms;
    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly;

    static LocalVqeConfig defaultConfig() { return {}; }
    std::string modelFile() const;
    std::string variantKey() const;
};

// The speech enhancer's entry point: loads the configured LocalVQE model and
// enhances whole buffers or files, each call on a stream of its own, so calls
// may overlap and share only the model.
class LocalVqeManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int hopSize = 256;
    static constexpr int outputDelaySamples = 256;

    // Downloads if needed and loads through the hub with its recovery.
    explicit LocalVqeManager(LocalVqeConfig config, const ProgressHandler& progressHandler = nullptr,
                             const HubTask& task = {});
    // The config's model file straight from `modelDirectory`.
    LocalVqeManager(LocalVqeConfig config, const std::filesystem::path& modelDirectory);
    // Held as given; a model of another block size fails on use.
    LocalVqeManager(LocalVqeConfig config, std::shared_ptr<platform::ml::MLModel> model);

    bool isAvailable() const { return model_ != nullptr; }
    const LocalVqeConfig& config() const { return config_; }

    std::vector<float> process(std::span<const float> mic, std::span<const float> reference,
                               std::stop_token stop = {});
    std::vector<float> process(std::span<const float> mic, std::stop_token stop = {});
    std::vector<float> process(const std::filesystem::path& micURL,
                               const std::optional<std::filesystem::path>& referenceURL, std::stop_token stop = {});
    // notInitialized without a model.
    std::unique_ptr<LocalVqeStream> makeStream() const;

private:
    AppLogger logger_;
    const LocalVqeConfig config_;
    AudioConverter audioConverter_;
    std::shared_ptr<platform::ml::MLModel> model_;
};

}  // namespace tessaro
