/*
 * Turns audio arriving in pieces into log-mel frames as it comes in, then slices them into the
 * same chunks the whole-recording loader makes. append() buffers samples and emits every frame
 * whose window is now complete. flush() pads the tail so the last frames match centred framing and
 * refuses later audio. nextChunk() slices the frame buffer and trims it from the front.
 * audioBuffer_ holds only unconsumed samples, lastAudioSample_ carries the sample before them for
 * pre-emphasis, and startFeat_ indexes the trimmed frame buffer.
 */
#include "engine/Diarizer/Sortformer/SortformerMelStream.hpp"

#include <algorithm>

namespace tessaro {
namespace {

constexpr std::int64_t melFeatures = SortformerConfig::melFeatures;
constexpr std::int64_t hop = SortformerConfig::melStride;
constexpr std::int64_t halfWindow = SortformerConfig::melWindow / 2;

}  // namespace

SortformerMelStream::SortformerMelStream(const SortformerConfig& config) : config_(config) { reset(); }

void SortformerMelStream::reset() {
    featureBuffer_.clear();
    // Only a reservation; the buffer grows past it if chunks are not taken.
    featureBuffer_.reserve(static_cast<std::size_t>((config_.chunkMelFrames() + config_.coreFrames()) * melFeatures));
    startFeat_ = 0;
    lastAudioSample_ = 0.0F;
    melFramesEmitted_ = 0;
    melInputExhausted_ = false;
    warnedDroppedAudio_ = false;
    realSamplesReceived_ = 0;
    // The left half of the first analysis frame, so frame t is centred on sample t * hop.
    audioBuffer_.assign(static_cast<std::size_t>(melSpectrogram_.nFFT() / 2), 0.0F);
}

void SortformerMelStream::append(std::span<const float> samples) {
    if (melInputExhausted_) return;
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    realSamplesReceived_ += static_cast<std::int64_t>(samples.size());
    emitCompleteFrames();
}

bool SortformerMelStream::takeDroppedAudioWarning() {
    if (!melInputExhausted_ || warnedDroppedAudio_) return false;
    warnedDroppedAudio_ = true;
    return true;
}

void SortformerMelStream::emitCompleteFrames() {
    if (realSamplesReceived_ < halfWindow) return;
    // Frame k is complete once real audio reaches k*hop + halfWindow; e.g. halfWindow 200, hop 160
    // and 520 samples give (520-200)/160+1 = 3 frames.
    const std::int64_t complete = (realSamplesReceived_ - halfWindow) / hop + 1;
    if (complete > melFramesEmitted_) emitFrames(complete - melFramesEmitted_);
}

void SortformerMelStream::emitFrames(std::int64_t count) {
    const auto frames = melSpectrogram_.computeFlatTransposed(audioBuffer_, lastAudioSample_,
                                                              AudioMelSpectrogram::PaddingMode::prePadded, count);
    featureBuffer_.insert(featureBuffer_.end(), frames.mel.begin(), frames.mel.begin() + count * melFeatures);
    // Each emitted frame advances by hop samples, so that much audio is dropped, capped at what is
    // buffered.
    const auto consumed = static_cast<std::ptrdiff_t>(std::min<std::int64_t>(
        count * hop, static_cast<std::int64_t>(audioBuffer_.size())));
    // Becomes the pre-emphasis predecessor of the first sample still buffered.
    lastAudioSample_ = audioBuffer_[static_cast<std::size_t>(consumed - 1)];
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + consumed);
    melFramesEmitted_ += count;
}

void SortformerMelStream::flush() {
    if (melInputExhausted_) return;
    melInputExhausted_ = true;
    if (realSamplesReceived_ == 0) return;
    const std::int64_t nFFT = melSpectrogram_.nFFT();
    // The frame count centred framing gives for all real samples; e.g. 1000 samples, nFFT 512,
    // window 400 and hop 160 give (1000+512-400)/160+1 = 7.
    const std::int64_t total = (realSamplesReceived_ + nFFT - SortformerConfig::melWindow) / hop + 1;
    if (total <= melFramesEmitted_) return;
    // Continues the last sample so that the pre-emphasised padding is exactly zero.
    const float preemph = AudioMelSpectrogram::defaultPreemph;
    float value = audioBuffer_.empty() || preemph == 0.0F ? 0.0F : audioBuffer_.back();
    // Appends nFFT/2 samples, the right half of the last analysis window.
    for (std::int64_t k = 0; k < nFFT / 2; ++k) {
        value *= preemph;
        audioBuffer_.push_back(value);
    }
    emitFrames(total - melFramesEmitted_);
}

std::optional<SortformerChunk> SortformerMelStream::nextChunk(bool final) {
    const std::int64_t core = config_.coreFrames();
    const std::int64_t lcM = std::int64_t{config_.chunkLeftContext} * SortformerConfig::subsamplingFactor;
    const std::int64_t rcM = std::int64_t{config_.chunkRightContext} * SortformerConfig::subsamplingFactor;
    const std::int64_t available = static_cast<std::int64_t>(featureBuffer_.size()) / melFeatures;
    const std::int64_t end = std::min(available, startFeat_ + core);
    if (startFeat_ >= end) return std::nullopt;
    // Without final, waits until both the core and its full look-ahead are buffered.
    if (!final && startFeat_ + core + rcM > available) return std::nullopt;
    const std::int64_t right = std::min(available - end, rcM);
    const std::int64_t leftOffset = std::min(startFeat_, lcM);
    const std::int64_t first = startFeat_ - leftOffset;
    SortformerChunk chunk;
    chunk.features.assign(featureBuffer_.begin() + first * melFeatures,
                          featureBuffer_.begin() + (end + right) * melFeatures);
    chunk.chunkLength = end + right - first;
    chunk.leftOffset = leftOffset;
    chunk.rightOffset = right;
    startFeat_ = end;
    // Drops frames before the next chunk's left context and rebases startFeat_; e.g. end 40 and
    // lcM 16 erase 24 frames and leave startFeat_ at 16.
    if (end - lcM >= 1) {
        featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + (end - lcM) * melFeatures);
        startFeat_ -= end - lcM;
    }
    return chunk;
}

}  // namespace tessaro
