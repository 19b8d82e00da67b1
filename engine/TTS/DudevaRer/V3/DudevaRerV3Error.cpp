/*
 * Builds the error's what() text once, at construction, as the case name followed by the quoted
 * text, so what() only returns stored characters.
 */
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Error.hpp"

namespace tessaro {
namespace {

const char* caseName(DudevaRerV3Error::Case errorCase) {
    switch (errorCase) {
        case DudevaRerV3Error::Case::invalidInput: return "invalidInput";
        case DudevaRerV3Error::Case::missingOutput: return "missingOutput";
        case DudevaRerV3Error::Case::missingModel: return "missingModel";
    }
    // Reached only for a value outside the three enumerators; such a value then reads as
    // invalidInput.
    return "invalidInput";
}

}  // namespace

DudevaRerV3Error::DudevaRerV3Error(Case errorCase, std::string text)
    : case_(errorCase),
      text_(std::move(text)),
      description_(std::string(caseName(errorCase)) + "(\"" + text_ + "\")") {}

}  // namespace tessaro
