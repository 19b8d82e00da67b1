#pragma once

#include "engine/ASR/Paraformer/ParaformerModels.hpp"
#include "engine/ASR/Paraformer/TimestampedSegment.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tessaro {

// Mandarin recognition with the Paraformer: integrate-and-fire over the encoder
// output sets the token count, and the decoder scores every token in one pass.
// One call covers at most 512 encoder frames; later audio is ignored with a
// warning. Transcriptions run one at a time.
class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}
    // The model set as ParaformerModels::downloadAndLoad obtains it.
    static std::unique_ptr<ParaformerManager> load(ParaformerPrecision precision,
                                                   const ProgressHandler& progressHandler = nullptr,
                                                   const HubTask& task = {});

    std::string transcribe(const std::filesystem::path& audioURL);
    // 16 kHz mono samples in -1...1.
    std::string transcribe(std::span<const float> audio);
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioURL);
    std::vector<TimestampedSegment> transcribeWithTimestamps(std::span<const float> audio);

private:
    // The decoder's token ids and the firing weights of the frames used.
    struct Decoding {
        std::vector<std::int64_t> ids;
        std::vector<float> alphas;
    };

    Decoding decode(std::span<const float> audio) const;

    ParaformerModels models_;
    std::mutex mutex_;
};

}  // namespace tessaro
