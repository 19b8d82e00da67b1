/*
 * Chooses among three window layouts by decoding trial windows, then transcribes the rest of the
 * recording under the winner on a single recogniser. Layouts A and B place starts at silences,
 * with B also giving warm-up prefixes, and C uses the plain stride grid. All three share window 0
 * at sample 0. DualDecode::probe decodes up to three further windows under each layout,
 * DualDecodeArbiter picks a role from those lists, and that role's probes are kept while its
 * remaining windows are decoded in order. merge then folds the per-window token lists at their
 * seams into the final result.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkSignal.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/DualDecodeArbiter.hpp"
#include "engine/Shared/Download/CancellationError.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessaro {

namespace {

constexpr std::int64_t frameSamples = ChunkSignal::frameSamples;
// The model window less one mel hop, floored to whole frames (239,840 → 187 frames); windows here
// carry no mel context.
constexpr std::int64_t windowSamples = 239360;
// At most three windows after window 0 are decoded under every layout before the arbiter chooses.
constexpr std::int64_t maxProbeWindows = 3;
// A layout-B window's warm-up is at most seven frames (8,960 samples) and never more than its
// start.
constexpr std::int64_t bWarmupFrames = 7;

using Tokens = std::vector<FrameToken>;

// Where one window reads and ends. The last window is widened to the left
// (in whole frames, as warm-up) so that it fills a model window.
struct Geometry {
    std::int64_t warmup;
    std::int64_t end;
    std::int64_t readStart;
    std::int64_t readEnd;
};

Geometry geometry(std::int64_t start, std::int64_t warmup, std::int64_t total, std::int64_t speechEnd) {
    // The final window reads no further than the end of the speech.
    const std::int64_t limit = std::min(speechEnd, total);
    std::int64_t length = std::max(windowSamples - warmup, frameSamples);
    // A window other than the first that would reach the end is widened to the left by whole
    // frames of warm-up until it fills the model window, but never past sample 0. Example: start
    // 1,000,000, total 1,100,000, speech end 1,090,000. Then (239,360 − 90,000) / 1,280 = 116
    // frames, so the warm-up is 148,480 and the read runs from 851,520 to 1,090,000.
    if (start + length >= total && start > 0 && limit - start > 0) {
        const std::int64_t frames = (windowSamples - (limit - start)) / frameSamples;
        if (frames > 0) {
            warmup = std::max(warmup, std::min(frames * frameSamples, start / frameSamples * frameSamples));
            length = std::max(windowSamples - warmup, frameSamples);
        }
    }
    const std::int64_t end = start + length;
    // readEnd is the window end when that lies inside the recording; for the last window it is the
    // speech limit instead.
    return {warmup, end, start - warmup, end < total ? end : limit};
}

}  // namespace

// One arbitration: three window layouts probed on the first windows, one
// chosen for the rest, all decoded one after another on one recogniser.
struct ChunkProcessor::DualDecode {
    using Layout = std::vector<ChunkStartDecision>;
    using Lists = std::vector<Tokens>;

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

    // One window from a fresh decoder state; a window that starts at or after
    // the end of the speech decodes nothing.
    Tokens decodeOneChunk(std::int64_t start, std::int64_t warmup) const {
        const std::int64_t total = processor.totalSamples();
        const Geometry window = geometry(start, warmup, total, speechEnd);
        // Nothing is decoded when the start lies at or past the window end, the recording end or
        // the read end, such as a start after the speech end.
        if (start >= std::min(window.end, total) || start >= window.readEnd) return {};
        std::vector<float> samples;
        ChunkSignal::read(processor.sampleSource(), window.readStart, window.readEnd - window.readStart, samples);
        // A fresh state per window means no decoder state carries over between windows; only the
        // merge links them.
        TdtDecoderState state = TdtDecoderState::make(decoderLayers);
        const auto count = static_cast<std::int64_t>(samples.size());
        // Short reads are padded with zeros to the model input length, while originalLength and
        // actualAudioFrames (rounded up to whole frames) keep the real count.
        if (count < maxModelSamples) samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
        // With warm-up, the window's own start frame is passed as emitTokensAfterGlobalFrame and
        // the time index restarts at 0. The frame offset counts from the read start, warm-up
        // included.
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

    // Windows 1 to `count` under each layout; a layout starting where role A
    // does (B without warm-up) takes A's list instead of decoding it again.
    std::array<Lists, 3> probe(const std::array<const Layout*, 3>& layouts, std::size_t count) const {
        std::array<Lists, 3> probes;
        const Layout& a = *layouts[0];
        const Layout& b = *layouts[1];
        const Layout& c = *layouts[2];
        // Window 0 starts at sample 0 in all three layouts and the caller decodes it once, so
        // probing begins at index 1.
        for (std::size_t i = 1; i <= count; ++i) {
            probes[0].push_back(decodeOneChunk(a[i].start, 0));
            const std::int64_t warmupB = warmupOf(b[i]);
            // B reuses A's list when it starts at the same place without warm-up, and C reuses it
            // whenever it starts where A does, so identical windows are decoded once.
            probes[1].push_back(b[i].start == a[i].start && warmupB == 0 ? probes[0].back()
                                                                         : decodeOneChunk(b[i].start, warmupB));
            probes[2].push_back(c[i].start == a[i].start ? probes[0].back() : decodeOneChunk(c[i].start, 0));
            // Cancellation is checked between windows here; the caller checks again before it
            // decodes more.
            if (i < count) checkCancellation();
        }
        return probes;
    }

    // Window lists folded in order with seams of the chosen layout, sorted by
    // time, then cleaned of seam duplicates.
    Tokens merge(const Lists& lists, const Layout& chosen, bool warmups, BatchRecognizer& recognizer) const {
        const Vocabulary vocabulary = recognizer.vocabulary();
        const SpliceSafeIds spliceSafe = spliceSafeTokenIds(vocabulary);
        const CaseVariantIds caseVariants = caseVariantCanonicalIds(vocabulary);
        const bool realign = recognizer.config().seamTimingRealignment();
        Tokens merged = lists.front();
        std::vector<std::int64_t> seamFrames;
        for (std::size_t k = 0; k + 1 < lists.size(); ++k) {
            const std::optional<WindowFrames> left = frames(chosen, k, warmups);
            const std::optional<WindowFrames> right = frames(chosen, k + 1, warmups);
            std::optional<SeamWindows> seam;
            // Seam timing realignment gets both windows' frame extents only when the config
            // enables it and both windows exist. The seam frames used for duplicate collapse are
            // gathered either way.
            if (realign && left && right) seam = SeamWindows{*left, *right};
            if (right) seamFrames.push_back(right->decodeStart);
            merged = processor.mergeChunks(merged, lists[k + 1], spliceSafe, caseVariants, seam);
        }
        // The sort is stable, so tokens with equal timestamps keep their merge order.
        std::stable_sort(merged.begin(), merged.end(),
                         [](const FrameToken& a, const FrameToken& b) { return a.timestamp < b.timestamp; });
        return processor.collapseSeamWordDuplicates(merged, vocabulary, seamFrames);
    }

    // The frame extent of window `index` of a layout, warm-up included.
    std::optional<WindowFrames> frames(const Layout& layout, std::size_t index, bool warmups) const {
        if (index >= layout.size()) return std::nullopt;
        // Window 0 never has warm-up; later windows have it only when the chosen layout is B.
        const std::int64_t warmup = warmups && index >= 1 ? warmupOf(layout[index]) : 0;
        const Geometry window = geometry(layout[index].start, warmup, processor.totalSamples(), speechEnd);
        // decodeStart is the read start in frames, so it includes any warm-up.
        return WindowFrames{window.readStart / frameSamples, window.readEnd / frameSamples};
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
    const DualDecode::Layout roleA = silenceAlignedChunkStarts(windowSamples, stride, false);
    const DualDecode::Layout roleB = silenceAlignedChunkStarts(windowSamples, stride, true);
    const DualDecode::Layout roleC = regularChunkStarts(stride);
    // Every window is decoded one after another on the first worker, or on the given recogniser
    // when there are no workers.
    BatchRecognizer& decoding = workers.empty() ? recognizer : *workers.front();
    const DualDecode run{*this, decoding, decoderLayers, maxModelSamples, language, stop, speechEnd};
    const auto reportProgress = [&](std::size_t through) {
        if (progressHandler) {
            // Progress is counted against layout A's window count and clipped to 1 when the chosen
            // layout has more windows.
            progressHandler(std::min(static_cast<double>(through + 1) / static_cast<double>(roleA.size()), 1.0));
        }
    };

    DualDecode::Lists lists{run.decodeOneChunk(roleA.front().start, 0)};
    reportProgress(0);
    // Each layout holds at least start 0, so windowCount is at least 1 and probeCount cannot
    // underflow. With five windows in each layout, three are probed.
    const std::size_t windowCount = std::min({roleA.size(), roleB.size(), roleC.size()});
    const std::size_t probeCount = std::min<std::size_t>(windowCount - 1, maxProbeWindows);
    run.checkCancellation();
    const std::array<DualDecode::Lists, 3> probes = run.probe({&roleA, &roleB, &roleC}, probeCount);
    // The arbiter tolerance in frames is half the overlap counted in 0.08-second frames: 2.0 s
    // gives 25 / 2 = 12. The cap keeps the cast in range.
    const std::int64_t tolerance =
        static_cast<std::int64_t>(std::min(std::trunc(overlapSeconds_ / 0.08), 1.0e15)) / 2;
    const DualDecodeArbiter::Decision decision = DualDecodeArbiter::decide(probes[0], probes[1], probes[2], tolerance);
    logger_.debug(decision.logLine);

    const std::size_t role = static_cast<std::size_t>(decision.role);
    const DualDecode::Layout& chosen = *std::array<const DualDecode::Layout*, 3>{&roleA, &roleB, &roleC}[role];
    // Warm-up prefixes are applied only when layout B is chosen; A and C decode every window from
    // its start.
    const bool warmups = decision.role == DualDecodeArbiter::Role::b;
    // The chosen layout's probed lists follow window 0, so its windows 1 to probeCount are not
    // decoded again.
    lists.insert(lists.end(), probes[role].begin(), probes[role].end());
    reportProgress(probeCount);
    // probeCount never exceeds the chosen layout's size minus one. The loop therefore resumes
    // right after the probes and ends with one list per window.
    for (std::size_t i = probeCount + 1; i < chosen.size(); ++i) {
        run.checkCancellation();
        lists.push_back(run.decodeOneChunk(chosen[i].start, warmups ? DualDecode::warmupOf(chosen[i]) : 0));
        reportProgress(i);
    }
    // The vocabulary and config used for merging come from the given recogniser, not from the
    // decoding worker.
    const Tokens merged = run.merge(lists, chosen, warmups, recognizer);
    const double processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    return makeResult(recognizer, merged, processingTime);
}

}  // namespace tessaro
