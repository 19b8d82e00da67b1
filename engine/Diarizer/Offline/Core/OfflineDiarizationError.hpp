/*
 * Defines the single exception type of the offline diarization pipeline. Each static factory pairs
 * a Case with caller text. The private constructor builds what() from description() and stores the
 * raw text, so what(), errorCase() and text() agree for every error made through the factories.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace tessaro {

// The offline diarization pipeline's error; what() is the case's description.
class OfflineDiarizationError : public std::runtime_error {
public:
    enum class Case {
        modelNotLoaded,
        invalidConfiguration,
        invalidBatchSize,
        processingFailed,
        exportFailed,
        noSpeechDetected,
    };

    static OfflineDiarizationError modelNotLoaded(std::string text) { return {Case::modelNotLoaded, std::move(text)}; }
    static OfflineDiarizationError invalidConfiguration(std::string text) {
        return {Case::invalidConfiguration, std::move(text)};
    }
    static OfflineDiarizationError invalidBatchSize(std::string text) {
        return {Case::invalidBatchSize, std::move(text)};
    }
    static OfflineDiarizationError processingFailed(std::string text) {
        return {Case::processingFailed, std::move(text)};
    }
    static OfflineDiarizationError exportFailed(std::string text) { return {Case::exportFailed, std::move(text)}; }
    static OfflineDiarizationError noSpeechDetected() { return {Case::noSpeechDetected, {}}; }

    Case errorCase() const { return case_; }
    // The carried text; empty for noSpeechDetected.
    const std::string& text() const { return text_; }

    // Prefixes the text with a label for its case, except noSpeechDetected, which ignores the
    // text. The trailing return is reached only for a Case value outside the enumerators, such as
    // one cast from an integer, and gives an empty message.
    static std::string description(Case errorCase, const std::string& text) {
        switch (errorCase) {
            case Case::modelNotLoaded: return "Model not loaded: " + text;
            case Case::invalidConfiguration: return "Invalid configuration: " + text;
            case Case::invalidBatchSize: return "Invalid batch size: " + text;
            case Case::processingFailed: return "Processing failed: " + text;
            case Case::exportFailed: return "Failed to export data: " + text;
            case Case::noSpeechDetected: return "No speech detected in audio";
        }
        return "";
    }

private:
    // The base class is initialised before the members, so description() reads text intact before
    // text_ takes it by move.
    OfflineDiarizationError(Case errorCase, std::string text)
        : std::runtime_error(description(errorCase, text)), case_(errorCase), text_(std::move(text)) {}

    Case case_;
    std::string text_;
};

}  // namespace tessaro
