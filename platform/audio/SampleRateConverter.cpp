/*
 * Converts planar float audio between formats in a pull loop. convert asks the input block for a
 * buffer only when nothing is pending. takeInput maps or down-mixes that buffer's channels into
 * pending_. process then moves pending frames into the output, by plain copy when the rates match
 * or through libsoxr otherwise. Channels are mapped before resampling, so libsoxr only ever sees
 * the output channel count. Once the input reports its end, convert flushes the resampler until it
 * yields nothing and sets finished_, and every later call reports end of stream.
 */
#include "platform/audio/SampleRateConverter.hpp"

#include <soxr.h>

#include <algorithm>
#include <cstring>

namespace platform::audio {
namespace {

constexpr std::size_t maximumInputPerCall = 16384;

// These are exactly the pairs takeInput can map: the same count, a fan-out of mono, or a down-mix
// to mono.
bool supportsChannels(std::uint32_t in, std::uint32_t out) { return in == out || out == 1 || in == 1; }

}  // namespace

SampleRateConverter::SampleRateConverter(const AudioFormat& input, const AudioFormat& output)
    : input_(input), output_(output), pending_(output.channelCount) {}

SampleRateConverter::~SampleRateConverter() {
    if (resampler_) soxr_delete(resampler_);
}

std::unique_ptr<SampleRateConverter> SampleRateConverter::create(const AudioFormat& input, const AudioFormat& output,
                                                                 Quality quality) {
    if (!input.isValid() || !output.isValid() || !supportsChannels(input.channelCount, output.channelCount)) {
        return nullptr;
    }
    std::unique_ptr<SampleRateConverter> converter(new SampleRateConverter(input, output));
    // Equal rates need no resampler, so resampler_ stays null and process copies frames straight
    // through.
    if (input.sampleRate == output.sampleRate) return converter;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t q = soxr_quality_spec(quality == Quality::highest ? SOXR_VHQ : SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    // The channel count is the output's because takeInput has already mapped channels.
    // SOXR_FLOAT32_S means split (planar) buffers, matching pending_ and PcmBuffer::samples.
    converter->resampler_ = soxr_create(input.sampleRate, output.sampleRate, output.channelCount, &error, &io, &q, nullptr);
    // On failure the unique_ptr frees the converter, and the destructor skips soxr_delete while
    // resampler_ is null.
    if (error || !converter->resampler_) return nullptr;
    return converter;
}

void SampleRateConverter::takeInput(const PcmBuffer& buffer) {
    const std::size_t frames = buffer.frameLength();
    const std::uint32_t inChannels = input_.channelCount;
    // pending_ points into the caller's buffer here, so it is read in place rather than copied.
    // With mono input, every output channel points at channel 0.
    if (inChannels == output_.channelCount || inChannels == 1) {
        for (std::uint32_t c = 0; c < output_.channelCount; ++c) pending_[c] = buffer.samples(inChannels == 1 ? 0 : c);
    } else {
        // Down-mix to mono: the average of every channel, summed from 0 in
        // channel order; block by block so each block stays in cache.
        const float scale = 1.0f / static_cast<float>(inChannels);
        mixed_.resize(frames);
        constexpr std::size_t block = 4096;
        for (std::size_t start = 0; start < frames; start += block) {
            const std::size_t n = std::min(block, frames - start);
            float* out = mixed_.data() + start;
            const float* first = buffer.samples(0) + start;
            // Adding to 0.0f gives the same result as a plain sum starting at zero; under IEEE
            // rules 0 + (-0) is +0.
            for (std::size_t i = 0; i < n; ++i) out[i] = 0.0f + first[i];
            for (std::uint32_t k = 1; k < inChannels; ++k) {
                const float* in = buffer.samples(k) + start;
                for (std::size_t i = 0; i < n; ++i) out[i] += in[i];
            }
            for (std::size_t i = 0; i < n; ++i) out[i] *= scale;
        }
        pending_[0] = mixed_.data();
    }
    // The offset restarts for each new buffer, and process advances it as frames are used.
    pendingFrames_ = frames;
    pendingOffset_ = 0;
}

// Moves pending input (or, when flushing, the resampler's tail) into `output`
// from frame `at`; returns the frames written.
std::size_t SampleRateConverter::process(PcmBuffer& output, std::size_t at, bool flush) {
    // at never exceeds the capacity, because convert stops once written reaches it.
    const std::size_t room = output.frameCapacity() - at;
    const std::uint32_t channels = output_.channelCount;
    if (!resampler_) {
        // Example: with room 1024 and 1500 pending frames, 1024 are copied now and 476 stay
        // pending for the next call.
        const std::size_t n = std::min(room, pendingFrames_);
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::memcpy(output.samples(c) + at, pending_[c] + pendingOffset_, n * sizeof(float));
        }
        pendingOffset_ += n;
        pendingFrames_ -= n;
        return n;
    }
    // In split mode libsoxr takes one pointer per channel; these start at the first unused input
    // frame and the first free output frame.
    std::vector<const void*> in(channels);
    std::vector<void*> out(channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
        in[c] = pending_[c] + pendingOffset_;
        out[c] = output.samples(c) + at;
    }
    std::size_t used = 0;
    std::size_t made = 0;
    // Bounded input per call keeps libsoxr from copying a whole long recording into its queue.
    const std::size_t offered = std::min(pendingFrames_, maximumInputPerCall);
    // A null input with length 0 tells libsoxr the input has ended, so it drains its buffered tail
    // into the output.
    const soxr_error_t error = soxr_process(resampler_, flush ? nullptr : in.data(), flush ? 0 : offered,
                                            flush ? nullptr : &used, out.data(), room, &made);
    if (error) {
        lastError_ = error;
        return 0;
    }
    // libsoxr may take fewer frames than offered; the rest stay pending for the next pass.
    pendingOffset_ += used;
    pendingFrames_ -= used;
    // A flush that produces nothing means the tail is fully drained.
    if (flush && made == 0) finished_ = true;
    return made;
}

SampleRateConverter::OutputStatus SampleRateConverter::convert(PcmBuffer& output, const InputBlock& input) {
    // Checked before any state changes, so a mismatched buffer leaves the converter as it was.
    if (output.format() != output_) {
        lastError_ = "output buffer format differs from the converter's";
        return OutputStatus::error;
    }
    lastError_.clear();
    std::size_t written = 0;
    const std::size_t capacity = output.frameCapacity();
    while (written < capacity && !finished_) {
        if (pendingFrames_ == 0 && !inputEnded_) {
            const PcmBuffer* buffer = nullptr;
            const InputStatus status = input(buffer);
            // haveData with a null or empty buffer falls through to the noDataNow branch.
            if (status == InputStatus::haveData && buffer && buffer->frameLength() > 0) {
                if (buffer->format() != input_) {
                    lastError_ = "input buffer format differs from the converter's";
                    return OutputStatus::error;
                }
                takeInput(*buffer);
            } else if (status == InputStatus::endOfStream) {
                // pendingFrames_ is still 0, so the next pass either flushes or finishes.
                inputEnded_ = true;
            } else {
                // Frames already written are kept; the next call resumes from the pending state.
                output.setFrameLength(static_cast<std::uint32_t>(written));
                return OutputStatus::inputRanDry;
            }
            // Loops back so the new input, or the end flag, goes through the checks again.
            continue;
        }
        // Without a resampler there is no tail to drain, so ended input with nothing pending is
        // the end of output.
        if (pendingFrames_ == 0 && !resampler_) {
            finished_ = true;
            break;
        }
        // pendingFrames_ can be 0 here only after inputEnded_ is set, because the branch above
        // always continues or returns otherwise. So flushing starts only once the input has ended.
        written += process(output, written, pendingFrames_ == 0);
        // process records a libsoxr error in lastError_, which was cleared when this call started.
        if (!lastError_.empty()) return OutputStatus::error;
    }
    output.setFrameLength(static_cast<std::uint32_t>(written));
    // A full buffer reports data even if the stream just ended; the next call reports the end.
    return finished_ && (written < capacity || written == 0) ? OutputStatus::endOfStream : OutputStatus::haveData;
}

}  // namespace platform::audio
