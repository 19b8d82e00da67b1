#pragma once

#include "engine/Repo.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace tessaro {

// The chunk sizes the end-of-utterance model is published in. The 320 ms
// variant reads 630 ms of audio per chunk and advances by 320 ms.
enum class StreamingChunkSize { ms160, ms320, ms1280 };

const std::array<StreamingChunkSize, 3>& allStreamingChunkSizes();

std::int64_t chunkSamples(StreamingChunkSize size);
std::int64_t melFrames(StreamingChunkSize size);
std::int64_t durationMs(StreamingChunkSize size);
// Encoder frames of a chunk that are decoded.
std::int64_t validOutputLen(StreamingChunkSize size);
// How far the stream advances per chunk.
std::int64_t shiftSamples(StreamingChunkSize size);
std::int64_t preCacheSize(StreamingChunkSize size);
std::string modelSubdirectory(StreamingChunkSize size);
Repo repo(StreamingChunkSize size);
// Milliseconds one decoded encoder frame covers: 40, 80, 80.
std::int64_t tokenFrameMs(StreamingChunkSize size);

}  // namespace tessaro
