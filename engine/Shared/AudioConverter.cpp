/*
 * Converts PCM buffers, raw float spans, platform sample buffers and audio files into one channel
 * of float samples at the converter's target rate. Buffers of one or two channels go through the
 * platform SampleRateConverter at its highest quality. Buffers with more channels are averaged
 * into mono and linearly interpolated by linearResample. resampleBuffer, resample and
 * resampleSampleBuffer reach convertBuffer when conversion is needed; it offers the source once
 * and then drains the converter in fixed-size chunks. resampleAudioFile instead streams the file
 * block by block into a single converter. Failures raise AudioConverterError, whose message is
 * built once from its case, platform text and status, or std::invalid_argument for counts beyond
 * 32 bits.
 */
#include "engine/Shared/AudioConverter.hpp"

#include "engine/Shared/ASRConstants.hpp"

#include "platform/audio/SampleRateConverter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tessaro {

using platform::audio::AudioFile;
using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;
using platform::audio::SampleBuffer;
using platform::audio::SampleRateConverter;

namespace {

// The rate the constructor falls back to when it is given no format, taken from ASRConstants as a
// double to match the double rates it is compared with.
constexpr double standardSampleRate = static_cast<double>(ASRConstants::sampleRate);
// Size of each extra output buffer convertBuffer creates after the first one, until the converter
// reports end of stream.
constexpr std::uint32_t drainFrames = 4096;
// Lower bound on the frames read per file block: a 44100 Hz file reads 44100 frames per block,
// while a 2000 Hz file is raised to 4096.
constexpr std::int64_t minimumFileBlock = 4096;
// Output is collected through a buffer of this many frames (256 KiB).
constexpr std::uint32_t outputChunkFrames = 65536;

// Only conversionFailed uses the platform text, with a default when it is absent, and only
// sampleBufferCopyFailed uses the status.
std::string describe(AudioConverterError::Case c, const std::optional<std::string>& platformError,
                     std::int32_t status) {
    using Case = AudioConverterError::Case;
    switch (c) {
        case Case::conversionFailed: return "Audio conversion failed: " + platformError.value_or("Unknown error");
        case Case::sampleBufferCopyFailed:
            return "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")";
        case Case::failedToCreateConverter: return "Failed to create audio converter";
        case Case::failedToCreateBuffer: return "Failed to create conversion buffer";
        case Case::sampleBufferFormatMissing: return "Sample buffer is missing a valid audio format description.";
        case Case::failedToCreateSourceFormat:
            return "Failed to create a source audio format description for CMSampleBuffer.";
    }
    // Reached only for a Case value outside the enumerators, which gives an empty message.
    return {};
}

// Narrows a count to the 32-bit frame count the buffers are created with: 4294967295 passes, while
// 4294967296 throws instead of wrapping to 0.
std::uint32_t checkedFrameCount(std::size_t count) {
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("Audio of " + std::to_string(count) +
                                    " samples exceeds the 4294967295-sample limit of one conversion");
    }
    return static_cast<std::uint32_t>(count);
}

// Copies only channel 0, whatever the channel count; a buffer with no float data or zero frames
// leaves out unchanged.
void appendChannel0(const PcmBuffer& buffer, std::vector<float>& out) {
    const float* data = buffer.floatChannelData(0);
    if (data && buffer.frameLength() > 0) out.insert(out.end(), data, data + buffer.frameLength());
}

// The whole source buffer is offered once; every later request is told the stream has ended.
SampleRateConverter::InputBlock inputOnce(const PcmBuffer& source, bool& delivered) {
    // The block holds references to source and delivered, so both must outlive every convert call
    // that uses it, as the locals in convertBuffer do.
    return [&source, &delivered](const PcmBuffer*& buffer) {
        if (delivered) return SampleRateConverter::InputStatus::endOfStream;
        delivered = true;
        buffer = &source;
        return SampleRateConverter::InputStatus::haveData;
    };
}

}  // namespace

// Without a format, std::to_chars writes the shortest round-trip text, so 16000.0 prints as 16000
// and gets the suffix, 0.5 stays as is, and 1e+20 keeps its exponent form; non-finite values such
// as inf get no suffix.
std::string logNumber(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    if (std::isfinite(value) && out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// description_ is built from the member platformError_ rather than the parameter, which has
// already been moved from; this works because platformError_ is declared, and so initialised,
// before description_.
AudioConverterError::AudioConverterError(Case c, std::optional<std::string> platformError, std::int32_t status)
    : case_(c), platformError_(std::move(platformError)), status_(status),
      description_(describe(c, platformError_, status)) {}

AudioConverterError AudioConverterError::conversionFailed(std::optional<std::string> platformError) {
    return AudioConverterError(Case::conversionFailed, std::move(platformError));
}

AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
    return AudioConverterError(Case::sampleBufferCopyFailed, std::nullopt, status);
}

// Validity is checked after the fallback, so both an invalid caller format and a bad rate passed
// through the double constructor throw here.
AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"), targetFormat_(targetFormat.value_or(AudioFormat::standard(standardSampleRate))),
      debug_(debug) {
    if (!targetFormat_.isValid()) {
        throw std::invalid_argument("Audio converter target needs a positive finite sample rate and a channel");
    }
}

AudioConverter::AudioConverter(double sampleRate, bool debug) : AudioConverter(AudioFormat::standard(sampleRate), debug) {}

// Exact equality: a buffer that differs from the target in any compared property takes the
// conversion path.
bool AudioConverter::isTargetFormat(const AudioFormat& format) const { return format == targetFormat_; }

std::vector<float> AudioConverter::resampleBuffer(const PcmBuffer& buffer) const {
    // Already in the target format: channel 0 is copied out without creating a converter.
    if (isTargetFormat(buffer.format())) return extractFloatArray(buffer);
    return convertBuffer(buffer, targetFormat_);
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    // An empty span returns before the rate is looked at, so an invalid rate with no samples does
    // not throw.
    if (samples.empty()) return {};
    // A rate no format can hold (0, negative, not a number) differs from the
    // target's and fails creating the source format.
    if (sampleRate != targetFormat_.sampleRate) {
        return resampleWithAVAudio(samples, sampleRate, targetFormat_.sampleRate);
    }
    // Equal rates return an unchanged copy and involve no converter.
    return {samples.begin(), samples.end()};
}

std::vector<float> AudioConverter::resampleSampleBuffer(const SampleBuffer& sampleBuffer) const {
    // The sample buffer is first copied into a PcmBuffer in its own format; that temporary lives
    // until convertBuffer has returned.
    return convertBuffer(*extractAVAudioPCMBuffer(sampleBuffer), targetFormat_);
}

// The checks run in this order: missing format, invalid format, negative count, count above 32
// bits, then allocation.
std::unique_ptr<PcmBuffer> AudioConverter::extractAVAudioPCMBuffer(const SampleBuffer& sampleBuffer) const {
    if (!sampleBuffer.format) throw AudioConverterError::sampleBufferFormatMissing();
    if (!sampleBuffer.format->isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    if (sampleBuffer.sampleCount < 0) throw std::invalid_argument("Sample buffer has a negative sample count");
    const std::uint32_t frames = checkedFrameCount(static_cast<std::size_t>(sampleBuffer.sampleCount));
    auto buffer = PcmBuffer::create(*sampleBuffer.format, frames);
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    // The frame length is set before copying so the buffer reports every frame; a count of zero
    // skips the copy and returns an empty buffer.
    buffer->setFrameLength(frames);
    if (frames > 0) {
        const int status = sampleBuffer.copyPcmData(*buffer, frames);
        // Any nonzero status is kept in the error and shown in its message.
        if (status != 0) throw AudioConverterError::sampleBufferCopyFailed(status);
    }
    return buffer;
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& path) const {
    const auto file = AudioFile::open(path);
    return resampleAudioFile(*file);
}

std::vector<float> AudioConverter::resampleAudioFile(AudioFile& file) const {
    const AudioFormat format = file.processingFormat();
    const double fileRate = format.sampleRate;
    const std::int64_t length = file.length();
    // Blocks hold about one second of audio (the file rate in frames), never fewer than 4096; a
    // block must fit the 32-bit request made in readBlock.
    const std::int64_t blockFrames = std::max<std::int64_t>(minimumFileBlock, static_cast<std::int64_t>(fileRate));
    if (blockFrames > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
        throw std::invalid_argument("Audio file sample rate is too high to read in blocks");
    }
    // An empty file returns nothing, but only after the block-size check, so an impossible rate
    // still throws.
    if (length <= 0) return {};
    const double targetRate = targetFormat_.sampleRate;
    const bool resampling = fileRate != targetRate;
    // The limits of converting the whole recording in one buffer still apply.
    if (resampling) checkedFrameCount(static_cast<std::size_t>(length));
    // Sizes the reservation: 441000 frames at 44100 Hz into 16000 Hz gives ceil(160000.0) = 160000
    // samples; without resampling it is the file length.
    const double expected = resampling ? std::ceil((targetRate / fileRate) * static_cast<double>(length))
                                       : static_cast<double>(length);
    // Outputs above the 32-bit limit are refused the same way convertBuffer refuses them.
    if (expected > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        throw AudioConverterError::failedToCreateBuffer();
    }

    // One converter down-mixes each block and feeds a single resampling
    // stream, so no copy of the recording at the file's rate is ever made.
    const auto converter =
        SampleRateConverter::create(format, AudioFormat::standard(targetRate), SampleRateConverter::Quality::highest);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    // The block is never larger than the file: a 1000-frame file gets a 1000-frame block.
    auto block = PcmBuffer::create(format, static_cast<std::uint32_t>(std::min(length, blockFrames)));
    // One output buffer is reused by every convert call, so its frames are appended before the
    // next call overwrites them.
    auto output = PcmBuffer::create(AudioFormat::standard(targetRate), outputChunkFrames);
    if (!block || !output) throw AudioConverterError::failedToCreateBuffer();
    std::int64_t framesRead = 0;
    // A read error fails the whole conversion: returning the blocks read so
    // far would pass a truncated recording off as complete.
    const auto readBlock = [&](const PcmBuffer*& buffer) {
        // framePosition advances with each read, so the stream ends once length frames have been
        // consumed.
        if (file.framePosition() >= length) return SampleRateConverter::InputStatus::endOfStream;
        const auto frames = static_cast<std::uint32_t>(std::min(length - file.framePosition(), blockFrames));
        file.read(*block, frames);
        // A read that yields no frames also ends the stream, so a file holding fewer frames than
        // length finishes instead of looping.
        if (block->frameLength() == 0) return SampleRateConverter::InputStatus::endOfStream;
        // Counts the frames actually delivered; it is used only for the debug ratio.
        framesRead += block->frameLength();
        buffer = block.get();
        return SampleRateConverter::InputStatus::haveData;
    };

    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(expected));
    for (;;) {
        // A call may pull several blocks through readBlock; whatever output holds is appended
        // after every call, including the final one that reports end of stream.
        const auto status = converter->convert(*output, readBlock);
        if (status == SampleRateConverter::OutputStatus::error) {
            throw AudioConverterError::conversionFailed(converter->lastError());
        }
        appendChannel0(*output, out);
        if (status == SampleRateConverter::OutputStatus::endOfStream) break;
    }
    // framesRead > 0 keeps logConversion from dividing by zero, and a file already at the target
    // rate is not logged.
    if (debug_ && resampling && framesRead > 0) logConversion(framesRead, out.size());
    return out;
}

std::vector<float> AudioConverter::resampleWithAVAudio(std::span<const float> samples, double sourceRate,
                                                       double destinationRate) const {
    // The samples are treated as mono at sourceRate; an invalid rate fails before any buffer is
    // created.
    const AudioFormat sourceFormat = AudioFormat::standard(sourceRate);
    if (!sourceFormat.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    const std::uint32_t count = checkedFrameCount(samples.size());
    auto buffer = PcmBuffer::create(sourceFormat, count);
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    buffer->setFrameLength(count);
    // The buffer was sized by count, so exactly samples.size() floats are written into channel 0.
    std::copy(samples.begin(), samples.end(), buffer->samples(0));
    const AudioFormat destinationFormat = AudioFormat::standard(destinationRate);
    if (!destinationFormat.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    return convertBuffer(*buffer, destinationFormat);
}

std::vector<float> AudioConverter::convertBuffer(const PcmBuffer& buffer, const AudioFormat& format) const {
    // More than two source channels bypass the platform converter and are mixed and interpolated
    // instead.
    if (buffer.format().channelCount > 2) return linearResample(buffer, format);
    const auto converter =
        SampleRateConverter::create(buffer.format(), format, SampleRateConverter::Quality::highest);
    if (!converter) throw AudioConverterError::failedToCreateConverter();

    // The first output buffer gets the exact scaled length rounded up: 48000 frames from 48000 Hz
    // to 16000 Hz give 16000.
    const double capacity =
        std::ceil((format.sampleRate / buffer.format().sampleRate) * static_cast<double>(buffer.frameLength()));
    if (capacity > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        throw AudioConverterError::failedToCreateBuffer();
    }
    // The converter calls the input block synchronously on this thread, so
    // the once-flag needs no lock.
    bool delivered = false;
    const auto input = inputOnce(buffer, delivered);

    auto output = PcmBuffer::create(format, static_cast<std::uint32_t>(capacity));
    if (!output) throw AudioConverterError::failedToCreateBuffer();
    // This call consumes the single input buffer; only an error status matters here, since any
    // remaining output is collected by the drain loop.
    if (converter->convert(*output, input) == SampleRateConverter::OutputStatus::error) {
        throw AudioConverterError::conversionFailed(converter->lastError());
    }
    // The first buffer already has the expected size: it becomes the result.
    std::vector<float> out = output->takeChannel0();
    for (;;) {
        // A fresh drain buffer of 4096 frames in the destination format is created for each call.
        auto drain = PcmBuffer::create(format, drainFrames);
        if (!drain) throw AudioConverterError::failedToCreateBuffer();
        const auto status = converter->convert(*drain, input);
        if (status == SampleRateConverter::OutputStatus::error) {
            throw AudioConverterError::conversionFailed(converter->lastError());
        }
        appendChannel0(*drain, out);
        if (status == SampleRateConverter::OutputStatus::endOfStream) break;
    }
    if (debug_) logConversion(buffer.frameLength(), out.size());
    return out;
}

void AudioConverter::logConversion(std::int64_t inputFrames, std::size_t outputSamples) const {
    // Output samples per input frame: 160000 samples from 441000 frames give about 0.3628.
    const double ratio = static_cast<double>(outputSamples) / static_cast<double>(inputFrames);
    logger_.debug("Audio conversion: " + std::to_string(inputFrames) + " samples → " + std::to_string(outputSamples) +
                  " samples, ratio: " + logNumber(ratio));
}

std::vector<float> AudioConverter::linearResample(const PcmBuffer& buffer, const AudioFormat& format) const {
    // Mixing reads each channel's float array directly, so a buffer without float channel data is
    // refused.
    if (!buffer.hasFloatChannelData()) throw AudioConverterError::failedToCreateBuffer();
    const std::uint32_t channels = buffer.format().channelCount;
    const std::size_t length = buffer.frameLength();
    // Channels are averaged with equal weight, so each of four channels contributes a quarter.
    const float scale = 1.0f / static_cast<float>(channels);
    std::vector<float> mono(length);
    for (std::size_t i = 0; i < length; ++i) {
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < channels; ++c) sum += buffer.floatChannelData(c)[i];
        mono[i] = scale * sum;
    }
    const double sourceRate = buffer.format().sampleRate;
    const double destinationRate = format.sampleRate;
    // Equal rates return the mono mix without interpolation.
    if (sourceRate == destinationRate) return mono;

    // ratio is the number of source frames per output sample: 48000 to 16000 gives 3, so 10 input
    // frames give exactCount 3.33, truncated to 3 outputs at positions 0, 3 and 6.
    const double ratio = sourceRate / destinationRate;
    const double exactCount = static_cast<double>(length) / ratio;
    // Same 32-bit bound as the resampler path's output buffer.
    if (!(exactCount <= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))) {
        throw AudioConverterError::failedToCreateBuffer();
    }
    const auto count = static_cast<std::size_t>(exactCount);
    std::vector<float> out(count, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        // From 44100 to 16000 the ratio is 2.75625: output 1 sits at position 2.75625, so k = 2
        // and f = 0.75625 blends mono[2] and mono[3].
        const double position = ratio * static_cast<double>(i);
        const auto k = static_cast<std::size_t>(position);
        if (k + 1 < length) {
            const auto f = static_cast<float>(position - static_cast<double>(k));
            out[i] = (1.0f - f) * mono[k] + mono[k + 1] * f;
        } else if (k < length) {
            out[i] = mono[k];
        }
    }
    if (debug_) {
        logger_.debug("Manual resampling: " + std::to_string(channels) + " channels → mono, " +
                      logNumber(sourceRate) + "Hz → " + logNumber(destinationRate) + "Hz");
    }
    return out;
}

// Returns channel 0 as it stands, with no check of rate or format.
std::vector<float> AudioConverter::extractFloatArray(const PcmBuffer& buffer) {
    std::vector<float> out;
    appendChannel0(buffer, out);
    return out;
}

}  // namespace tessaro
