#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace tessaro {

// The failure of every Parakeet model-set operation; what() is the user-facing sentence.
class AsrModelsError : public std::runtime_error {
public:
    enum class Case { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

    static AsrModelsError modelNotFound(std::string fileName, std::filesystem::path location);
    static AsrModelsError downloadFailed(std::string reason);
    static AsrModelsError loadingFailed(std::string reason);
    static AsrModelsError modelCompilationFailed(std::string reason);

    Case errorCase() const { return case_; }
    // The file name of modelNotFound, the reason of the other cases.
    const std::string& detail() const { return detail_; }
    const std::filesystem::path& location() const { return location_; }

private:
    AsrModelsError(Case errorCase, const std::string& description, std::string detail,
                   std::filesystem::path location = {});

    Case case_;
    std::string detail_;
    std::filesystem::path location_;
};

// One loaded Parakeet model set. Copies share the models and the vocabulary.
struct AsrModels {
    using Vocabulary = std::unordered_map<std::int64_t, std::string>;
    using Model = std::shared_ptr<const platform::ml::MLModel>;

    struct FileNames {
        std::string encoder;
        std::string decoder;
        std::string joint;
        std::string vocabulary;
    };

    Model encoder;  // null for a fused front end
    Model preprocessor;
    Model decoder;
    Model joint;
    Model ctcHead;  // null when none was found
    platform::ml::MLModelConfiguration configuration;
    std::shared_ptr<const Vocabulary> vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    // Every version but tdtCtc110m has a separate encoder model.
    bool usesSplitFrontend() const { return !hasFusedEncoder(version); }

    static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
    static constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";

    // Low-precision accumulation allowed, cpuAndNeuralEngine.
    static platform::ml::MLModelConfiguration defaultConfiguration();
    // cpuOnly when "CI" is set (any value), else cpuAndNeuralEngine.
    static platform::ml::MLModelConfiguration optimizedConfiguration(bool enableFP16);
    static platform::ml::MLPredictionOptions optimizedPredictionOptions();
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
    // The v2 set.
    static const std::set<std::string>& requiredModelNames();

    static FileNames getModelFileNames(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);
    static std::set<std::string> getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);
    // A JSON array of texts (id = index) or an object from decimal ids to texts.
    static Vocabulary parseVocabulary(const std::filesystem::path& file);
    // redux and phonon2 need the host's compressed encoder operations.
    static void checkPlatformSupport(AsrModelVersion version);
    // The version's own folder beside the given one.
    static std::filesystem::path repoPath(const std::filesystem::path& from, AsrModelVersion version);

    // Whether this host runs the compressed encoder operations of redux and
    // phonon2; always true on Linux. Tests turn it off.
    static bool hostSupportsCompressedEncoder();
    static void setHostSupportsCompressedEncoder(bool supported);

    // The set in `folder`, without network. Throws AsrModelsError or the
    // model runtime's error; the folder is left as it was.
    static AsrModels loadLocal(const std::filesystem::path& folder, AsrModelVersion version,
                               const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                               ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                               std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt);

    // ----- Download and recovering load; `task` carries the caller's cancellation.

    // Every required model is a complete bundle and the vocabulary is there.
    static bool modelsExist(const std::filesystem::path& folder, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision);
    // The version is guessed from the path; int8 encoder.
    static bool modelsExist(const std::filesystem::path& folder);

    // Returns the target folder.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                          bool force = false, AsrModelVersion version = AsrModelVersion::v3,
                                          ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                          const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
    static AsrModels load(const std::filesystem::path& folder,
                          const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                          AsrModelVersion version = AsrModelVersion::v3,
                          ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                          std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                          const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
    static AsrModels loadFromCache(const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                   AsrModelVersion version = AsrModelVersion::v3,
                                   std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                   const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
    static AsrModels loadWithAutoRecovery(
        const std::optional<std::filesystem::path>& folder = std::nullopt,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
        const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
    static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& to = std::nullopt,
                                     const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                     AsrModelVersion version = AsrModelVersion::v3,
                                     ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                     std::optional<platform::ml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                     const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
    // Loads every model of the cached set once on the CPU; every problem is false.
    static bool isModelValid(AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);
    // Fetches the vocabulary file directly when the download left it out.
    static void ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const std::filesystem::path& targetDir, const HubTask& task = {});
};

}  // namespace tessaro
