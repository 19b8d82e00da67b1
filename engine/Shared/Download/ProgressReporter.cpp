/*
 * Maps download events to an overall fraction scaled by downloadPhaseWeight and hands it, with a
 * DownloadPhase, to the handler. ProgressReporter serves one file at a time: reportDownload after
 * whole files, and a live callback adding a file's written bytes to those of earlier files.
 * ConcurrentProgress guards per-file in-flight counts, finished totals and the highest fraction
 * reported under one mutex. Each parallel transfer updates its own entry, and the sum is reported.
 */
#include "engine/Shared/Download/ProgressReporter.hpp"

#include <algorithm>

namespace tessaro {

double ProgressReporter::phaseFraction(int completedFiles, int totalFiles, std::int64_t doneBytes,
                                       std::int64_t totalBytes) {
    // No files counts as done. Without a byte total the fraction falls back to files (3 of 4 gives
    // 0.75); with one it uses bytes (600 of 800 gives 0.75). It is clamped at 1.0.
    if (totalFiles < 1) return 1.0;
    const double fraction = totalBytes < 1 ? static_cast<double>(completedFiles) / totalFiles
                                           : static_cast<double>(doneBytes) / static_cast<double>(totalBytes);
    return std::min(fraction, 1.0);
}

void ProgressReporter::reportListing() const {
    if (handler) handler({0.0, DownloadPhase::listing()});
}

void ProgressReporter::reportDownload(int completedFiles, int totalFiles, std::int64_t completedBytes,
                                      std::int64_t totalBytes) const {
    if (!handler) return;
    handler({downloadPhaseWeight * phaseFraction(completedFiles, totalFiles, completedBytes, totalBytes),
             DownloadPhase::downloading(completedFiles, totalFiles)});
}

ByteProgressCallback ProgressReporter::liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes,
                                                         int fileIndex, int totalFiles) const {
    if (!handler) return {};
    // Copies the reporter, so the callback outlives this object. The expected-size argument is
    // ignored in favour of totalBytes.
    return [reporter = *this, baseBytes, totalBytes, fileIndex, totalFiles](std::int64_t written, std::int64_t) {
        // Without a byte total, live updates report nothing. Example otherwise: base 300, written
        // 150, total 900, weight 0.8 gives 0.4.
        if (totalBytes < 1) return;
        const double done = static_cast<double>(baseBytes + written);
        const double fraction = totalFiles < 1 ? 1.0 : std::min(done / static_cast<double>(totalBytes), 1.0);
        reporter.handler({reporter.downloadPhaseWeight * fraction, DownloadPhase::downloading(fileIndex, totalFiles)});
    };
}

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

ByteProgressCallback ConcurrentProgress::liveBytesCallback(int fileIndex) {
    // Captures this, so the ConcurrentProgress must outlive every callback it hands out.
    return [this, fileIndex](std::int64_t written, std::int64_t) {
        if (totalBytes_ < 1) return;
        std::lock_guard lock(mutex_);
        // Replaces rather than adds, since written is the file's running total.
        state_.inFlightBytes[fileIndex] = written;
        emitLocked(state_, state_.completedFiles);
    };
}

int ConcurrentProgress::fileCompleted(int fileIndex, std::int64_t size) {
    std::lock_guard lock(mutex_);
    state_.inFlightBytes.erase(fileIndex);
    // The file's bytes move from in-flight to completed; a negative size adds nothing.
    state_.completedBytes += std::max<std::int64_t>(size, 0);
    state_.completedFiles += 1;
    emitLocked(state_, state_.completedFiles);
    return state_.completedFiles;
}

void ConcurrentProgress::emitLocked(Counters& counters, int phaseFiles) {
    std::int64_t inFlight = 0;
    for (const auto& [index, bytes] : counters.inFlightBytes) inFlight += bytes;
    const std::int64_t done = counters.completedBytes + inFlight;
    const double candidate =
        reporter_.downloadPhaseWeight * ProgressReporter::phaseFraction(phaseFiles, totalFiles_, done, totalBytes_);
    // A lower candidate re-reports the previous maximum, so a file whose count drops cannot pull
    // progress back.
    if (counters.maxFraction <= candidate) counters.maxFraction = candidate;
    // The handler runs with mutex_ held, so it must not call back into this object.
    if (reporter_.handler) {
        reporter_.handler({counters.maxFraction, DownloadPhase::downloading(phaseFiles, totalFiles_)});
    }
}

}  // namespace tessaro
