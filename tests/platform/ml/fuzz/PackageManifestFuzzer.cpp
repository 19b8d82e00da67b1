#include "platform/ml/mil/PackageManifest.hpp"
#include "platform/ml/mil/Tensor.hpp"

#include <cstdint>
#include <string_view>

// The reader throws only ProgramError, and a path it returns stays inside.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::ml::mil;
    try {
        const auto path = readPackageManifest({reinterpret_cast<const char*>(data), size});
        for (const auto& part : path) {
            if (part == ".." || path.is_absolute()) __builtin_trap();
        }
    } catch (const ProgramError&) {
    }
    return 0;
}
