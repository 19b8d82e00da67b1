#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tessaro {

// The LS-EEND family's error. It has no sentence of its own: what() is the
// case name with the payload, and message() the payload alone.
class LSEENDError : public std::runtime_error {
public:
    enum class Case { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };

    static LSEENDError initializationFailed(std::string message);
    static LSEENDError inferenceFailed(std::string message);
    static LSEENDError invalidInputSize(std::string message);
    static LSEENDError notInitialized();
    // "Input size mismatch: new=<offered> expected=<expected>".
    static LSEENDError inputSizeMismatch(std::int64_t offered, std::int64_t expected);

    Case errorCase() const { return case_; }
    const std::string& message() const { return message_; }

private:
    LSEENDError(Case errorCase, std::string message);

    Case case_;
    std::string message_;
};

}  // namespace tessaro
