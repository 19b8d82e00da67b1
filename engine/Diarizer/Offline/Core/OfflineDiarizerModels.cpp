/*
 * Loads the offline diarization models through the model hub in two passes and bundles them with
 * the PLDA psi vector into one OfflineDiarizerModels value. The first pass fetches segmentation,
 * embedding and PLDA rho with the caller's compute units. The second fetches FBank pinned to the
 * CPU. A missing or null entry in either pass becomes modelNotLoaded. The psi vector is then read
 * from a JSON file searched for below the base directory, and the duration of the whole load is
 * recorded and logged.
 */
#include "engine/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"

#include "engine/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "engine/Diarizer/Offline/Core/PLDAParameters.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <array>
#include <chrono>
#include <cstdio>

namespace tessaro {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

namespace {

// The file comes from the network; a psi vector is a few kilobytes.
constexpr std::uintmax_t maxParametersBytes = 64u << 20;

// A function-local static, so the logger is built on first use rather than during static
// initialization.
const AppLogger& logger() {
    static const AppLogger instance("OfflineDiarizerModels");
    return instance;
}

// Spells the compute units with a leading dot for the ready log line; a value outside the four
// listed cases falls through to ".unknown".
std::string unitsLabel(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly: return ".cpuOnly";
        case MLComputeUnits::cpuAndGPU: return ".cpuAndGPU";
        case MLComputeUnits::all: return ".all";
        case MLComputeUnits::cpuAndNeuralEngine: return ".cpuAndNeuralEngine";
    }
    return ".unknown";
}

// Looks a model up by its file name in the hub's result. An absent key and a present but null
// pointer both raise modelNotLoaded with the display name, so the struct is never filled with a
// null model.
std::shared_ptr<const MLModel> take(const LoadedModels& loaded, std::string_view file, std::string_view name) {
    const auto found = loaded.find(std::string(file));
    if (found == loaded.end() || !found->second) throw OfflineDiarizationError::modelNotLoaded(std::string(name));
    return found->second;
}

fs::path parametersFile(const fs::path& directory) {
    const std::string name(ModelNames::OfflineDiarizer::pldaParameters);
    for (const char* folder : {"", "speaker-diarization", "speaker-diarization-coreml", "speaker-diarization-offline"}) {
        const fs::path candidate = *folder ? directory / folder / name : directory / name;
        if (fs::exists(candidate)) return candidate;
    }
    throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string());
}

// The limit is 64 << 20 = 67,108,864 bytes. When file_size fails, `error` is set and the size
// check is skipped, so readFile is left to report the problem.
std::vector<double> loadPLDAPsi(const fs::path& directory) {
    const fs::path file = parametersFile(directory);
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (!error && size > maxParametersBytes) {
        throw OfflineDiarizationError::processingFailed("PLDA parameters file is larger than 64 MiB: " + file.string());
    }
    return PLDAParameters::parsePsi(platform::foundation::FileSystem::readFile(file));
}

}  // namespace

fs::path OfflineDiarizerModels::defaultModelsDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<fs::path>& directory,
                                                  const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                                  const ProgressHandler& progressHandler, const HubTask& task) {
    namespace names = ModelNames::OfflineDiarizer;
    // The directory also anchors the psi search below, so models and parameters come from the same
    // tree.
    const fs::path base = directory.value_or(defaultModelsDirectory());
    logger().info("Loading offline diarization models from " + base.string());
    const auto start = std::chrono::steady_clock::now();
    // With no configuration, every compute unit is allowed for the main three models.
    const MLComputeUnits units = configuration ? configuration->computeUnits : MLComputeUnits::all;
    const std::string variant = "offline";

    // One hub call for the three main models, so they share compute units, variant and download
    // settings.
    const LoadedModels main = ModelHub::loadModels(
        Repo::diarizer,
        {std::string(names::segmentationFile), std::string(names::embeddingFile), std::string(names::pldaRhoFile)},
        base, units, variant, DownloadConfig::defaultConfig(), progressHandler, task);
    OfflineDiarizerModels models;
    models.segmentationModel = take(main, names::segmentationFile, names::segmentation);
    models.embeddingModel = take(main, names::embeddingFile, names::embedding);
    models.pldaRhoModel = take(main, names::pldaRhoFile, names::pldaRho);

    // A second call because FBank must use cpuOnly whatever the configuration says.
    const LoadedModels fbank = ModelHub::loadModels(Repo::diarizer, {std::string(names::fbankFile)}, base,
                                                    MLComputeUnits::cpuOnly, variant, DownloadConfig::defaultConfig(),
                                                    progressHandler, task);
    models.fbankModel = take(fbank, names::fbankFile, names::fbank);
    models.pldaPsi = loadPLDAPsi(base);
    // The clock started before the first hub call, so this covers downloads, both loads and psi
    // parsing.
    models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Two decimals in a 32-byte buffer; for example, 3.14159 seconds logs as "3.14".
    std::array<char, 32> seconds{};
    std::snprintf(seconds.data(), seconds.size(), "%.2f", models.compilationDuration);
    logger().info(std::string("Offline diarization models ready (compile: ") + seconds.data() +
                  "s, computeUnits: segmentation/embedding/plda=" + unitsLabel(units) + ", fbank=.cpuOnly)");
    return models;
}

}  // namespace tessaro
