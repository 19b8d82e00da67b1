// Reads arbitrary bytes as "plda-parameters.json". Only the reader's own
// errors may come out, and every value it returns must be finite.
#include "engine/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "engine/Diarizer/Offline/Core/PLDAParameters.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto psi = tessaro::PLDAParameters::parsePsi(std::string_view(reinterpret_cast<const char*>(data), size));
        if (psi.empty()) __builtin_trap();
        for (const double value : psi) {
            if (!std::isfinite(value)) __builtin_trap();
        }
    } catch (const tessaro::OfflineDiarizationError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
