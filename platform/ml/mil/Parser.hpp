#pragma once

#include "platform/ml/mil/Ast.hpp"

#include <string>
#include <string_view>

namespace platform::ml::mil {

// Parses model.mil text in either printing style into a Program. Errors are
// ProgramError with "displayName:line:column: ...".
Program parseProgram(std::string_view text, const std::string& displayName = "model.mil");

}  // namespace platform::ml::mil
