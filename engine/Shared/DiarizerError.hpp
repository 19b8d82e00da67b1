#pragma once

#include <stdexcept>

namespace tessaro {

// The diarizers' error. Only the cases the shared memory helpers throw live here so far.
class DiarizerError : public std::runtime_error {
public:
    enum class Case { memoryAllocationFailed, invalidArrayBounds };

    explicit DiarizerError(Case errorCase) : std::runtime_error(description(errorCase)), case_(errorCase) {}

    Case errorCase() const { return case_; }

    static const char* description(Case errorCase) {
        switch (errorCase) {
            case Case::memoryAllocationFailed: return "Failed to allocate ANE-aligned memory.";
            case Case::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
        }
        return "";
    }

private:
    Case case_;
};

}  // namespace tessaro
