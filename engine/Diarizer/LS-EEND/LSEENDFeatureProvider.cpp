/*
 * Turns queued audio into normalized mel chunks and hands them to the model one input at a time.
 * Samples wait in the audio queue until processAudioQueue takes whole chunks, makes mel frames,
 * scales them, subtracts the running per-band mean and appends them to the mel queue.
 * emitNextChunk pops one mel chunk and loads it into the shared input holder, together with the
 * matching slice of the decoder mask. The queues, the running mean, the mask position and the
 * model state make up the stream position that takeSnapshot captures and that rollback and reset
 * restore. Every public method takes lock_, and processAudioQueue relies on its callers already
 * holding it.
 */
#include "engine/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"

#include "engine/Shared/StoredDefaults.hpp"

#include <algorithm>

namespace tessaro {
namespace {

// Checked before the extractor and the queues are sized from it.
std::int64_t validatedMelCount(const LSEENDMetadata& metadata) {
    // This runs as the first member initializer, since nMels_ is the first member after the mutex.
    // Bad metadata therefore throws before the mask, the spectrogram, the input's arrays or the
    // queues are sized from its numbers.
    metadata.validate();
    return metadata.nMels;
}

std::vector<float> decoderMaskOf(const LSEENDMetadata& metadata) {
    // The mask has one weight per frame over convDelay + chunkSize frames, with the first
    // convDelay set to 0: convDelay 2 and chunkSize 4 give [0,0,1,1,1,1].
    std::vector<float> mask(static_cast<std::size_t>(metadata.convDelay + metadata.chunkSize), 1.0F);
    std::fill_n(mask.begin(), metadata.convDelay, 0.0F);
    return mask;
}

AudioMelSpectrogram melSpectrogramOf(const LSEENDMetadata& metadata) {
    return AudioMelSpectrogram(static_cast<int>(metadata.sampleRate), static_cast<int>(metadata.nMels),
                               static_cast<int>(metadata.nFFT()), static_cast<int>(metadata.hopLength),
                               static_cast<int>(metadata.winLength), 0.0F, 1, 1e-10F,
                               AudioMelSpectrogram::LogFloorMode::clamped, true);
}

StreamingChunkQueue freshMelQueue(const LSEENDMetadata& metadata) {
    return StreamingChunkQueue(metadata.chunkSize * metadata.subsampling, metadata.contextSize,
                               metadata.contextSize - metadata.subsampling + 1, metadata.nMels);
}

StreamingChunkQueue freshAudioQueue(const LSEENDMetadata& metadata) {
    // Audio chunks are chunkSize * subsampling hops long, the same count as the frames in a mel
    // chunk. With chunkSize 4, subsampling 2 and hopLength 160 that is 1280 samples for 8 frames.
    // The context here is nFFT / 2 samples.
    const std::int64_t halfWindow = metadata.nFFT() / 2;
    return StreamingChunkQueue(metadata.chunkSize * metadata.subsampling * metadata.hopLength, halfWindow,
                               halfWindow - metadata.hopLength, 1);
}

}  // namespace

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& metadata,
                                             const std::optional<Snapshot>& restoringFrom)
    : nMels_(validatedMelCount(metadata)),
      chunkFrames_(metadata.chunkSize),
      flushSampleCount_(metadata.hopLength * (metadata.contextSize + metadata.convDelay * metadata.subsampling) +
                        metadata.nFFT() / 2),
      decoderMask_(decoderMaskOf(metadata)),
      sampleRate_(metadata.sampleRate),
      melSpectrogram_(melSpectrogramOf(metadata)),
      converter_(static_cast<double>(metadata.sampleRate)),
      input_(metadata, restoringFrom ? std::optional(restoringFrom->state) : std::nullopt),
      melQueue_(restoringFrom ? restoringFrom->melQueue : freshMelQueue(metadata)),
      audioQueue_(restoringFrom ? restoringFrom->audioQueue : freshAudioQueue(metadata)),
      cmnMean_(restoringFrom ? restoringFrom->cmnMean : std::vector<float>(static_cast<std::size_t>(nMels_), 0.0F)),
      cmnCount_(restoringFrom ? restoringFrom->cmnCount : 0),
      decoderMaskEnd_(restoringFrom ? restoringFrom->decoderMaskEnd : 0) {}

std::int64_t LSEENDFeatureProvider::readyChunks() const {
    const std::lock_guard lock(lock_);
    // This counts only mel chunks that are already processed; unlike emitNextChunk, it leaves raw
    // audio in the audio queue unconverted.
    return melQueue_.readyChunks();
}

std::int64_t LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                                 bool eagerPreprocessing) {
    const std::lock_guard lock(lock_);
    std::int64_t queued = 0;
    // An absent rate or the model's own rate skips conversion, so an empty span returns 0. An
    // empty span at a foreign rate never reaches the converter.
    if (!sampleRate || *sampleRate == static_cast<double>(sampleRate_)) {
        audioQueue_.append(samples);
        queued = static_cast<std::int64_t>(samples.size());
    } else if (!samples.empty()) {
        const std::vector<float> converted = converter_.resample(samples, *sampleRate);
        audioQueue_.append(converted);
        queued = static_cast<std::int64_t>(converted.size());
    }
    // Without eager processing the samples stay raw until emitNextChunk,
    // drainRightContextWithSilence(true) or another eager call converts them.
    if (eagerPreprocessing) processAudioQueue();
    return queued;
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& file) {
    // The file is read and converted before the lock is taken, so only the append and the mel
    // conversion block other callers.
    const std::vector<float> samples = converter_.resampleAudioFile(file);
    const std::lock_guard lock(lock_);
    audioQueue_.append(samples);
    processAudioQueue();
    return static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    const std::lock_guard lock(lock_);
    audioQueue_.append(flushSampleCount_, 0.0F);
    const std::int64_t chunk = audioQueue_.chunkFloats();
    // For example, with chunk 1280, context 256 and 3000 unread samples: (3000 - 256) % 1280 =
    // 184, so 1096 zeros follow and the 3840 samples beyond the context make three chunks. A
    // remainder of 0 adds nothing, and fewer unread samples than the context count as 0.
    const std::int64_t remainder = std::max<std::int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats()) % chunk;
    audioQueue_.append((chunk - remainder) % chunk, 0.0F);
    // Every audio chunk becomes exactly one chunk of mel frames, so a mel
    // right context leaves the last of them waiting for audio that never
    // comes; one more chunk of silence lets it through.
    if (melQueue_.contextFloats() > melQueue_.leftContextFloats()) audioQueue_.append(chunk, 0.0F);
    // Without flush the silence waits in the audio queue like any other unprocessed audio.
    if (flush) processAudioQueue();
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
    const std::lock_guard lock(lock_);
    processAudioQueue();
    const auto block = melQueue_.popNextChunk();
    // This returns null when no complete mel chunk is queued, and the mask position then stays
    // where it was.
    if (!block) return nullptr;
    const auto maskCount = static_cast<std::int64_t>(decoderMask_.size());
    // The window's end moves chunkFrames_ later on each call, capped at the mask's end. With
    // convDelay 2 and chunkSize 4, the first call gives end 4, window [0,0,1,1] and warm-up min(4,
    // 6-4) = 2. The second gives end 6, window [1,1,1,1] and warm-up 0, and later calls repeat
    // that window.
    const std::int64_t end = std::min(maskCount, decoderMaskEnd_ + chunkFrames_);
    decoderMaskEnd_ = end;
    const std::span<const float> window(decoderMask_.data() + (end - chunkFrames_),
                                        static_cast<std::size_t>(chunkFrames_));
    input_.loadInputs(*block, window, std::min(chunkFrames_, maskCount - end));
    return &input_;
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    const std::lock_guard lock(lock_);
    // The state is copied because predictions rewrite the live arrays in place.
    return Snapshot{input_.state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(const Snapshot& snapshot, bool keepingState) {
    const std::lock_guard lock(lock_);
    // With keepingState, the queues, mean and mask position are rewound, but the model state stays
    // as the last prediction left it.
    if (!keepingState) input_.setState(snapshot.state);
    melQueue_ = snapshot.melQueue;
    audioQueue_ = snapshot.audioQueue;
    cmnMean_ = snapshot.cmnMean;
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
    const std::lock_guard lock(lock_);
    // Clearing the mean and count restarts normalization, so the next frame is measured against
    // itself alone.
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0F);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    input_.resetState();
}

void LSEENDFeatureProvider::processAudioQueue() {
    // Only whole chunks leave the audio queue; a shorter tail waits for more samples or for the
    // flush silence.
    const auto block = audioQueue_.popAllChunks();
    if (!block) return;
    melSpectrogram_.computeFlatTransposed(*block, 0.0F, AudioMelSpectrogram::PaddingMode::prePadded, std::nullopt,
                                          features_);
    const auto frames = static_cast<std::size_t>(features_.melLength);
    const auto width = static_cast<std::size_t>(nMels_);
    std::span<float> values(features_.mel.data(), frames * width);
    // The frames are treated as frame-major rows of nMels values. They are scaled before the mean
    // is taken, so the mean is in the same scaled units.
    for (float& value : values) value *= StoredDefaults::LSEENDFeatureProvider::log10Scale;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // The running mean per band is updated as mean += (x - mean) / n, and then x -= mean, with
        // the current frame included. The first frame equals its mean and becomes all zeros; a
        // second value of 4 against a mean of 2 moves the mean to 3 and leaves 1.
        ++cmnCount_;
        const float weight = 1.0F / static_cast<float>(cmnCount_);
        float* row = values.data() + frame * width;
        for (std::size_t band = 0; band < width; ++band) {
            cmnMean_[band] += (row[band] - cmnMean_[band]) * weight;
            row[band] -= cmnMean_[band];
        }
    }
    // The mel queue, and so every snapshot of it, holds frames that are already normalized.
    melQueue_.append(values);
}

}  // namespace tessaro
