/*
 * Builds the default model configuration and the default folder where models are kept.
 */
#include "engine/Shared/MLModelConfigurationUtils.hpp"

#include "platform/foundation/Paths.hpp"

using platform::foundation::Paths;

namespace tessaro {

platform::ml::MLModelConfiguration MLModelConfigurationUtils::defaultConfiguration(
    platform::ml::MLComputeUnits computeUnits) {
    platform::ml::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = computeUnits;
    return configuration;
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(std::optional<std::string_view> repoFolderName) {
    // Without any home folder the data folder falls back to the user's temporary one.
    std::filesystem::path folder = Paths::dataHome().value_or(Paths::userTemporaryDirectory()) / "Tessaro" / "Models";
    // The repository's folder name, when given, is appended as one more path component.
    if (repoFolderName) folder /= *repoFolderName;
    return folder;
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(Repo repo) {
    // Maps the repository to its folder name through folderName and reuses the path overload.
    return defaultModelsDirectory(folderName(repo));
}

}  // namespace tessaro
