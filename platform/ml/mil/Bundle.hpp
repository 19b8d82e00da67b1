#pragma once

#include "platform/ml/mil/Ast.hpp"
#include "platform/ml/mil/CompiledData.hpp"
#include "platform/ml/mil/Plan.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

namespace platform::ml::mil {

class BlobFile;

// The file below `root` for a program path "@model_path/..."; refuses absolute
// paths, ".." and links that lead out of `root`. Throws ProgramError.
std::filesystem::path resolveModelPath(const std::filesystem::path& root, const std::string& programPath);

// A compiled bundle's program, description and weight files. Reading refuses
// bundles of kinds this backend does not run (unsupportedModel) and malformed
// ones (invalidBundle, naming the file and the place in model.mil).
class Bundle {
public:
    explicit Bundle(const std::filesystem::path& folder);

    const std::filesystem::path& folder() const { return folder_; }
    const Program& program() const { return program_; }
    const std::optional<CompiledDescription>& description() const { return description_; }

    // Loads weights the program references; each file is mapped once.
    WeightLoader weightLoader();

    std::filesystem::path resolve(const std::string& programPath) const { return resolveModelPath(folder_, programPath); }

private:
    void readDescription();

    std::filesystem::path folder_;
    Program program_;
    std::optional<CompiledDescription> description_;
    std::map<std::filesystem::path, std::shared_ptr<const BlobFile>> blobs_;
};

}  // namespace platform::ml::mil
