#pragma once

#include "engine/Repo.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessaro {

class MLModelConfigurationUtils {
public:
    // Low-precision accumulation allowed, with the given compute units.
    static platform::ml::MLModelConfiguration defaultConfiguration(platform::ml::MLComputeUnits computeUnits);

    // The user's data folder + "Tessaro/Models", plus the repository's folder
    // name when given. Not created here.
    static std::filesystem::path defaultModelsDirectory(std::optional<std::string_view> repoFolderName = std::nullopt);
    static std::filesystem::path defaultModelsDirectory(Repo repo);
};

}  // namespace tessaro
