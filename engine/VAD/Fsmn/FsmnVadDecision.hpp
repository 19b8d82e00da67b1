#pragma once

#include <span>
#include <vector>

namespace tessaro {

// A speech segment in milliseconds from the start of the audio.
struct FsmnVadSegment {
    int startMs = 0;
    int endMs = 0;
    bool operator==(const FsmnVadSegment&) const = default;
};

// Speech segments from per-frame (10 ms) silence probabilities: a ring of the
// last 20 speech flags opens speech above 14, silence of 80 frames ends it,
// and no segment runs past 6000 frames.
std::vector<FsmnVadSegment> decideFsmnSegments(std::span<const float> silence);

}  // namespace tessaro
