#pragma once

#include <cstddef>
#include <vector>

// Room ahead in a synthesised result that grows chunk by chunk. Growing it by
// doubling holds the whole result twice at each step and leaves up to as much
// again unused, so a long text costs memory in proportion to its length.
namespace tessaro::SampleReservation {

// The samples still to come: `unitsLeft` units of input at the rate so far
// (`samplesDone` over `unitsDone`, none before any unit), rounded up, plus
// `fixedAhead` samples known in advance; at most a vector's maximum size.
std::size_t expectedRemainder(std::size_t samplesDone, std::size_t unitsDone, std::size_t unitsLeft,
                              double fixedAhead = 0);

// Before `incoming` samples are appended: when they do not fit the capacity,
// reserves room for them, for `expectedAfter` more and for one more piece of
// their size, which absorbs small errors of the estimate. Only a hint: when
// that room is beyond a vector's size or cannot be had, nothing is reserved
// and the vector grows as it would have anyway.
void reserveAhead(std::vector<float>& samples, std::size_t incoming, std::size_t expectedAfter);

}  // namespace tessaro::SampleReservation
