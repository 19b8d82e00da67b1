#pragma once

#include "platform/ml/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <string_view>

namespace tessaro {

// Loads `baseName`.mlmodelc from the folder, else compiles and loads
// `baseName`.mlpackage (its temporary bundle removed once loaded); nullptr
// when neither exists, so each family can say so in its own words.
// Compile and load errors pass unchanged.
std::shared_ptr<platform::ml::MLModel> loadCompiledOrPackage(const std::filesystem::path& folder,
                                                             std::string_view baseName,
                                                             const platform::ml::MLModelConfiguration& configuration);

// A compiled bundle ("Name.mlmodelc") is loaded as it is; anything else is
// compiled as a package and loaded as `loadPackage` does.
std::shared_ptr<platform::ml::MLModel> loadBundleOrPackage(const std::filesystem::path& model,
                                                           const platform::ml::MLModelConfiguration& configuration);

// Compiles a package and loads the bundle, which is removed once loaded.
std::shared_ptr<platform::ml::MLModel> loadPackage(const std::filesystem::path& package,
                                                   const platform::ml::MLModelConfiguration& configuration);

}  // namespace tessaro
