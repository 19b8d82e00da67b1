#pragma once

#include "engine/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3FeatureChunk.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaro {

// Cuts the mel frames of a whole recording into model chunks, core after core.
class Nemotron3FeatureLoader {
public:
    // `featSeq` holds `featSeqLength` frames of which the first `featLength`
    // are the recording's; invalidState when the counts do not fit.
    Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, std::int64_t featLength,
                           std::int64_t featSeqLength);

    // The next chunk, or none once the recording is exhausted.
    std::optional<Nemotron3FeatureChunk> next();

private:
    std::int64_t lcMel_;
    std::int64_t rcMel_;
    std::int64_t coreMel_;
    std::int64_t capacityMel_;
    std::vector<float> featSeq_;
    std::int64_t featLength_;
    std::int64_t featSeqLength_;
    std::int64_t startFeat_ = 0;
};

}  // namespace tessaro
