#pragma once

#include <exception>
#include <string>

namespace tessaro {

// The failures of the English neural grapheme-to-phoneme model.
class G2PModelError : public std::exception {
public:
    enum class Case { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

    // The detail is used by the two load failures only.
    explicit G2PModelError(Case errorCase, std::string detail = {});

    Case errorCase() const { return case_; }
    const std::string& detail() const { return detail_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Case case_;
    std::string detail_;
    std::string description_;
};

}  // namespace tessaro
