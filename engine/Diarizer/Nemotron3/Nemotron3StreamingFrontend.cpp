/*
 * Buffers incoming audio, applies pre-emphasis, turns it into log-mel frames on a 160-sample hop
 * with 512-point centred windows, and cuts the mel stream into fixed-size chunks with left and
 * right context. appendAudio only stores samples. nextChunk calls computeMel and then slices the
 * mel cache, and both methods trim their buffers to what later frames and chunks still read.
 * Positions are absolute stream indices, and audioStart_ and melCacheStart_ give the index of each
 * buffer's first element.
 */
#include "engine/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"

#include <algorithm>

namespace tessaro {
namespace {

constexpr std::int64_t hop = 160;
constexpr std::int64_t halfFft = 256;
constexpr std::int64_t window = 400;
constexpr std::int64_t bins = Nemotron3Config::melFeatures;

}  // namespace

Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(Nemotron3Config config)
    : config_(std::move(config)),
      mel_(std::make_shared<AudioMelSpectrogram>(static_cast<int>(Nemotron3Config::sampleRate),
                                                 static_cast<int>(bins), static_cast<int>(2 * halfFft),
                                                 static_cast<int>(hop), static_cast<int>(window), 0.0F, 1, 0x1p-24F,
                                                 AudioMelSpectrogram::LogFloorMode::additive, false)) {}

void Nemotron3StreamingFrontend::appendAudio(std::span<const float> samples) {
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    samplesReceived_ += static_cast<std::int64_t>(samples.size());
}

void Nemotron3StreamingFrontend::computeMel(bool final) {
    const std::int64_t received = samplesReceived_;
    std::int64_t target = 0;
    // Frame k spans samples hop·k ± halfFft. Mid-stream, a frame exists only once its span ends
    // within the received samples: 16000 samples give (16000 − 256)/160 + 1 = 99. The final count,
    // (16000 + 112)/160 + 1 = 101, adds frames that read zeros past the end.
    if (final) {
        target = received >= 1 ? (received + 2 * halfFft - window) / hop + 1 : 0;
    } else {
        target = received >= halfFft ? (received - halfFft) / hop + 1 : 0;
    }
    if (melFramesComputed_ >= target) return;
    // The new frames' spans cover stream samples [from, to); outside the
    // received samples they read zeros.
    const std::int64_t from = hop * melFramesComputed_ - halfFft;
    const std::int64_t to = hop * (target - 1) + halfFft;
    std::vector<float> buffer(static_cast<std::size_t>(to - from), 0.0F);
    // Pre-emphasis x[t] − preemph·x[t−1] reads the sample kept back from the previous call. Only
    // the held front sample is used without a predecessor.
    for (std::int64_t t = std::max(from, audioStart_); t < std::min(to, received); ++t) {
        const auto held = static_cast<std::size_t>(t - audioStart_);
        buffer[static_cast<std::size_t>(t - from)] =
            held == 0 ? audio_[held] : audio_[held] - preemph_ * audio_[held - 1];
    }
    const auto frames = mel_->computeFlatTransposed(buffer, 0.0F, AudioMelSpectrogram::PaddingMode::prePadded,
                                                    target - melFramesComputed_);
    melCache_.insert(melCache_.end(), frames.mel.begin(),
                     frames.mel.begin() + (target - melFramesComputed_) * bins);
    melFramesComputed_ = target;
    // One sample before the next frame's span stays for the pre-emphasis.
    const std::int64_t keep = std::min(received, std::max<std::int64_t>(hop * target - halfFft - 1, 0));
    if (keep > audioStart_) {
        audio_.erase(audio_.begin(), audio_.begin() + (keep - audioStart_));
        audioStart_ = keep;
    }
}

std::optional<Nemotron3FeatureChunk> Nemotron3StreamingFrontend::nextChunk(bool final) {
    computeMel(final);
    const std::int64_t computed = melFramesComputed_;
    const std::int64_t start = nextCoreMel_;
    // Contexts and core are converted from encoder frames to mel frames by the subsampling factor.
    const std::int64_t lcMel = Nemotron3Config::subsamplingFactor * config_.chunkLeftContext;
    const std::int64_t rcMel = Nemotron3Config::subsamplingFactor * config_.chunkRightContext;
    std::int64_t coreEnd = start + Nemotron3Config::subsamplingFactor * config_.chunkLen;
    // Mid-stream, a chunk waits for its full core and right context. At the end, the remaining
    // core frames are released with whatever right context exists.
    if (final ? start >= computed : computed < coreEnd + rcMel) return std::nullopt;
    coreEnd = std::min(coreEnd, computed);
    const std::int64_t right = std::min(computed - coreEnd, rcMel);
    // Left context is shorter near the stream start, and the first chunk has none.
    const std::int64_t left = std::min(start, lcMel);
    const std::int64_t first = start - left;
    Nemotron3FeatureChunk chunk;
    chunk.length = coreEnd + right - first;
    chunk.leftOffset = left;
    chunk.rightOffset = right;
    // Features are zero-padded to the fixed chunk size; length and the two offsets tell the
    // consumer which frames are real.
    chunk.features.assign(static_cast<std::size_t>(config_.chunkMelFrames() * bins), 0.0F);
    const auto cached = melCache_.begin() + (first - melCacheStart_) * bins;
    std::copy(cached, cached + chunk.length * bins, chunk.features.begin());
    nextCoreMel_ = coreEnd;
    // Only the lcMel frames before the next core stay cached, which is all that the next chunk's
    // left context reads.
    if (coreEnd - lcMel > melCacheStart_) {
        melCache_.erase(melCache_.begin(), melCache_.begin() + (coreEnd - lcMel - melCacheStart_) * bins);
        melCacheStart_ = coreEnd - lcMel;
    }
    return chunk;
}

void Nemotron3StreamingFrontend::reset() {
    audio_.clear();
    melCache_.clear();
    audioStart_ = 0;
    samplesReceived_ = 0;
    melCacheStart_ = 0;
    melFramesComputed_ = 0;
    nextCoreMel_ = 0;
}

}  // namespace tessaro
