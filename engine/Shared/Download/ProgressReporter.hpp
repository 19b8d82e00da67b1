#pragma once

#include "engine/Shared/Download/DownloadProgress.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tessaro {

// Called with the bytes the current file holds so far and its expected size.
using ByteProgressCallback = std::function<void(std::int64_t, std::int64_t)>;

// Turns the events of a download phase into fractions of the whole operation;
// the download phase covers 0 to `downloadPhaseWeight`.
struct ProgressReporter {
    std::function<void(const DownloadProgress&)> handler;  // callable from any thread
    double downloadPhaseWeight = 1.0;

    void reportListing() const;
    void reportDownload(int completedFiles, int totalFiles, std::int64_t completedBytes,
                        std::int64_t totalBytes) const;
    // Empty when there is no handler.
    ByteProgressCallback liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                           int totalFiles) const;

    static double phaseFraction(int completedFiles, int totalFiles, std::int64_t doneBytes, std::int64_t totalBytes);
};

// Progress of files downloading in parallel: finished files plus the bytes of
// files in transfer, reported one at a time and never going backwards.
class ConcurrentProgress {
public:
    ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);

    ByteProgressCallback liveBytesCallback(int fileIndex);
    // Returns the new number of finished files.
    int fileCompleted(int fileIndex, std::int64_t size);

private:
    struct Counters {
        std::map<int, std::int64_t> inFlightBytes;
        std::int64_t completedBytes = 0;
        int completedFiles = 0;
        double maxFraction = 0.0;
    };

    void emitLocked(Counters& counters, int phaseFiles);

    std::mutex mutex_;
    Counters state_;
    ProgressReporter reporter_;
    std::int64_t totalBytes_;
    int totalFiles_;
};

}  // namespace tessaro
