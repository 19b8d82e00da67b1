#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro {

// The LS-EEND model's self-description: every shape, front-end number and the
// speaker count of the family follow from it.
struct LSEENDMetadata {
    // The JSON text of the model's "config" entry. Keys match in snake case
    // (chunk_size) or as the field names (chunkSize). The model file is
    // untrusted: a missing or mistyped key and values no model can have
    // (see validate) fail with LSEENDError::initializationFailed naming the field.
    static LSEENDMetadata decode(std::string_view json);
    // The sixteen fields under their field names, in declaration order.
    std::string encode() const;

    // Throws LSEENDError::initializationFailed naming the first field that
    // cannot describe a model: sizes below 1 (maxSpeakers and contextSize
    // below 0), nHeads not dividing nUnits, a frame duration that is not
    // finite and positive, a size or product beyond 64 bits (beyond 32 bits
    // for the front end's numbers), or state tensors or front-end buffers of
    // more than 1 GiB.
    void validate() const;

    // The smallest power of two not below winLength; 0 for winLength below 1.
    std::int64_t nFFT() const;
    std::int64_t headDim() const { return nUnits / nHeads; }
    // Mel frames of one model input: a chunk with its left and right context.
    std::int64_t melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
    // Field name and shape of each recurrent state tensor, in LSEENDState's order.
    std::array<std::pair<std::string, std::vector<std::int64_t>>, 6> stateShapes() const;

    bool operator==(const LSEENDMetadata&) const = default;

    std::int64_t chunkSize = 0;
    float frameDurationSeconds = 0;
    std::int64_t maxSpeakers = 0;
    std::int64_t sampleRate = 0;
    std::int64_t maxNspks = 0;
    std::int64_t hopLength = 0;
    std::int64_t winLength = 0;
    std::int64_t nMels = 0;
    std::int64_t contextSize = 0;
    std::int64_t subsampling = 0;
    std::int64_t convDelay = 0;
    std::int64_t nUnits = 0;
    std::int64_t nHeads = 0;
    std::int64_t encNLayers = 0;
    std::int64_t decNLayers = 0;
    std::int64_t convKernelSize = 0;
};

}  // namespace tessaro
