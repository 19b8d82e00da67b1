/*
 * Declares the Sortformer error type: a runtime_error tagged with one of nine cases. It can be
 * made only through the static factories, because the constructor is private. Each factory
 * forwards its message, while the two that take no argument pass an empty one. So for those two,
 * message() stays empty while what() holds the fixed sentence that description() picks.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace tessaro {

// The error of the Sortformer diarizers and their models; what() is the case's description.
class SortformerError : public std::runtime_error {
public:
    enum class Case {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };

    static SortformerError modelLoadFailed(std::string message) { return {Case::modelLoadFailed, std::move(message)}; }
    static SortformerError preprocessorFailed(std::string message) {
        return {Case::preprocessorFailed, std::move(message)};
    }
    static SortformerError inferenceFailed(std::string message) { return {Case::inferenceFailed, std::move(message)}; }
    static SortformerError invalidState(std::string message) { return {Case::invalidState, std::move(message)}; }
    static SortformerError configurationError(std::string message) {
        return {Case::configurationError, std::move(message)};
    }
    static SortformerError insufficientChunkLength(std::string message) {
        return {Case::insufficientChunkLength, std::move(message)};
    }
    static SortformerError insufficientPredsLength(std::string message) {
        return {Case::insufficientPredsLength, std::move(message)};
    }
    // No message is stored; what() still reads the full sentence from description().
    static SortformerError notInitialized() { return {Case::notInitialized, {}}; }
    static SortformerError invalidAudioData() { return {Case::invalidAudioData, {}}; }

    Case errorCase() const { return case_; }
    // The carried text; empty for the last two cases.
    const std::string& message() const { return message_; }

    // Static so the constructor can call it in its base-class initializer, before case_ and
    // message_ exist.
    static std::string description(Case errorCase, const std::string& message);

private:
    SortformerError(Case errorCase, std::string message);

    // Returned by errorCase() so callers can branch on the kind of failure without parsing what().
    Case case_;
    std::string message_;
};

}  // namespace tessaro
