#pragma once

#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The ANE-v3 model folders: which bucket lengths they hold, and loading one
// model from its compiled bundle or, on first use, from its package.
namespace tessaro::DudevaRerV3ModelFolder {

// The lengths n of the entries prefix + n with extension ".mlpackage" or
// ".mlmodelc", n a decimal integer (optional sign); distinct and ascending.
// A folder that cannot be listed throws its listing error.
std::vector<std::int64_t> buckets(const std::filesystem::path& directory, const std::string& prefix);

// Loads name + ".mlmodelc". Without one, compiles name + ".mlpackage" and
// publishes the bundle beside it with one rename that never replaces: a
// bundle another process published first wins and is loaded. Neither on disk:
// DudevaRerV3Error missingModel(name). Platform errors pass unchanged.
std::shared_ptr<platform::ml::MLModel> open(const std::filesystem::path& directory, const std::string& name,
                                            platform::ml::MLComputeUnits computeUnits, bool lowPrecision);

}  // namespace tessaro::DudevaRerV3ModelFolder
