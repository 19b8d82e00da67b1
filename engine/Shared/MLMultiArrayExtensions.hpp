#pragma once

#include "platform/ml/MLMultiArray.hpp"

namespace tessaro {

// Sets every element to `value`: whole-buffer fills for dense arrays of the
// usual types, element by element otherwise.
void resetData(platform::ml::MLMultiArray& array, double value);

// Copies the first destination-count elements of `source`, by linear index,
// into `destination` (one block move when shapes, layouts and types match).
// A source with fewer elements is refused with MLError shapeMismatch and
// nothing is written. Overlapping arrays are read whole before anything is written.
void copyData(platform::ml::MLMultiArray& destination, const platform::ml::MLMultiArray& source);

// Touches the first and last element so the buffer is resident before a prediction.
void prefetchToNeuralEngine(const platform::ml::MLMultiArray& array);

}  // namespace tessaro
