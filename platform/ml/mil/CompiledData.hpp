#pragma once

#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/mil/Ast.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::ml::mil {

// One feature as the bundle's description states it.
struct FeatureSpec {
    std::string name;
    bool isOptional = false;
    bool isMultiArray = false;
    std::int64_t dataTypeCode = 0;          // the description's array type code
    MLMultiArrayConstraint constraint;      // dataType is set only for known codes
    std::optional<double> defaultValue;     // for an optional input
};

struct FunctionSpec {
    std::string name;  // empty for a description without a function table
    std::vector<FeatureSpec> inputs;
    std::vector<FeatureSpec> outputs;
    std::vector<FeatureSpec> states;
};

// What coremldata.bin says about a bundle's functions, plus its user metadata.
struct CompiledDescription {
    std::vector<FunctionSpec> functions;
    std::string defaultFunction;
    std::map<std::string, std::string> metadata;
};

// Decodes a coremldata.bin container; throws ProgramError when it cannot be decoded.
CompiledDescription readCompiledData(std::span<const unsigned char> bytes);

// The coremldata.bin container around a description message, for a program
// of `functions` functions written in model format `version`.
std::string writeCompiledData(const std::string& description, std::int64_t version, std::size_t functions);

// The description message alone (the payload of the container).
CompiledDescription decodeModelDescription(std::span<const unsigned char> message);

// The program's function of that name, or null.
const Function* findFunction(const Program& program, const std::string& name);

// The function a load runs unless told another: the description's default
// function, else "main", else the only one. Null when there is none.
const Function* defaultFunction(const Program& program, const CompiledDescription* description);

// The function a description entry describes, or null: the one it names; an
// entry without a name (no function table) describes the default function.
const Function* describedFunction(const Program& program, const CompiledDescription& description, const FunctionSpec& entry);

// The multi-array type of a description code, when MLMultiArray holds it.
std::optional<MLMultiArrayDataType> arrayTypeFromCode(std::int64_t code);

// The multi-array type that holds a program dtype as it is, when there is one.
std::optional<MLMultiArrayDataType> arrayType(DType type);

}  // namespace platform::ml::mil
