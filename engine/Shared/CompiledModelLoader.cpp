/*
 * Turns a model location into a loaded MLModel: an already compiled bundle is loaded directly, and
 * a package is compiled into a temporary bundle that loadPackage deletes once the load returns or
 * throws. Both public entry points end in loadPackage for the package case.
 */
#include "engine/Shared/CompiledModelLoader.hpp"

#include <string>
#include <system_error>

namespace tessaro {

namespace fs = std::filesystem;

std::shared_ptr<platform::ml::MLModel> loadCompiledOrPackage(const fs::path& folder, std::string_view baseName,
                                                             const platform::ml::MLModelConfiguration& configuration) {
    const fs::path compiled = folder / (std::string(baseName) + ".mlmodelc");
    if (fs::exists(compiled)) return platform::ml::MLModel::load(compiled, configuration);
    const fs::path package = folder / (std::string(baseName) + ".mlpackage");
    if (!fs::exists(package)) return nullptr;
    return loadPackage(package, configuration);
}

std::shared_ptr<platform::ml::MLModel> loadBundleOrPackage(const fs::path& model,
                                                           const platform::ml::MLModelConfiguration& configuration) {
    // Only the extension decides, so any other path, even one that does not exist, goes to the
    // compiler and its error passes through.
    if (model.extension() == ".mlmodelc") return platform::ml::MLModel::load(model, configuration);
    return loadPackage(model, configuration);
}

std::shared_ptr<platform::ml::MLModel> loadPackage(const fs::path& package,
                                                   const platform::ml::MLModelConfiguration& configuration) {
    const fs::path bundle = platform::ml::MLModel::compileModel(package);
    // The guard's destructor runs whether load returns or throws. It removes the bundle's parent
    // folder, and the error_code keeps a removal failure from replacing the load's result or
    // exception.
    struct RemoveFolder {
        fs::path folder;
        ~RemoveFolder() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{bundle.parent_path()};
    return platform::ml::MLModel::load(bundle, configuration);
}

}  // namespace tessaro
