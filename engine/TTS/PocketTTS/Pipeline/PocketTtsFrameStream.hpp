#pragma once

#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "platform/runtime/Channel.hpp"

#include <memory>
#include <optional>

namespace tessaro {

// The consumer end of a whole text's frames, with the producer generating them
// on a thread of its own. Frames wait, without bound, until they are read.
// Releasing the stream stops generation before its next step and waits for it.
class PocketTtsFrameStream {
public:
    using Frames = platform::runtime::Channel<PocketTtsSynthesizer::AudioFrame>::Receiver;

    // `producer` is kept until the frames have been released.
    PocketTtsFrameStream(std::shared_ptr<void> producer, Frames frames);
    PocketTtsFrameStream(PocketTtsFrameStream&&) noexcept = default;
    PocketTtsFrameStream& operator=(PocketTtsFrameStream&&) = delete;

    // The next frame; none at the end. A stream that failed throws its error
    // once the frames before it have been read.
    std::optional<PocketTtsSynthesizer::AudioFrame> next();

private:
    // Declared first so that it is released last: the closing frames stop it.
    std::shared_ptr<void> producer_;
    Frames frames_;
};

}  // namespace tessaro
