#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaro {

// A context and its options as the scorer model's byte inputs: each UTF-8 byte b
// stored as b + 1, 0 marking an empty position, cut on bytes at the limits.
struct VazS1FormsInput {
    static constexpr std::size_t contextByteLimit = 224;
    static constexpr std::size_t optionByteLimit = 96;
    static constexpr std::size_t maximumOptions = 32;

    // Throws VazS1FormsError: an empty context, fewer than 2 or more than 32
    // options, an empty option (by its index), in that order.
    VazS1FormsInput(const std::string& context, const std::vector<std::string>& options);

    std::vector<std::int32_t> contextIds;  // 224
    std::vector<std::int32_t> optionIds;   // 32 rows of 96
    std::vector<std::int32_t> optionMask;  // 32
    bool contextWasTruncated = false;
    std::vector<int> truncatedOptionIndices;
};

}  // namespace tessaro
