#pragma once

namespace tessaro {

// One speaker's speech in seconds from the start of the audio, end exclusive.
struct Nemotron3Segment {
    int speakerIndex = 0;
    float startSeconds = 0;
    float endSeconds = 0;

    bool operator==(const Nemotron3Segment&) const = default;
};

}  // namespace tessaro
