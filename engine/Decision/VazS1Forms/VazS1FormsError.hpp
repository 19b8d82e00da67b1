#pragma once

#include <stdexcept>
#include <string>

namespace tessaro {

// The option scorer's errors; what() is the user-facing description.
class VazS1FormsError : public std::runtime_error {
public:
    enum class Case { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };

    static VazS1FormsError invalidOptionCount(long long count);
    static VazS1FormsError emptyOption(long long index);
    static VazS1FormsError invalidModel(std::string message);
    static VazS1FormsError invalidOutput(std::string message);
    static VazS1FormsError emptyContext();

    Case errorCase() const { return case_; }
    // The count, index or message the case carries; empty for emptyContext.
    const std::string& payload() const { return payload_; }

    bool operator==(const VazS1FormsError& other) const { return case_ == other.case_ && payload_ == other.payload_; }

private:
    VazS1FormsError(Case errorCase, std::string payload, const std::string& description)
        : std::runtime_error(description), case_(errorCase), payload_(std::move(payload)) {}

    Case case_;
    std::string payload_;
};

}  // namespace tessaro
