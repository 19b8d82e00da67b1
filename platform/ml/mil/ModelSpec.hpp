#pragma once

#include "platform/ml/mil/Ast.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform::ml::mil {

// A package's `Model` message: its version, its description message as it
// stands, and its program in the form the text parser gives. A model of
// another kind has no program and names its kind instead.
struct ModelSpec {
    std::int64_t formatVersion = 0;
    std::string description;
    std::optional<Program> program;
    std::string otherKind;  // "a neural network", "a pipeline of models", ...
};

// Decodes the message; malformed input throws ProgramError. Names must be
// identifiers, so the program prints as text that parses back to itself.
ModelSpec decodeModelSpec(std::span<const unsigned char> bytes);

}  // namespace platform::ml::mil
