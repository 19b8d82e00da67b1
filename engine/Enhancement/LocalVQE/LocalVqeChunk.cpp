/*
 * Maps each enhancer chunk size to its text name and to the number of samples one model call
 * takes.
 */
#include "engine/Enhancement/LocalVQE/LocalVqeChunk.hpp"

namespace tessaro {
namespace {

// 256 samples are 16 ms at 16 kHz.
constexpr int samplesPerFrame = 256;

}  // namespace

std::string_view rawValue(LocalVqeChunk chunk) {
    switch (chunk) {
        case LocalVqeChunk::realtime16ms: return "16ms";
        case LocalVqeChunk::batch256ms: return "256ms";
    }
    // Reached only for a value outside the enumeration, which gets the realtime name.
    return "16ms";
}

std::optional<LocalVqeChunk> localVqeChunkFromRawValue(std::string_view text) {
    for (const auto chunk : allLocalVqeChunks) {
        if (rawValue(chunk) == text) return chunk;
    }
    return std::nullopt;
}

// The batch size takes 16 frames, 4096 samples a call.
int framesPerCall(LocalVqeChunk chunk) { return chunk == LocalVqeChunk::realtime16ms ? 1 : 16; }

int samplesPerCall(LocalVqeChunk chunk) { return framesPerCall(chunk) * samplesPerFrame; }

}  // namespace tessaro
