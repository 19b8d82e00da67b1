#pragma once

#include "engine/ASR/Parakeet/AsrTypes.hpp"

#include <string>
#include <vector>

namespace tessaro {

// How both unified recognisers turn decoded tokens into timings.
namespace UnifiedTokenTimings {

// The piece with every word mark as a space.
std::string spacedPiece(std::string piece);
// A token that starts inside the previous one's span ends that one at its
// start, never before the previous one's own start.
void realignAndAppend(std::vector<TokenTiming>& timings, TokenTiming timing);

}  // namespace UnifiedTokenTimings

}  // namespace tessaro
