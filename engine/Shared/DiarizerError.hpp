/*
 * One exception type for the diarizer family. Each Case picks the fixed sentence that what()
 * returns, and errorCase() lets callers branch without parsing text. Only processingFailed adds
 * caller text, and only through its factory, because the two-argument constructor is private.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace tessaro {

// The error of the chunked diarizer family, its models and the shared memory
// helpers; what() is the case's description.
class DiarizerError : public std::runtime_error {
public:
    enum class Case {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    // Every case but processingFailed, which carries a message.
    explicit DiarizerError(Case errorCase) : DiarizerError(errorCase, {}) {}

    // This is the only way to attach a message, since the public constructor always passes an
    // empty one.
    static DiarizerError processingFailed(std::string message) {
        return DiarizerError(Case::processingFailed, std::move(message));
    }

    Case errorCase() const { return case_; }
    // processingFailed's message; empty for the other cases.
    const std::string& message() const { return message_; }

    // It is static so the sentence can be built while the base class is initialised;
    // processingFailed with "timeout" gives "Processing failed: timeout".
    static std::string description(Case errorCase, const std::string& message = {}) {
        switch (errorCase) {
            case Case::processingFailed: return "Processing failed: " + message;
            case Case::notInitialized: return "Diarization system not initialized. Call initialize() first.";
            case Case::modelDownloadFailed: return "Failed to download required models.";
            case Case::modelCompilationFailed: return "Failed to compile CoreML models.";
            case Case::embeddingExtractionFailed: return "Failed to extract speaker embedding from audio.";
            case Case::invalidAudioData: return "Invalid audio data provided.";
            case Case::memoryAllocationFailed: return "Failed to allocate ANE-aligned memory.";
            case Case::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
        }
        // Reached only for a value outside the listed enumerators, such as one cast from an
        // integer.
        return "";
    }

private:
    // The base is initialised before message_, so description reads message before the move
    // empties it.
    DiarizerError(Case errorCase, std::string message)
        : std::runtime_error(description(errorCase, message)), case_(errorCase), message_(std::move(message)) {}

    Case case_;
    std::string message_;
};

}  // namespace tessaro
