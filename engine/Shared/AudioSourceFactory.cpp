/*
 * Converts an opened audio file to a target sample rate block by block, writing float samples into
 * a uniquely named temporary raw file, then opens that file as a DiskBackedAudioSampleSource. Both
 * makeDiskBackedSource overloads end in makeFromOpenedFile. It creates the writer, builds the
 * converter, runs streamConvert, closes the file and maps the result. streamConvert drives the
 * converter, which pulls input through a callback that reads the file in fixed blocks. Any failure
 * after the temporary file exists removes it and surfaces as AudioSourceError.
 */
#include "engine/Shared/AudioSourceFactory.hpp"

#include "engine/Shared/AudioConverter.hpp"
#include "platform/audio/RawSampleFile.hpp"
#include "platform/audio/SampleRateConverter.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/Uuid.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace tessaro {

using platform::audio::AudioFile;
using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;
using platform::audio::RawSampleFileWriter;
using platform::audio::SampleRateConverter;

namespace {

// Frames read from the file per input block.
constexpr std::uint32_t inputFrames = 16384;
// Floor on the output buffer, so that a steep downsampling ratio still gets a usable buffer.
constexpr std::uint32_t minimumOutputFrames = 1024;

// A failed creation leaves no temporary file behind.
void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

AudioSourceError failedToAllocateBuffer(const std::string& kind, std::uint64_t requestedFrames) {
    std::string lower = kind;
    // Lowercases the kind, so "Input" reads as "input buffer" in the message.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return AudioSourceError::processingFailed("Failed to allocate " + lower + " buffer (" +
                                              std::to_string(requestedFrames) + " frames)");
}

// Streams the file through the converter into the writer; returns the samples written.
std::int64_t streamConvert(AudioFile& file, SampleRateConverter& converter, RawSampleFileWriter& handle) {
    const AudioFormat inputFormat = file.processingFormat();
    const AudioFormat outputFormat = converter.outputFormat();
    const auto input = PcmBuffer::create(inputFormat, inputFrames);
    if (!input) throw failedToAllocateBuffer("Input", inputFrames);
    // Output room for one full input block at the rate ratio: 48000 Hz to 16000 Hz gives
    // ceil(16000 * 16384 / 48000) = 5462 frames.
    const double capacity = std::ceil(outputFormat.sampleRate * inputFrames / inputFormat.sampleRate);
    // Clamped so that an extreme ratio cannot overflow the 32-bit frame count.
    const auto requested = capacity > std::numeric_limits<std::uint32_t>::max()
                               ? std::numeric_limits<std::uint32_t>::max()
                               : static_cast<std::uint32_t>(capacity);
    // The floor applies when the ratio is steep: 192000 Hz to 8000 Hz gives 683 frames, so 1024
    // are allocated.
    const auto output = PcmBuffer::create(outputFormat, std::max(minimumOutputFrames, requested));
    if (!output) throw failedToAllocateBuffer("Output", requested);

    // The converter asks for input synchronously on this thread, so the
    // end-of-stream flag and the read error need no locks.
    bool endOfStream = false;
    std::optional<std::string> readError;
    // Input callback: reads up to inputFrames of what remains in the file. Once a read yields
    // nothing, either at the end or after a failed read, it latches endOfStream. Later calls then
    // report the end without touching the file.
    const SampleRateConverter::InputBlock block = [&](const PcmBuffer*& buffer) {
        if (endOfStream) return SampleRateConverter::InputStatus::endOfStream;
        const std::int64_t remaining = file.length() - file.framePosition();
        const auto toRead = static_cast<std::uint32_t>(std::clamp<std::int64_t>(remaining, 0, inputFrames));
        // Starts from an empty buffer, so a skipped or failed read counts as end of stream rather
        // than resending the previous block.
        input->setFrameLength(0);
        if (toRead > 0) {
            try {
                file.read(*input, toRead);
            } catch (const std::exception& error) {
                // The error is stored rather than thrown through the converter. The loop checks it
                // after convert returns.
                readError = error.what();
                input->setFrameLength(0);
            }
        }
        if (input->frameLength() > 0) {
            buffer = input.get();
            return SampleRateConverter::InputStatus::haveData;
        }
        endOfStream = true;
        return SampleRateConverter::InputStatus::endOfStream;
    };

    std::int64_t total = 0;
    for (;;) {
        // Emptied before each pass, so frameLength reports only this pass's output.
        output->setFrameLength(0);
        const auto status = converter.convert(*output, block);
        if (status == SampleRateConverter::OutputStatus::error) {
            throw AudioSourceError::processingFailed("Audio conversion failed: " + converter.lastError());
        }
        // Checked even when the converter ended normally, so a read failure is not mistaken for a
        // short file.
        if (readError) throw AudioSourceError::processingFailed("Failed while reading audio: " + *readError);
        if (output->frameLength() > 0) {
            const float* samples = output->floatChannelData(0);
            if (!samples) throw AudioSourceError::processingFailed("Missing channel data during conversion");
            // Only channel 0 is written to the raw file.
            handle.write(samples, output->frameLength());
            total += output->frameLength();
        }
        // Any frames produced in the final pass were already written above, so nothing is lost by
        // returning here.
        if (status == SampleRateConverter::OutputStatus::endOfStream) return total;
    }
}

}  // namespace

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

std::filesystem::path AudioSourceFactory::makeTemporaryURL() {
    return platform::foundation::Paths::userTemporaryDirectory() /
           ("tessaro-streaming-" + platform::foundation::Uuid::random().string() + ".raw");
}

AudioSourceFactory::Result AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& path,
                                                                    std::int64_t targetSampleRate) const {
    // Timing starts before the file is opened, so loadDuration includes the open. The AudioFile
    // overload starts timing at conversion instead.
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<AudioFile> file;
    try {
        file = AudioFile::open(path);
    } catch (const std::exception& error) {
        const std::string text = std::string("Streaming audio source creation failed: ") + error.what();
        logger_.error(text);
        throw AudioSourceError::processingFailed(text);
    }
    return makeFromOpenedFile(*file, targetSampleRate, start);
}

AudioSourceFactory::Result AudioSourceFactory::makeDiskBackedSource(AudioFile& file,
                                                                    std::int64_t targetSampleRate) const {
    return makeFromOpenedFile(file, targetSampleRate, std::chrono::steady_clock::now());
}

AudioSourceFactory::Result AudioSourceFactory::makeFromOpenedFile(AudioFile& file, std::int64_t targetSampleRate,
                                                                  std::chrono::steady_clock::time_point start) const {
    // Checked before the temporary file is created.
    if (targetSampleRate <= 0) {
        throw std::invalid_argument("Target sample rate must be positive, got " + std::to_string(targetSampleRate));
    }
    const AudioFormat inputFormat = file.processingFormat();
    const AudioFormat targetFormat = AudioFormat::standard(static_cast<double>(targetSampleRate));
    const std::filesystem::path url = makeTemporaryURL();
    // Held in an optional so the writer can be constructed inside the try block and still be used
    // after it.
    std::optional<RawSampleFileWriter> handle;
    try {
        handle.emplace(url);
    } catch (const std::exception&) {
        throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + url.string());
    }
    try {
        const auto converter =
            SampleRateConverter::create(inputFormat, targetFormat, SampleRateConverter::Quality::standard);
        if (!converter) {
            throw AudioSourceError::processingFailed("Unsupported audio format " + inputFormat.description() +
                                                     "; failed to create converter");
        }
        logger_.debug("Streaming conversion " + logNumber(inputFormat.sampleRate) + "Hz×" +
                      std::to_string(inputFormat.channelCount) + "ch → " + logNumber(targetFormat.sampleRate) +
                      "Hz×" + std::to_string(targetFormat.channelCount) + "ch");
        std::int64_t written = 0;
        try {
            // Every exception from conversion is logged here, then rethrown to the outer handlers
            // below, which remove the file.
            written = streamConvert(file, *converter, *handle);
        } catch (const std::exception& error) {
            logger_.error(std::string("Streaming conversion failed before file mapping: ") + error.what());
            throw;
        }
        // Closed before mapping, so the file size and the mapped source see every written sample.
        handle->synchronizeAndClose();
        logger_.debug("Streaming audio temp file size=" + std::to_string(std::filesystem::file_size(url)) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));
        DiskBackedAudioSampleSource source(url);
        // A mismatch between the tracked and mapped counts is only logged; the mapped source is
        // still returned.
        if (source.sampleCount() != written) {
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(written) + "); continuing");
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return {std::move(source), elapsed.count()};
    } catch (const AudioSourceError&) {
        removeQuietly(url);
        throw;
    } catch (const std::exception& error) {
        removeQuietly(url);
        const std::string text = std::string("Streaming audio source creation failed: ") + error.what();
        logger_.error(text);
        throw AudioSourceError::processingFailed(text);
    }
}

}  // namespace tessaro
