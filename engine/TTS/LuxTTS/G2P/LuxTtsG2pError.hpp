#pragma once

#include <exception>
#include <string>

namespace tessaro {

// The LuxTTS error case that the G2P's construction raises. what() is the
// user-facing sentence.
class LuxTtsG2pError : public std::exception {
public:
    enum class Case { tokenizerFailed };

    static LuxTtsG2pError tokenizerFailed(std::string message);

    Case errorCase() const { return case_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    LuxTtsG2pError(Case errorCase, std::string message, std::string description);

    Case case_;
    std::string message_;
    std::string description_;
};

}  // namespace tessaro
