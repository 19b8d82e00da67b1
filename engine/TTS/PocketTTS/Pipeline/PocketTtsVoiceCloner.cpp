/*
 * Builds voice data for cloning from reference audio and stores it as raw floats. Audio is
 * resampled from a file, checked for length and copied into the encoder's fixed-size input. The
 * encoder's conditioning output is then cut to the frames that the copied samples cover, and an
 * optional speaker projection maps each frame through a small latent space. Saved voices are the
 * prompt floats written back to back with no header, so loading infers the frame count from the
 * file size and bounds it.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesisSupport.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <bit>
#include <cstring>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using PocketTtsSynthesisSupport::processingFailed;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using rescorer_text::twoDecimals;
using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Voice files hold the in-memory float bytes as they are, so the byte order on disk is fixed only
// because the build requires a little-endian host.
static_assert(std::endian::native == std::endian::little, "voice files hold little-endian floats");

// Width of one conditioning frame and of one projection row; latentDim is the inner width of the
// projection.
constexpr int embeddingDim = 1024;
constexpr int latentDim = 32;
constexpr std::size_t projectionValues = static_cast<std::size_t>(embeddingDim) * latentDim;

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsVoiceCloner");
    return instance;
}

// Each projection must hold exactly embeddingDim × latentDim floats so it can be viewed as a 1024
// × 32 row-major matrix.
void requireProjectionMatrix(const std::vector<float>& matrix, const char* name) {
    if (matrix.size() == projectionValues) return;
    throw processingFailed(std::string("Speaker projection ") + name + " holds " + std::to_string(matrix.size()) +
                           " values, expected 32768");
}

}  // namespace

// Resamples to sampleRate. Any exception, including the empty-audio one thrown inside the try, is
// rethrown as processingFailed with the "Failed to load audio file" prefix.
std::vector<float> PocketTtsVoiceCloner::loadAudio(const fs::path& audio) {
    try {
        auto samples = AudioConverter(static_cast<double>(sampleRate)).resampleAudioFile(audio);
        if (samples.empty()) throw processingFailed("Audio file contains no samples");
        return samples;
    } catch (const std::exception& error) {
        throw processingFailed(std::string("Failed to load audio file: ") + error.what());
    }
}

PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(const fs::path& audio, const platform::ml::MLModel& encoder,
                                                    const std::optional<SpeakerProjection>& projection) {
    return cloneVoice(loadAudio(audio), encoder, projection);
}

// Rejects audio shorter than minDurationSeconds, runs the encoder on at most encoderInputSamples
// samples, and keeps only the frames those samples cover.
PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(std::span<const float> samples,
                                                    const platform::ml::MLModel& encoder,
                                                    const std::optional<SpeakerProjection>& projection) {
    const double duration = static_cast<double>(samples.size()) / sampleRate;
    if (duration < minDurationSeconds) {
        throw processingFailed("Audio too short for voice cloning: " + twoDecimals(duration) +
                               "s (minimum 1.0s required)");
    }
    const std::size_t used = std::min(samples.size(), static_cast<std::size_t>(encoderInputSamples));
    logger().info("Encoding " + std::to_string(used) + " samples (" + twoDecimals(duration) +
                  "s) padded/truncated to 240000");
    auto input = MLMultiArray::make({1, 1, encoderInputSamples}, MLMultiArrayDataType::float32);
    // Only used floats are copied, so samples beyond the encoder's input length are dropped.
    std::memcpy(input->dataPointer(), samples.data(), used * sizeof(float));
    const auto outputs =
        encoder.prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue(std::move(input))}}));
    const auto conditioning = PocketTtsSynthesisSupport::multiArrayOutput(*outputs, "conditioning");
    if (!conditioning) throw processingFailed("Failed to get conditioning output from encoder");
    const auto& shape = conditioning->shape();
    if (shape.size() != 3) {
        throw processingFailed("Encoder output 'conditioning' has " + std::to_string(shape.size()) +
                               " dimensions, expected 3");
    }
    const auto frames = static_cast<int>(shape[1]);
    const auto width = static_cast<int>(shape[2]);
    // The frames covered by the copied samples, rounded up and capped at the encoder's frame
    // count; e.g. two and a half frameSize units of samples give 3.
    const int valid = std::min(static_cast<int>((used + frameSize - 1) / frameSize), frames);
    logger().info("Encoded " + std::to_string(frames) + " frames, using " + std::to_string(valid));
    auto values = extractConditioning(*conditioning, valid, width);
    const auto expected = static_cast<std::size_t>(valid) * static_cast<std::size_t>(width);
    // The extraction must yield exactly valid × width values; any other size throws.
    if (values.size() != expected) {
        throw processingFailed("Conditioning extraction mismatch: got " + std::to_string(values.size()) +
                               ", expected " + std::to_string(expected));
    }
    // The projection also requires width to equal embeddingDim, because reproject rejects any size
    // other than frames × 1024.
    if (projection) values = reproject(values, valid, *projection);
    // promptLength is the valid frame count and no cache snapshot is attached, so
    // voiceCachePosition reports valid + 1 for a positive count.
    return PocketTtsVoiceData{std::move(values), valid, std::nullopt};
}

std::vector<float> PocketTtsVoiceCloner::extractConditioning(const MLMultiArray& output, int frames, int embDim) {
    // The first frames × width values in logical order are the first frames of batch 0.
    return PocketTtsSynthesizer::readFloatArray(output, static_cast<std::int64_t>(frames) * embDim, "conditioning");
}

// Maps each frame to a latent row and back. Conditioning (frames × 1024) times encoderRecoverPinv
// (1024 × 32) gives frames × 32, and that times targetProj transposed (32 × 1024) gives frames ×
// 1024 again. A negative frame count, or a size other than frames × 1024, throws.
std::vector<float> PocketTtsVoiceCloner::reproject(std::span<const float> conditioning, int frames,
                                                   const SpeakerProjection& projection) {
    const auto expected = static_cast<std::size_t>(frames) * embeddingDim;
    if (frames < 0 || conditioning.size() != expected) {
        throw processingFailed("Speaker projection needs " + std::to_string(frames) + " frames of 1024 values, got " +
                               std::to_string(conditioning.size()) + " values");
    }
    requireProjectionMatrix(projection.encoderRecoverPinv, "encoder_recover_pinv");
    requireProjectionMatrix(projection.targetProj, "target_proj");
    const Eigen::Map<const RowMajor> input(conditioning.data(), frames, embeddingDim);
    const Eigen::Map<const RowMajor> recover(projection.encoderRecoverPinv.data(), embeddingDim, latentDim);
    const Eigen::Map<const RowMajor> target(projection.targetProj.data(), embeddingDim, latentDim);
    const RowMajor latent = input * recover;
    std::vector<float> result(expected);
    // noalias lets Eigen write the product straight into the result buffer, which is separate from
    // latent and target.
    Eigen::Map<RowMajor>(result.data(), frames, embeddingDim).noalias() = latent * target.transpose();
    return result;
}

// Writes only the prompt floats, with no frame count or header, through an atomic file write;
// decodeVoice rebuilds the count from the file size.
void PocketTtsVoiceCloner::saveVoice(const PocketTtsVoiceData& voice, const fs::path& file) {
    const std::string_view bytes(reinterpret_cast<const char*>(voice.audioPrompt.data()),
                                 voice.audioPrompt.size() * sizeof(float));
    platform::foundation::FileSystem::writeFileAtomically(file, bytes);
    logger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

PocketTtsVoiceData PocketTtsVoiceCloner::loadVoice(const fs::path& file) {
    return decodeVoice(platform::foundation::FileSystem::readFile(file), file.filename().string());
}

// The bytes must give a positive multiple of embeddingDim floats and no more than maxVoiceFrames
// frames. E.g. 409600 bytes is 102400 floats, which is 100 frames, and that count is then checked
// against maxVoiceFrames.
PocketTtsVoiceData PocketTtsVoiceCloner::decodeVoice(std::string_view bytes, const std::string& fileName) {
    const std::size_t floats = bytes.size() / sizeof(float);
    if (floats == 0 || floats % embeddingDim != 0) {
        throw processingFailed("Invalid voice file size: " + std::to_string(bytes.size()) +
                               " bytes (not divisible by embedding dim 1024)");
    }
    const std::size_t frames = floats / embeddingDim;
    if (frames > static_cast<std::size_t>(maxVoiceFrames)) {
        throw processingFailed("Voice file too large: " + std::to_string(frames) + " frames (max 125)");
    }
    std::vector<float> prompt(floats);
    std::memcpy(prompt.data(), bytes.data(), floats * sizeof(float));
    logger().info("Loaded voice from " + fileName + ": " + std::to_string(frames) + " frames (" +
                  std::to_string(bytes.size() / 1024) + " KB)");
    // The frame count becomes promptLength, matching what cloneVoice returns for the same floats.
    return PocketTtsVoiceData{std::move(prompt), static_cast<std::int64_t>(frames), std::nullopt};
}

}  // namespace tessaro
