#pragma once

namespace tessaro {

// Wall time per stage in milliseconds; a chain leaves the stages it lacks at 0.
struct DudevaRerStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;
    double nativeSource = 0;
    double decoder = 0;
    double generator = 0;

    // The ten fields added in declaration order.
    double totalMs() const {
        return albert + postAlbert + alignment + prosody + noise + vocoder + tail + nativeSource + decoder + generator;
    }

    bool operator==(const DudevaRerStageTimings&) const = default;
};

}  // namespace tessaro
