#pragma once

#include <string>

namespace testsupport::kokoro {

// The "model.mil" of a legacy Kokoro stage bundle that names no weights,
// carrying the flexible-shape attribute (a current bundle) or not (a stale one).
inline std::string stageProgram(bool flexible) {
    return std::string("program(1.3)\n{\n    func main<ios18>(tensor<fp32, [1]> x)") +
           (flexible ? " [FlexibleShapeInformation = string(\"x\")]" : "") + " {\n        } -> (x);\n}\n";
}

}  // namespace testsupport::kokoro
