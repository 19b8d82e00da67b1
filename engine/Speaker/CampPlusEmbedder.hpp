#pragma once

#include "engine/Speaker/CampPlusModels.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace tessaro {

// Turns a recording of speech into a CAM++ speaker embedding of unit length, so
// that two recordings compare with a dot product. One embedding at a time.
class CampPlusEmbedder {
public:
    static constexpr int embeddingDim = 192;

    explicit CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}
    // Downloads the models when missing, then loads them.
    static std::unique_ptr<CampPlusEmbedder> load(const ProgressHandler& progressHandler = nullptr,
                                                  const HubTask& task = {});

    // Any audio file, converted to 16 kHz mono; conversion errors pass unchanged.
    std::vector<float> embed(const std::filesystem::path& audioURL);
    // 16 kHz mono samples, the whole recording in one model input.
    std::vector<float> embed(std::span<const float> audio);

    // The dot product over the shorter array; 0 when the first is empty.
    static float cosine(std::span<const float> a, std::span<const float> b);

private:
    CampPlusModels models_;
    std::mutex mutex_;
};

}  // namespace tessaro
