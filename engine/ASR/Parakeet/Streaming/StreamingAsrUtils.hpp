#pragma once

#include "platform/audio/PcmBuffer.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tessaro {

class AudioConverter;
class Tokenizer;

// Steps every chunked streaming recogniser needs.
namespace StreamingAsrUtils {

// Appends the buffer's samples in the converter's target format; a failed
// conversion throws and leaves `to` as it was.
void appendAudio(const platform::audio::PcmBuffer& buffer, const AudioConverter& converter, std::vector<float>& to);

void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks);

// Hands the buffer to `processChunk` as one chunk of exactly `chunkSamples`
// (zero-padded; samples past it are dropped) and empties it. False, without a
// call, for an empty buffer. A failing step leaves the padded buffer.
bool processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                           const std::function<void(std::span<const float>)>& processChunk);

std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer);

}  // namespace StreamingAsrUtils

}  // namespace tessaro
