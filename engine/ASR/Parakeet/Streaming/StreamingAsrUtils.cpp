/*
 * Shared buffer steps for the chunked recognisers: converting and appending audio, resetting the
 * three shared pieces of state, and flushing a final padded chunk.
 */
#include "engine/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"

#include "engine/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "engine/Shared/AudioConverter.hpp"

namespace tessaro::StreamingAsrUtils {

void appendAudio(const platform::audio::PcmBuffer& buffer, const AudioConverter& converter, std::vector<float>& to) {
    // Converting fully before inserting keeps `to` unchanged when the conversion throws.
    const std::vector<float> samples = converter.resampleBuffer(buffer);
    to.insert(to.end(), samples.begin(), samples.end());
}

void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks) {
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

bool processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                           const std::function<void(std::span<const float>)>& processChunk) {
    if (audioBuffer.empty()) return false;
    const auto chunk = static_cast<std::size_t>(chunkSamples);
    // With chunkSamples 4 and three buffered samples, one zero is appended. A longer buffer passes
    // only its first four samples.
    if (audioBuffer.size() < chunk) audioBuffer.resize(chunk, 0.0f);
    processChunk(std::span<const float>(audioBuffer.data(), chunk));
    // Cleared only after processChunk returns.
    audioBuffer.clear();
    return true;
}

std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer) {
    return tokenizer.decode(ids);
}

}  // namespace tessaro::StreamingAsrUtils
