#pragma once

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PcmBuffer.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct soxr;

namespace platform::audio {

// A pull-model sample-rate and channel-count converter on libsoxr. Each
// convert call fills the output buffer, asking the input block for more
// source audio whenever it has used up what it was given.
// Channels: equal counts are kept, any count goes to mono by averaging, and
// mono is copied to every output channel; other pairs have no converter.
class SampleRateConverter {
public:
    enum class Quality { standard, highest };
    enum class InputStatus { haveData, noDataNow, endOfStream };
    enum class OutputStatus { haveData, inputRanDry, endOfStream, error };

    // On haveData the block sets `buffer` to audio in the input format that
    // stays valid until the converter asks again.
    using InputBlock = std::function<InputStatus(const PcmBuffer*& buffer)>;

    // nullptr when either format is invalid or the channel pair is unsupported.
    static std::unique_ptr<SampleRateConverter> create(const AudioFormat& input, const AudioFormat& output,
                                                       Quality quality);
    ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    const AudioFormat& inputFormat() const { return input_; }
    const AudioFormat& outputFormat() const { return output_; }

    // Writes from frame 0 of `output` (in the output format) and sets its frame length.
    OutputStatus convert(PcmBuffer& output, const InputBlock& input);
    // The resampler's message after OutputStatus::error.
    const std::string& lastError() const { return lastError_; }

private:
    SampleRateConverter(const AudioFormat& input, const AudioFormat& output);
    void takeInput(const PcmBuffer& buffer);
    std::size_t process(PcmBuffer& output, std::size_t at, bool flush);

    AudioFormat input_;
    AudioFormat output_;
    soxr* resampler_ = nullptr;  // null when the rates are equal
    // Per output channel: the input buffer's own samples, or the down-mix in mixed_.
    std::vector<const float*> pending_;
    std::vector<float> mixed_;
    std::size_t pendingFrames_ = 0;
    std::size_t pendingOffset_ = 0;
    bool inputEnded_ = false;
    bool finished_ = false;
    std::string lastError_;
};

}  // namespace platform::audio
