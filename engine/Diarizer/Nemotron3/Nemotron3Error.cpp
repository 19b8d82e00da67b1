/*
 * Builds the diarizer's three error kinds: each factory passes a fixed prefix that is joined with
 * the caller's text for what(), while message() keeps the caller's text alone and errorCase()
 * keeps the kind.
 */
#include "engine/Diarizer/Nemotron3/Nemotron3Error.hpp"

#include <utility>

namespace tessaro {

// Only what() carries the prefix; message_ keeps the caller's text unchanged.
Nemotron3Error::Nemotron3Error(Case errorCase, const std::string& prefix, std::string message)
    : std::runtime_error(prefix + message), case_(errorCase), message_(std::move(message)) {}

Nemotron3Error Nemotron3Error::modelLoadFailed(std::string message) {
    return Nemotron3Error(Case::modelLoadFailed, "Failed to load Nemotron 3 diarization model: ", std::move(message));
}

Nemotron3Error Nemotron3Error::inferenceFailed(std::string message) {
    return Nemotron3Error(Case::inferenceFailed, "Nemotron 3 diarization inference failed: ", std::move(message));
}

Nemotron3Error Nemotron3Error::invalidState(std::string message) {
    return Nemotron3Error(Case::invalidState, "Invalid Nemotron 3 diarization state: ", std::move(message));
}

}  // namespace tessaro
