#pragma once

#include <cstddef>
#include <functional>

namespace platform::ml::mil {

// The backend's threads: one pool for every model, hardware threads unless a
// test or benchmark sets another count. The predicting thread works too.
void setThreadCount(std::size_t count);
std::size_t threadCount();
// Runs body(index) for every index in [0, count) across the backend's threads.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

// The plain reference kernels instead of the fast ones (tests and debugging).
void setReferenceKernels(bool on);
bool referenceKernels();

}  // namespace platform::ml::mil
