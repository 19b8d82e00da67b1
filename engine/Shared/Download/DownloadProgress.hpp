/*
 * Progress reports for a model download: a phase tag with the fields that phase uses, plus the
 * fraction of the whole operation. Defaulted equality compares every field, including those the
 * phase leaves at zero or empty.
 */
#pragma once

#include <string>

namespace tessaro {

struct DownloadPhase {
    enum class Kind { listing, downloading, compiling };

    Kind kind = Kind::listing;
    int completedFiles = 0;  // downloading
    int totalFiles = 0;      // downloading
    std::string modelName;   // compiling

    // The default state, equal to a default-constructed phase.
    static DownloadPhase listing() { return {}; }
    static DownloadPhase downloading(int completedFiles, int totalFiles) {
        return {Kind::downloading, completedFiles, totalFiles, {}};
    }
    static DownloadPhase compiling(std::string modelName) { return {Kind::compiling, 0, 0, std::move(modelName)}; }

    bool operator==(const DownloadPhase&) const = default;
};

struct DownloadProgress {
    double fractionCompleted = 0;  // of the whole operation, 0 to 1
    DownloadPhase phase;
    bool operator==(const DownloadProgress&) const = default;
};

}  // namespace tessaro
