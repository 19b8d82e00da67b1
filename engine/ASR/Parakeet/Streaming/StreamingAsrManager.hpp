#pragma once

#include "platform/audio/PcmBuffer.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessaro {

// Receives the whole transcript so far, from inside the processing call.
using TranscriptCallback = std::function<void(const std::string&)>;

// What every streaming recogniser offers, whatever model family runs inside.
// Operations block and run one at a time per instance; a callback that calls
// back into its recogniser gets std::logic_error.
class StreamingAsrManager {
public:
    virtual ~StreamingAsrManager() = default;

    virtual std::string displayName() const = 0;
    // Fetches missing model files into the default cache and loads them.
    virtual void loadModels() = 0;
    // Converts to 16 kHz mono float and buffers; a failed conversion buffers nothing.
    virtual void appendAudio(const platform::audio::PcmBuffer& buffer) = 0;
    // Decodes every whole chunk buffered; the tail waits for more audio.
    virtual void processBufferedAudio() = 0;
    // Decodes what is still buffered and returns the transcript.
    virtual std::string finish() = 0;
    // Forgets audio, tokens and streaming state; models and callbacks stay.
    virtual void reset() = 0;
    // Resets and releases the models; processing then fails until loaded again.
    virtual void cleanup() = 0;
    virtual void setPartialTranscriptCallback(TranscriptCallback callback) = 0;
    virtual std::string getPartialTranscript() = 0;
};

class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    // Start of each token since the last reset or finish, in emission order.
    virtual std::vector<std::int64_t> getTokenTimestampsMs() = 0;
};

class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    // Vocabulary piece of each token since the last reset or finish, marks left in.
    virtual std::vector<std::string> getRawTokenStrings() = 0;
};

class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;
    // Stream time of each confirmed end of utterance since the last reset or finish.
    virtual std::vector<std::int64_t> getEouTimestampsMs() = 0;
};

}  // namespace tessaro
