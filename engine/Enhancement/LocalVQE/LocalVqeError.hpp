/*
 * Defines the enhancer's error type: each failure is one Case with a readable message built by its
 * factory.
 */
#pragma once

#include <exception>
#include <string>

namespace tessaro {

// The LocalVQE component's failure; what() is the user-facing description.
class LocalVqeError : public std::exception {
public:
    enum class Case { modelLoadingFailed, lengthMismatch, modelProcessingFailed, notInitialized };

    static LocalVqeError modelLoadingFailed(const std::string& message) {
        return {Case::modelLoadingFailed, "Failed to load LocalVQE model: " + message};
    }
    // Reports both sample counts, such as mic (4096) and reference (4000).
    static LocalVqeError lengthMismatch(std::size_t mic, std::size_t reference) {
        return {Case::lengthMismatch, "LocalVQE mic (" + std::to_string(mic) + ") and reference (" +
                                          std::to_string(reference) + ") sample counts differ"};
    }
    static LocalVqeError modelProcessingFailed(const std::string& message) {
        return {Case::modelProcessingFailed, "LocalVQE processing failed: " + message};
    }
    static LocalVqeError notInitialized() { return {Case::notInitialized, "LocalVQE not initialized"}; }

    Case errorCase() const { return case_; }
    // The pointer stays valid only while the error object lives.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    // Private, so errors come only from the factories and each case carries its fixed message
    // prefix.
    LocalVqeError(Case errorCase, std::string description) : case_(errorCase), description_(std::move(description)) {}

    Case case_;
    std::string description_;
};

}  // namespace tessaro
