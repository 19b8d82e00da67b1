#pragma once

#include <exception>
#include <string>

namespace tessaro {

// The failures of the multilingual grapheme-to-phoneme model.
class MultilingualG2PError : public std::exception {
public:
    enum class Case { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

    // The detail is used by modelLoadFailed only.
    explicit MultilingualG2PError(Case errorCase, std::string detail = {});

    Case errorCase() const { return case_; }
    const std::string& detail() const { return detail_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Case case_;
    std::string detail_;
    std::string description_;
};

}  // namespace tessaro
