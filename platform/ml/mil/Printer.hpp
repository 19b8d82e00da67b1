#pragma once

#include "platform/ml/mil/Ast.hpp"

#include <string>

namespace platform::ml::mil {

// The canonical text of a program: the newer printing style (scalar types as
// "int32", "program(1.3)"), arguments and attributes in alphabetical order,
// floats as hexadecimal. Parsing the text gives the same program back.
std::string printProgram(const Program& program);
std::string printType(const Type& type);

}  // namespace platform::ml::mil
