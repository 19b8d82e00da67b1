#pragma once

#include <filesystem>

namespace platform::ml::mil {

// Whether `folder` is laid out as a model package (it has a "Data" folder);
// scripted test packages are not.
bool isModelPackage(const std::filesystem::path& folder);

// Compiles a model package into the existing, empty folder `bundle`: the
// program printed as model.mil, every weight file it references copied
// unchanged, and coremldata.bin around the package's description as it stands.
// A malformed package is invalidBundle naming the file; a package holding
// another kind of model is unsupportedModel. Both are MLError.
void compilePackage(const std::filesystem::path& package, const std::filesystem::path& bundle);

}  // namespace platform::ml::mil
