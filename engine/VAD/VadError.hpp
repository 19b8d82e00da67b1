/*
 * Defines the Silero detector's exception; it can be built only through the three factories
 * because the constructor is private. what() returns the description fixed at construction, while
 * errorCase() and message() expose the case and the raw detail.
 */
#pragma once

#include <exception>
#include <string>

namespace tessaro {

// The Silero detector's failure; what() is the user-facing description.
class VadError : public std::exception {
public:
    enum class Case { notInitialized, modelLoadingFailed, modelProcessingFailed };

    static VadError notInitialized() { return VadError(Case::notInitialized, {}); }
    static VadError modelLoadingFailed() { return VadError(Case::modelLoadingFailed, {}); }
    static VadError modelProcessingFailed(std::string message) {
        return VadError(Case::modelProcessingFailed, std::move(message));
    }

    Case errorCase() const { return case_; }
    const std::string& message() const { return message_; }
    // The pointer stays valid only as long as this error object lives.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    VadError(Case errorCase, std::string message);

    Case case_;
    std::string message_;
    std::string description_;
};

}  // namespace tessaro
