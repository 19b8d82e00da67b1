#pragma once

#include <stdexcept>
#include <string>

namespace platform::ml {

// The one failure type of the model runtime. Every case carries a sentence that
// names what was wrong, so callers can pass it on unchanged.
class MLError : public std::runtime_error {
public:
    enum class Code {
        invalidShape,        // negative dimension, or too large to address
        rankMismatch,        // shape and strides (or two shapes) differ in rank
        invalidStrides,      // a stride below 1 (below 0 for an array without elements)
        viewOutOfBounds,     // a view or wrapped buffer reaches past its storage
        shapeMismatch,
        dataTypeMismatch,
        indexOutOfRange,
        allocationFailed,
        missingCompiledData, // a bundle folder without coremldata.bin
        unknownBackend,      // no registered backend (or scripted model) runs the folder
        invalidBundle,       // a bundle or package that cannot be read
        unknownFunction,
        missingInput,
        missingOutput,
        compileFailed,
        unsupportedModel,    // a bundle whose kind, ops or types no backend here runs
        predictionFailed,    // the model met a contradiction while running (a shape, an index)
    };

    MLError(Code code, const std::string& sentence) : std::runtime_error(sentence), code_(code) {}

    Code code() const { return code_; }

private:
    Code code_;
};

}  // namespace platform::ml
