#pragma once

#include <exception>
#include <string>

namespace tessaro {

// The ANE-v3 chain's error. It has no sentence of its own: what() names the
// case and its text, e.g. missingModel("Static buckets").
class DudevaRerV3Error : public std::exception {
public:
    enum class Case { invalidInput, missingOutput, missingModel };

    static DudevaRerV3Error invalidInput(std::string message) { return {Case::invalidInput, std::move(message)}; }
    static DudevaRerV3Error missingOutput(std::string name) { return {Case::missingOutput, std::move(name)}; }
    static DudevaRerV3Error missingModel(std::string name) { return {Case::missingModel, std::move(name)}; }

    Case errorCase() const { return case_; }
    // The message, feature name, or model key or file stem.
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const DudevaRerV3Error& other) const { return case_ == other.case_ && text_ == other.text_; }

private:
    DudevaRerV3Error(Case errorCase, std::string text);

    Case case_;
    std::string text_;
    std::string description_;
};

}  // namespace tessaro
