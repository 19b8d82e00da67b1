#include "platform/ml/mil/Parser.hpp"
#include "platform/ml/mil/Printer.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any text parses or fails with ProgramError; what parses prints and reparses
// to the same print.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::ml::mil;
    try {
        const std::string once = printProgram(parseProgram(std::string_view(reinterpret_cast<const char*>(data), size)));
        if (printProgram(parseProgram(once)) != once) std::abort();
    } catch (const ProgramError&) {
    }
    return 0;
}
