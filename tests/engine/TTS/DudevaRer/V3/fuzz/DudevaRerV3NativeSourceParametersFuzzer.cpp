/*
 * Parses any bytes as source parameters and aborts unless parsing throws or gives exactly nine
 * weights, 220 values in each basis and a bias, every one finite.
 */
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Error.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3NativeSource.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Fails on a wrong count before looking at any value, so an empty vector passes only when count is
// zero.
bool finite(const std::vector<float>& values, std::size_t count) {
    if (values.size() != count) return false;
    for (float value : values) {
        if (!std::isfinite(value)) return false;
    }
    return true;
}

}  // namespace

// Any bytes give parameters of the right counts, all finite, or an error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto source = tessaro::DudevaRerV3NativeSource::fromJson(
            std::string_view(reinterpret_cast<const char*>(data), size));
        const auto& parameters = source.parameters();
        if (!finite(parameters.linearWeights, 9) || !finite(parameters.realBasis, 220) ||
            !finite(parameters.imagBasis, 220) || !std::isfinite(parameters.linearBias)) {
            std::abort();
        }
    } catch (const tessaro::DudevaRerV3Error&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
