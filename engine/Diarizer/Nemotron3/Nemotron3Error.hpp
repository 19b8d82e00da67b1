#pragma once

#include <stdexcept>
#include <string>

namespace tessaro {

// The Nemotron 3 diarizer's error; what() is its description.
class Nemotron3Error : public std::runtime_error {
public:
    enum class Case { modelLoadFailed, inferenceFailed, invalidState };

    // "Failed to load Nemotron 3 diarization model: " + message.
    static Nemotron3Error modelLoadFailed(std::string message);
    // "Nemotron 3 diarization inference failed: " + message.
    static Nemotron3Error inferenceFailed(std::string message);
    // "Invalid Nemotron 3 diarization state: " + message.
    static Nemotron3Error invalidState(std::string message);

    Case errorCase() const { return case_; }
    const std::string& message() const { return message_; }

private:
    Nemotron3Error(Case errorCase, const std::string& prefix, std::string message);

    Case case_;
    std::string message_;
};

}  // namespace tessaro
