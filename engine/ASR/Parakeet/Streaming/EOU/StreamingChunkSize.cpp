/*
 * Maps each streaming chunk size to a fixed record of sample counts, frame counts, model folder
 * and repository, and exposes each field through its own accessor. Every lookup goes through one
 * function whose records are built once, on first use. The time covered by one decoded token frame
 * is computed from two of those fields rather than stored.
 */
#include "engine/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"

#include <cmath>

namespace tessaro {

namespace {

struct Geometry {
    std::int64_t chunkSamples;
    std::int64_t melFrames;
    std::int64_t durationMs;
    std::int64_t validOutputLen;
    std::int64_t shiftSamples;
    std::int64_t preCacheSize;
    const char* subdirectory;
    Repo repo;
};

// A value outside the three enumerators falls past the switch and gets the 160 ms record.
const Geometry& geometry(StreamingChunkSize size) {
    static const Geometry ms160{2560, 17, 160, 2, 1280, 16, "160ms", Repo::parakeetEou160};
    // This chunk reads 10080 samples (630 ms at 16 kHz) but advances only 5120, so consecutive
    // chunks overlap.
    static const Geometry ms320{10080, 64, 630, 4, 5120, 9, "320ms", Repo::parakeetEou320};
    static const Geometry ms1280{20480, 129, 1280, 16, 20480, 16, "1280ms", Repo::parakeetEou1280};
    switch (size) {
        case StreamingChunkSize::ms160: return ms160;
        case StreamingChunkSize::ms320: return ms320;
        case StreamingChunkSize::ms1280: return ms1280;
    }
    return ms160;
}

}  // namespace

const std::array<StreamingChunkSize, 3>& allStreamingChunkSizes() {
    // The order matches the enum declaration, from smallest to largest chunk.
    static constexpr std::array<StreamingChunkSize, 3> sizes{StreamingChunkSize::ms160, StreamingChunkSize::ms320,
                                                             StreamingChunkSize::ms1280};
    return sizes;
}

std::int64_t chunkSamples(StreamingChunkSize size) { return geometry(size).chunkSamples; }
std::int64_t melFrames(StreamingChunkSize size) { return geometry(size).melFrames; }
std::int64_t durationMs(StreamingChunkSize size) { return geometry(size).durationMs; }
std::int64_t validOutputLen(StreamingChunkSize size) { return geometry(size).validOutputLen; }
std::int64_t shiftSamples(StreamingChunkSize size) { return geometry(size).shiftSamples; }
std::int64_t preCacheSize(StreamingChunkSize size) { return geometry(size).preCacheSize; }
std::string modelSubdirectory(StreamingChunkSize size) { return geometry(size).subdirectory; }
Repo repo(StreamingChunkSize size) { return geometry(size).repo; }

// Worked values: 160 ms gives 1280000 / 32000 = 40; 320 ms gives 5120000 / 64000 = 80; 1280 ms
// gives 20480000 / 256000 = 80.
std::int64_t tokenFrameMs(StreamingChunkSize size) {
    // Computed in single precision, rounded half away from zero.
    const float ms = static_cast<float>(shiftSamples(size) * 1000) / static_cast<float>(validOutputLen(size) * 16000);
    return std::lround(ms);
}

}  // namespace tessaro
