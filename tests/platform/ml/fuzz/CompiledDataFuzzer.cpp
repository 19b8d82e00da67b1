#include "platform/ml/mil/CompiledData.hpp"
#include "platform/ml/mil/Tensor.hpp"

#include <cstdint>

// The container reader never fails loudly; the message reader throws only ProgramError.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::ml::mil;
    readCompiledData({data, size});
    try {
        decodeModelDescription({data, size});
    } catch (const ProgramError&) {
    }
    return 0;
}
