/*
 * Each fuzz input goes, as the same raw bytes, to both readCompiledData and
 * decodeModelDescription, independently.
 */
#include "platform/ml/mil/CompiledData.hpp"
#include "platform/ml/mil/Tensor.hpp"

#include <cstdint>

// The container and message readers throw only ProgramError.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::ml::mil;
    try {
        readCompiledData({data, size});
    } catch (const ProgramError&) {
    }
    try {
        decodeModelDescription({data, size});
    } catch (const ProgramError&) {
    }
    return 0;
}
