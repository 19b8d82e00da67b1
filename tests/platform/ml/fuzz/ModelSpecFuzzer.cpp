#include "platform/ml/mil/ModelSpec.hpp"
#include "platform/ml/mil/Printer.hpp"

#include <cstdint>

// The reader throws only ProgramError; whatever it accepts prints.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::ml::mil;
    try {
        const ModelSpec spec = decodeModelSpec({data, size});
        if (spec.program) printProgram(*spec.program);
    } catch (const ProgramError&) {
    }
    return 0;
}
