#pragma once

#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/TTS/Zudoror/InflectVariant.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>

// Makes sure a Zudoror variant's compiled models are in the local cache.
namespace tessaro::InflectResourceDownloader {

// The variant folder under `directory` (default: the synthesis cache +
// "Models"), fetched from the hub unless every model is already there.
// Blocking. Any hub failure, cancellation included, throws downloadFailed;
// the file system's error for the default root passes unchanged.
std::filesystem::path ensureModels(InflectVariant variant, const std::optional<std::filesystem::path>& directory,
                                   const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

}  // namespace tessaro::InflectResourceDownloader
