#pragma once

#include <cstddef>
#include <span>

namespace tessaro {

// Where a chain writes a chunk's audio when the chunks of a long text are
// joined: told the expected count as soon as the frames are known, so the
// joined samples are reserved before the audio stages' working arrays exist,
// and the audio lands in place instead of being held twice.
class DudevaRerSampleSink {
public:
    virtual ~DudevaRerSampleSink() = default;
    // The chunk will likely bring `count` samples.
    virtual void expect(std::size_t count) = 0;
    // Room for the chunk's `count` samples, which the chain fills.
    virtual std::span<float> room(std::size_t count) = 0;
};

}  // namespace tessaro
