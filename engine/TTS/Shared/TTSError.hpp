#pragma once

#include <exception>
#include <string>

namespace tessaro {

// The synthesis error shared by the synthesisers. Another error is never wrapped:
// callers put its description into the payload.
class TTSError : public std::exception {
public:
    enum class Case { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    // The payload is a message, or a model name for corruptedModel and modelNotFound.
    TTSError(Case errorCase, std::string payload);

    Case errorCase() const { return case_; }
    const std::string& payload() const { return payload_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Case case_;
    std::string payload_;
    std::string description_;
};

}  // namespace tessaro
