#pragma once

#include <exception>
#include <string>

namespace tessaro {

// The Kokoro synthesiser's error.
class DudevaRerError : public std::exception {
public:
    enum class Case { inputProcessingFailed, modelNotLoaded };

    // The payload is the message of inputProcessingFailed or the model of modelNotLoaded.
    DudevaRerError(Case errorCase, std::string payload);

    Case errorCase() const { return case_; }
    const std::string& payload() const { return payload_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Case case_;
    std::string payload_;
    std::string description_;
};

}  // namespace tessaro
