#pragma once

#include <filesystem>

namespace tessaro::TtsCacheDirectory {

// The synthesisers' cache root, the user's cache folder + "/tessaro", created with
// its missing parents (mode 0700) when absent; an existing folder is left as it is.
// Throws std::system_error when it cannot be created, when something other than a
// folder stands there ("Not a directory") or when the user has no home folder.
std::filesystem::path ensure();

// The engines' shared models root, ensure() + "Models", created the same way.
std::filesystem::path models();

}  // namespace tessaro::TtsCacheDirectory
