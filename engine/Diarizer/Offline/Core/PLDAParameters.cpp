/*
 * Decodes the PLDA psi tensor from JSON text. It walks tensors, then psi, then data_base64, and
 * decodes the Base64 leniently. It then reads every four bytes as a little-endian float and widens
 * it to double. A missing node, an undecodable string, an empty tensor or a non-finite value each
 * raises processingFailed.
 */
#include "engine/Diarizer/Offline/Core/PLDAParameters.hpp"

#include "engine/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "engine/Shared/JsonText.hpp"
#include "platform/foundation/Base64.hpp"

#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

namespace tessaro {

namespace {

OfflineDiarizationError undecodable() {
    return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
}

// Returns the child object under `key`. It throws the shared decode error when the key is absent
// or holds a non-object, which lets the lookups chain in one expression.
const nlohmann::json& objectAt(const nlohmann::json& parent, const char* key) {
    const auto found = parent.find(key);
    if (found == parent.end() || !found->is_object()) throw undecodable();
    return *found;
}

}  // namespace

std::vector<double> PLDAParameters::parsePsi(std::string_view fileContents) {
    const auto document = JsonText::parse(fileContents);
    if (!document.is_object()) throw undecodable();
    const auto& psi = objectAt(objectAt(document, "tensors"), "psi");
    const auto data = psi.find("data_base64");
    if (data == psi.end() || !data->is_string()) throw undecodable();
    const auto bytes = platform::foundation::Base64::decode(
        data->get_ref<const std::string&>(), platform::foundation::Base64::Decoding::ignoreUnknownCharacters);
    if (!bytes) throw undecodable();
    // Fewer than four bytes cannot form one float. Because the count below floors, 10 bytes yield
    // 2 values and the last 2 bytes are dropped.
    if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");

    std::vector<double> values(bytes->size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // Byte k fills bits 8k to 8k+7, so the first byte is least significant on any host.
            // For example, bytes 00 00 80 3F form 0x3F800000, which is 1.0f.
            word |= static_cast<std::uint32_t>(static_cast<unsigned char>((*bytes)[4 * i + k])) << (8 * k);
        }
        const auto value = static_cast<double>(std::bit_cast<float>(word));
        // VBx would weigh every speaker by it.
        if (!std::isfinite(value)) {
            throw OfflineDiarizationError::processingFailed("PLDA psi holds a non-finite value at index " +
                                                            std::to_string(i));
        }
        values[i] = value;
    }
    return values;
}

}  // namespace tessaro
