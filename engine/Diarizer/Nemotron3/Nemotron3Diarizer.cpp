/*
 * Drives the Nemotron 3 model one chunk at a time, carrying the speaker cache and FIFO in state_
 * from chunk to chunk. Every chunk goes through runChunk: the split or monolithic model run, then
 * the updater, which rewrites state_ and returns probabilities on the 10 ms grid. processComplete
 * computes mel features for a whole recording, slices them with the feature loader and can skip
 * chunks with no speech. The streaming path is appendAudio, then processBufferedAudio any number
 * of times, then finishStream once. The flags streamFinished_ and streamStopped_ enforce that
 * order until reset().
 */
#include "engine/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"

#include "engine/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3FeatureLoader.hpp"
#include "engine/Shared/AudioMelSpectrogram.hpp"
#include "engine/Shared/LoggerCategories.hpp"

#include <algorithm>
#include <chrono>

namespace tessaro {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr std::int64_t s = Nemotron3Config::subsamplingFactor;

// Mel offsets in encoder frames: the left rounded to nearest, the right up.
std::int64_t leftContext(std::int64_t leftOffset) { return (leftOffset + s / 2) / s; }
// For example, a right offset of 9 mel frames rounds up to 2 encoder frames, and a left offset of
// 11 rounds to (11 + 4) / 8 = 1.
std::int64_t rightContext(std::int64_t rightOffset) { return (rightOffset + s - 1) / s; }

// Mask entries past its end count as silence, and an empty range has no speech.
bool hasSpeech(const std::vector<bool>& mask, std::int64_t from, std::int64_t to) {
    for (std::int64_t frame = from; frame < std::min<std::int64_t>(to, static_cast<std::int64_t>(mask.size())); ++frame) {
        if (mask[static_cast<std::size_t>(frame)]) return true;
    }
    return false;
}

}  // namespace

// updater_, state_ and frontend_ are built from the members config_ and models_, not from the
// parameters, which have already been moved from.
Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(std::move(config)),
      models_(std::move(models)),
      updater_(config_, models_.silenceEmbedding()),
      state_(config_),
      logger_(std::string(LoggerCategories::nemotron3Diarizer)),
      frontend_(config_) {}

Nemotron3ChunkResult Nemotron3Diarizer::runChunk(std::span<const float> features, std::int64_t melLength,
                                                 std::int64_t leftOffset, std::int64_t rightOffset,
                                                 PipelineProfile* profile) {
    const auto inference = Clock::now();
    // Both model paths read state_, and the output carries the chunk's embeddings, predictions and
    // its own timing split.
    const Nemotron3Models::Output output = config_.splitGraph ? models_.runSplit(features, melLength, state_, config_)
                                                              : models_.run(features, melLength, state_, config_);
    const auto update = Clock::now();
    // The offsets arrive in mel frames and are converted to encoder frames here, because the
    // updater counts context in encoder frames.
    auto result = updater_.update(state_, output.chunkEmbeddings, output.chunkLength, output.predictions,
                                  output.highResPredictions, leftContext(leftOffset), rightContext(rightOffset));
    // Streaming and step() pass no profile, so only processComplete collects timings.
    if (profile) {
        profile->inferenceSeconds += std::chrono::duration<double>(update - inference).count();
        profile->inputPrepSeconds += output.inputPrepSeconds;
        profile->predictSeconds += output.predictSeconds;
        profile->readbackSeconds += output.readbackSeconds;
        profile->stateUpdateSeconds += secondsSince(update);
    }
    return result;
}

Nemotron3Diarizer::Probabilities Nemotron3Diarizer::processComplete(
    std::span<const float> audio, const std::optional<std::vector<bool>>& speechMask) {
    // Any stream in progress is discarded, because the whole recording starts from a fresh state.
    reset();
    const auto start = Clock::now();
    PipelineProfile profile;
    AudioMelSpectrogram mel(static_cast<int>(Nemotron3Config::sampleRate),
                            static_cast<int>(Nemotron3Config::melFeatures), 512, 160, 400,
                            AudioMelSpectrogram::defaultPreemph, 1, 0x1p-24F,
                            AudioMelSpectrogram::LogFloorMode::additive, false);
    auto features = mel.computeFlatTransposed(audio, 0.0F, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    profile.melSeconds = secondsSince(start);
    const std::int64_t melLength = features.melLength;
    const std::int64_t numFrames = features.numFrames;
    Nemotron3FeatureLoader loader(config_, std::move(features.mel), melLength, numFrames);
    const std::int64_t speakers = Nemotron3Config::numSpeakers;
    // The mel frames a chunk contributes without its context; 72 for fast.
    const std::int64_t coreMel = s * config_.chunkLen;
    std::vector<float> output;
    output.reserve(static_cast<std::size_t>(speakers * melLength));
    for (std::int64_t k = 0;; ++k) {
        const auto slicing = Clock::now();
        const auto chunk = loader.next();
        // Timed before the end check, so the final empty call is counted too.
        profile.chunkSliceSeconds += secondsSince(slicing);
        if (!chunk) break;
        // Chunk k's core spans mel frames [k × coreMel, (k + 1) × coreMel), clipped to melLength.
        // When the mask has no speech there, the model is not run and state_ does not advance.
        if (speechMask && !hasSpeech(*speechMask, k * coreMel, std::min((k + 1) * coreMel, melLength))) {
            const std::int64_t lc = leftContext(chunk->leftOffset);
            const std::int64_t rc = rightContext(chunk->rightOffset);
            // The encoder frames the chunk would have produced. For fast with a 104-mel chunk and
            // a 32-frame right offset: lc is 0 and rc is 4, so min(13 − 0, 13 − 0 − 4) = 9.
            const std::int64_t valid = std::min(std::max<std::int64_t>((chunk->length + s - 1) / s - lc, 0),
                                                config_.chunkEncFrames() - lc - rc);
            // The zero rows keep later chunks' probabilities at their right frame positions.
            output.insert(output.end(), static_cast<std::size_t>(Nemotron3Config::upsampleFactor * valid * speakers),
                          0.0F);
            ++profile.skippedChunks;
            continue;
        }
        const auto result = runChunk(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset, &profile);
        const auto appending = Clock::now();
        output.insert(output.end(), result.probabilities.begin(), result.probabilities.end());
        profile.outputAppendSeconds += secondsSince(appending);
        ++profile.chunkCount;
    }
    // Padding can leave more rows than mel frames; the output is cut back to numFrames.
    const std::int64_t frameCount = std::min(static_cast<std::int64_t>(output.size()) / speakers, numFrames);
    output.resize(static_cast<std::size_t>(frameCount * speakers));
    profile.totalSeconds = secondsSince(start);
    lastProfile_ = profile;
    return {std::move(output), frameCount};
}

void Nemotron3Diarizer::requireRunningStream() const {
    // streamStopped_ is set only by a throwing runStream, and only reset() clears it.
    if (streamStopped_) {
        throw Nemotron3Error::invalidState("The stream stopped after a failed chunk; call reset() to start a new one");
    }
}

void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
    requireRunningStream();
    if (streamFinished_) throw Nemotron3Error::invalidState("appendAudio after finishStream; call reset() first");
    frontend_.appendAudio(samples);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() {
    requireRunningStream();
    // After finishStream, further calls return nothing rather than throwing.
    if (streamFinished_) return {};
    return runStream(false);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
    requireRunningStream();
    if (streamFinished_) return {};
    // Set before running, so the final pass runs at most once even if it throws.
    streamFinished_ = true;
    return runStream(true);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::runStream(bool final) {
    std::vector<Nemotron3ChunkResult> results;
    try {
        while (const auto chunk = frontend_.nextChunk(final)) {
            auto result = runChunk(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset, nullptr);
            // The final pass trims its results so the total never passes the mel frames computed.
            // For example, with 500 computed, 480 already returned and a 64-frame result, 20
            // frames are kept.
            const std::int64_t remaining = frontend_.melFramesComputed() - streamedFrameCount_;
            if (final && result.frameCount > remaining) {
                result.frameCount = std::max<std::int64_t>(remaining, 0);
                result.probabilities.resize(static_cast<std::size_t>(result.frameCount * result.numSpeakers));
            }
            streamedFrameCount_ += result.frameCount;
            results.push_back(std::move(result));
        }
    } catch (...) {
        // Results gathered earlier in this call are lost, yet the chunks already run have advanced
        // state_. The stream therefore cannot resume and must be reset.
        streamStopped_ = true;
        throw;
    }
    return results;
}

void Nemotron3Diarizer::reset() {
    // A fresh state drops the speaker cache and FIFO, and the frontend drops its buffered audio.
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    streamStopped_ = false;
    streamedFrameCount_ = 0;
}

Nemotron3ChunkResult Nemotron3Diarizer::step(std::span<const float> chunkFeatures, std::int64_t chunkMelLength,
                                             std::int64_t leftOffsetMel, std::int64_t rightOffsetMel) {
    // Skips the frontend and the stream flags; the caller supplies features and offsets, and
    // state_ still advances.
    return runChunk(chunkFeatures, chunkMelLength, leftOffsetMel, rightOffsetMel, nullptr);
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(std::span<const float> probabilities,
                                                          std::int64_t frameCount, std::int64_t numSpeakers,
                                                          float threshold, float frameSeconds, float minDuration) {
    std::vector<Nemotron3Segment> found;
    // Guards the division below.
    if (numSpeakers < 1) return found;
    // Frames the array does not hold are not read.
    frameCount = std::min(frameCount, static_cast<std::int64_t>(probabilities.size()) / numSpeakers);
    for (std::int64_t speaker = 0; speaker < numSpeakers; ++speaker) {
        std::int64_t runStart = -1;  // none open
        // The extra pass at t == frameCount is always inactive, so a run that lasts to the end is
        // closed.
        for (std::int64_t t = 0; t <= frameCount; ++t) {
            const bool active = t < frameCount && probabilities[static_cast<std::size_t>(t * numSpeakers + speaker)] > threshold;
            if (active && runStart < 0) runStart = t;
            if (active || runStart < 0) continue;
            // t is the exclusive end. With 10 ms frames, a run over frames 30..79 closes at t = 80
            // and lasts 0.5 s.
            if (frameSeconds * static_cast<float>(t - runStart) >= minDuration) {
                found.push_back({static_cast<int>(speaker), frameSeconds * static_cast<float>(runStart),
                                 frameSeconds * static_cast<float>(t)});
            }
            runStart = -1;
        }
    }
    // Stable, so segments with the same start keep speaker order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Nemotron3Segment& a, const Nemotron3Segment& b) { return a.startSeconds < b.startSeconds; });
    return found;
}

}  // namespace tessaro
