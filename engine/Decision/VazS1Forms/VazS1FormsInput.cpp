/*
 * Packs a context and its options into the scorer's fixed-size int32 buffers, padded with zeros.
 * It validates the input and records which texts were cut at their byte limits.
 */
#include "engine/Decision/VazS1Forms/VazS1FormsInput.hpp"

#include "engine/Decision/VazS1Forms/VazS1FormsError.hpp"

#include <algorithm>

namespace tessaro {

namespace {

// Stores the first `limit` bytes as byte + 1 from `out`; true when the text was cut.
bool storeBytes(const std::string& text, std::size_t limit, std::int32_t* out) {
    const std::size_t count = std::min(text.size(), limit);
    // The +1 keeps byte 0x00 distinct from the 0 padding: "A" (65) is stored as 66.
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int32_t>(static_cast<unsigned char>(text[i])) + 1;
    return text.size() > limit;
}

}  // namespace

VazS1FormsInput::VazS1FormsInput(const std::string& context, const std::vector<std::string>& options)
    : contextIds(contextByteLimit, 0), optionIds(maximumOptions * optionByteLimit, 0), optionMask(maximumOptions, 0) {
    if (context.empty()) throw VazS1FormsError::emptyContext();
    if (options.size() < 2 || options.size() > maximumOptions) {
        throw VazS1FormsError::invalidOptionCount(static_cast<long long>(options.size()));
    }
    contextWasTruncated = storeBytes(context, contextByteLimit, contextIds.data());
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].empty()) throw VazS1FormsError::emptyOption(static_cast<long long>(i));
        // Option i fills row i, which starts at i * 96. A cut option is recorded by its index, not
        // rejected.
        if (storeBytes(options[i], optionByteLimit, optionIds.data() + i * optionByteLimit)) {
            truncatedOptionIndices.push_back(static_cast<int>(i));
        }
        // The mask is set only for real options; rows beyond options.size() stay 0 in both the ids
        // and the mask.
        optionMask[i] = 1;
    }
}

}  // namespace tessaro
