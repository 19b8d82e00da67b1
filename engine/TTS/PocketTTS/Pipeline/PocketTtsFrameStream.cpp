/*
 * Keeps the producer alive beside a channel receiver and hands out frames by forwarding each read
 * to that receiver.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"

namespace tessaro {

PocketTtsFrameStream::PocketTtsFrameStream(std::shared_ptr<void> producer, Frames frames)
    : producer_(std::move(producer)), frames_(std::move(frames)) {}

std::optional<PocketTtsSynthesizer::AudioFrame> PocketTtsFrameStream::next() { return frames_.next(); }

}  // namespace tessaro
