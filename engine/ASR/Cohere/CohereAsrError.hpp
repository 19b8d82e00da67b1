/*
 * Declares the Cohere recogniser's exception, which keeps the case and the unprefixed message
 * beside the prefixed what() text; each static factory builds one case.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace tessaro {

// The Cohere Transcribe recogniser's error; what() is the case's prefix
// followed by its message.
class CohereAsrError : public std::runtime_error {
public:
    enum class Case { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

    CohereAsrError(Case errorCase, std::string message);

    // There is a factory for each case but generationFailed, which is built with the constructor.
    static CohereAsrError modelNotFound(std::string message) { return {Case::modelNotFound, std::move(message)}; }
    static CohereAsrError encodingFailed(std::string message) { return {Case::encodingFailed, std::move(message)}; }
    static CohereAsrError decodingFailed(std::string message) { return {Case::decodingFailed, std::move(message)}; }
    static CohereAsrError invalidInput(std::string message) { return {Case::invalidInput, std::move(message)}; }

    Case errorCase() const { return case_; }
    // The text as given, without the prefix that what() carries.
    const std::string& message() const { return message_; }

    static std::string description(Case errorCase, const std::string& message);

private:
    Case case_;
    std::string message_;
};

}  // namespace tessaro
