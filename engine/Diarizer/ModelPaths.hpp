#pragma once

#include <filesystem>

namespace tessaro {

// Where the chunked diarizer's two model files are.
struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;
};

}  // namespace tessaro
