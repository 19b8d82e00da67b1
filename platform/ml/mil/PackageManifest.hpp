#pragma once

#include <filesystem>
#include <string_view>

namespace platform::ml::mil {

// The root model item a package's Manifest.json names, as a path relative to
// the package's "Data" folder. Throws ProgramError when the text is not a
// manifest, names no root model, or names a path that could leave the folder.
std::filesystem::path readPackageManifest(std::string_view text);

}  // namespace platform::ml::mil
