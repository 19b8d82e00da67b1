/*
 * Builds the speech-model preparation errors: each factory fixes the kind and the user-facing
 * sentence through the private constructor, then fills in the payload that kind carries.
 */
#include "app/ParakeetPreparationError.hpp"

#include <algorithm>
#include <cmath>

namespace quenly {
namespace {

// Rounds up to decimal gigabytes so the user is never asked for less than needed: 1,500,000,000
// bytes gives 2, and exactly 1,000,000,000 gives 1.
std::string wholeGigabytes(std::int64_t bytes) {
    return std::to_string(static_cast<long long>(std::ceil(static_cast<double>(bytes) / 1'000'000'000.0)));
}

}  // namespace

ParakeetPreparationError::ParakeetPreparationError(Kind kind, const std::string& description)
    : std::runtime_error(description), kind_(kind) {}

ParakeetPreparationError ParakeetPreparationError::insufficientStorage(std::int64_t required, std::int64_t available) {
    ParakeetPreparationError error(Kind::insufficientStorage, "Free at least " + wholeGigabytes(required) +
                                                                  " GB of storage, then retry Parakeet in Settings.");
    error.required_ = required;
    error.available_ = std::max<std::int64_t>(available, 0);
    return error;
}

ParakeetPreparationError ParakeetPreparationError::backendsUnavailable(std::string primary, std::string fallback) {
    ParakeetPreparationError error(Kind::backendsUnavailable,
                                   "Vellora could not prepare Parakeet. Restart the computer, then retry in Settings.");
    // The two descriptions are kept for inspection but are left out of the sentence shown.
    error.primary_ = std::move(primary);
    error.fallback_ = std::move(fallback);
    return error;
}

ParakeetPreparationError ParakeetPreparationError::downloadFailed() {
    return {Kind::downloadFailed, "Vellora could not download Parakeet. Check your connection, then retry in Settings."};
}

ParakeetPreparationError ParakeetPreparationError::modelLoadFailed() {
    return {Kind::modelLoadFailed, "Vellora could not load Parakeet. Retry in Settings."};
}

// what() is not compared; the sentence follows from the kind and the required size, and both of
// those are compared here.
bool ParakeetPreparationError::operator==(const ParakeetPreparationError& other) const {
    return kind_ == other.kind_ && required_ == other.required_ && available_ == other.available_ &&
           primary_ == other.primary_ && fallback_ == other.fallback_;
}

}  // namespace quenly
