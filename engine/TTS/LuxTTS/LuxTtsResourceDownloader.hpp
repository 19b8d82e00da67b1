#pragma once

#include "engine/Shared/Download/ModelHub.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tessaro {

// Brings the "Norvale/luxtts-coreml" files of one variant into the cache.
// Stateless; blocks its thread.
class LuxTtsResourceDownloader {
public:
    // The repository folder (root + "luxtts"), the root being `directory` or
    // the synthesis cache + "Models". Without a hub request when every required
    // name is present. Throws LuxTtsError downloadFailed for a variant that is
    // not a plain folder name and for any failure of the hub download.
    static std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                              const std::string& variant,
                                              const ProgressHandler& progressHandler = {}, const HubTask& task = {});
};

}  // namespace tessaro
