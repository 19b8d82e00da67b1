#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkSignal.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/DualDecodeArbiter.hpp"
#include "engine/Shared/Download/CancellationError.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaro {

namespace {

constexpr std::int64_t frameSamples = ChunkSignal::frameSamples;
constexpr std::int64_t windowSamples = 239360;
constexpr std::int64_t maxProbeWindows = 3;
constexpr std::int64_t bWarmupFrames = 7;

using Tokens = std::vector<FrameToken>;

using Role = DualDecodeArbiter::Role;

// Where one window reads and ends. The last window is widened to the left
// (in whole frames, as warm-up) so that it fills a model window.
struct Geometry {
    std::int64_t warmup;
    std::int64_t end;
    std::int64_t readStart;
    std::int64_t readEnd;
};

Geometry geometry(std::int64_t start, std::int64_t warmup, std::int64_t total, std::int64_t speechEnd) {
    const std::int64_t limit = std::min(speechEnd, total);
    std::int64_t length = std::max(windowSamples - warmup, frameSamples);
    if (start + length >= total && start > 0 && limit - start > 0) {
        const std::int64_t frames = (windowSamples - (limit - start)) / frameSamples;
        if (frames > 0) {
            warmup = std::max(warmup, std::min(frames * frameSamples, start / frameSamples * frameSamples));
            length = std::max(windowSamples - warmup, frameSamples);
        }
    }
    const std::int64_t end = start + length;
    return {warmup, end, start - warmup, end < total ? end : limit};
}

}  // namespace

// One arbitration: three window layouts probed on the first windows, one
// chosen for the rest, all decoded one after another on one recogniser.
struct ChunkProcessor::DualDecode {
    const ChunkProcessor& processor;
    BatchRecognizer& decoding;
    std::int64_t decoderLayers;
    std::int64_t maxModelSamples;
    std::optional<Language> language;
    std::stop_token stop;
    std::int64_t speechEnd;

    void checkCancellation() const {
        if (stop.stop_requested()) throw CancellationError();
    }

    Tokens decodeOneChunk(std::int64_t start, std::int64_t warmup) const {
        const std::int64_t total = processor.totalSamples();
        const Geometry window = geometry(start, warmup, total, speechEnd);
        if (start >= std::min(window.end, total) || start >= window.readEnd) return {};
        std::vector<float> samples;
        ChunkSignal::read(processor.sampleSource(), window.readStart, window.readEnd - window.readStart, samples);
        TdtDecoderState state = TdtDecoderState::make(decoderLayers);
        const auto count = static_cast<std::int64_t>(samples.size());
        if (count < maxModelSamples) samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
        const bool warm = window.warmup > 0;
        const BatchRecognizer::WindowInference inference{
            .samples = samples,
            .originalLength = count,
            .actualAudioFrames = (count + frameSamples - 1) / frameSamples,
            .contextFrameAdjustment = 0,
            .isLastChunk = window.end >= total,
            .globalFrameOffset = window.readStart / frameSamples,
            .language = language,
            .emitTokensAfterGlobalFrame = warm ? std::optional<std::int64_t>(start / frameSamples) : std::nullopt,
            .initialTimeIndexOverride = warm ? std::optional<std::int64_t>(0) : std::nullopt,
        };
        return frameTokens(decoding.executeMLInferenceWithTimings(inference, state, stop));
    }

    static std::int64_t warmupOf(const ChunkStartDecision& decision) {
        return decision.useWarmupPrefix ? std::min(decision.start, bWarmupFrames * frameSamples) : 0;
    }

    WindowFrames frames(const ChunkStartDecision& decision, std::int64_t warmup) const {
        const Geometry window = geometry(decision.start, warmup, processor.totalSamples(), speechEnd);
        return {window.readStart / frameSamples, window.readEnd / frameSamples};
    }
};

ASRResult ChunkProcessor::processWithDualDecodeArbitration(BatchRecognizer& recognizer,
                                                           const std::vector<BatchRecognizer*>& workers,
                                                           std::int64_t decoderLayers, std::int64_t maxModelSamples,
                                                           std::chrono::steady_clock::time_point startTime,
                                                           const ProgressHandler& progressHandler,
                                                           std::optional<Language> language,
                                                           std::stop_token stop) const {
    const std::int64_t stride = strideSamples(windowSamples);
    const std::int64_t speechEnd = speechEndSamples();
    const std::vector<ChunkStartDecision> roleA = silenceAlignedChunkStarts(windowSamples, stride, false);
    const std::vector<ChunkStartDecision> roleB = silenceAlignedChunkStarts(windowSamples, stride, true);
    const std::vector<ChunkStartDecision> roleC = regularChunkStarts(stride);
    const std::size_t windowCount = std::min({roleA.size(), roleB.size(), roleC.size()});
    BatchRecognizer& decoding = workers.empty() ? recognizer : *workers.front();
    const DualDecode run{*this, decoding, decoderLayers, maxModelSamples, language, stop, speechEnd};
    const auto reportProgress = [&](std::size_t through) {
        if (progressHandler) {
            progressHandler(std::min(static_cast<double>(through + 1) / static_cast<double>(roleA.size()), 1.0));
        }
    };

    std::vector<Tokens> lists{run.decodeOneChunk(roleA.front().start, 0)};
    reportProgress(0);
    const std::size_t probeCount = std::min<std::size_t>(windowCount - 1, maxProbeWindows);
    run.checkCancellation();
    std::vector<Tokens> probesA;
    std::vector<Tokens> probesB;
    std::vector<Tokens> probesC;
    for (std::size_t i = 1; i <= probeCount; ++i) {
        probesA.push_back(run.decodeOneChunk(roleA[i].start, 0));
        const std::int64_t warmupB = DualDecode::warmupOf(roleB[i]);
        probesB.push_back(roleB[i].start == roleA[i].start && warmupB == 0 ? probesA.back()
                                                                          : run.decodeOneChunk(roleB[i].start, warmupB));
        probesC.push_back(roleC[i].start == roleA[i].start ? probesA.back() : run.decodeOneChunk(roleC[i].start, 0));
        if (i < probeCount) run.checkCancellation();
    }
    const std::int64_t tolerance =
        static_cast<std::int64_t>(std::min(std::trunc(overlapSeconds_ / 0.08), 1.0e15)) / 2;
    const DualDecodeArbiter::Decision decision = DualDecodeArbiter::decide(probesA, probesB, probesC, tolerance);
    logger_.debug(decision.logLine);
    const Role role = decision.role;

    const std::vector<Tokens>& chosenProbes = role == Role::c ? probesC : role == Role::b ? probesB : probesA;
    lists.insert(lists.end(), chosenProbes.begin(), chosenProbes.end());
    reportProgress(probeCount);
    const std::vector<ChunkStartDecision>& chosen = role == Role::c ? roleC : role == Role::b ? roleB : roleA;
    const auto warmupAt = [&](std::size_t index) {
        return role == Role::b && index >= 1 ? DualDecode::warmupOf(chosen[index]) : 0;
    };
    for (std::size_t i = probeCount + 1; i < chosen.size(); ++i) {
        run.checkCancellation();
        lists.push_back(run.decodeOneChunk(chosen[i].start, warmupAt(i)));
        reportProgress(i);
    }

    const Vocabulary vocabulary = recognizer.vocabulary();
    const SpliceSafeIds spliceSafe = spliceSafeTokenIds(vocabulary);
    const CaseVariantIds caseVariants = caseVariantCanonicalIds(vocabulary);
    const bool realign = recognizer.config().seamTimingRealignment();
    const auto window = [&](std::size_t index) -> std::optional<WindowFrames> {
        if (index >= chosen.size()) return std::nullopt;
        return run.frames(chosen[index], warmupAt(index));
    };
    Tokens merged = lists.front();
    std::vector<std::int64_t> seamFrames;
    for (std::size_t k = 0; k + 1 < lists.size(); ++k) {
        const std::optional<WindowFrames> left = window(k);
        const std::optional<WindowFrames> right = window(k + 1);
        std::optional<SeamWindows> seam;
        if (realign && left && right) seam = SeamWindows{*left, *right};
        if (right) seamFrames.push_back(right->decodeStart);
        merged = mergeChunks(merged, lists[k + 1], spliceSafe, caseVariants, seam);
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const FrameToken& a, const FrameToken& b) { return a.timestamp < b.timestamp; });
    merged = collapseSeamWordDuplicates(merged, vocabulary, seamFrames);
    const double processingTime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    return makeResult(recognizer, merged, processingTime);
}

}  // namespace tessaro
