/*
 * Encodes bytes as standard padded Base64 and decodes it. The lenient mode first filters the text
 * down to alphabet characters and "=", then hands it to the strict decoder, so both modes share
 * one set of length and padding rules.
 */
#include "platform/foundation/Base64.hpp"

#include <algorithm>
#include <cstdint>

namespace platform::foundation {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::optional<std::string> decodeStrict(std::string_view text) {
    // Empty text passes this check and decodes to an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A nonempty text here has at least four characters, so reading the second-last one stays in
    // range.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t payloadEnd = text.size() - padding;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        for (std::size_t position = i; position < i + 4; ++position) {
            // Padding positions count as zero bits; an "=" anywhere before them is not in the
            // alphabet and rejects the text.
            const auto index = position < payloadEnd ? alphabet.find(text[position]) : 0;
            if (index == std::string_view::npos) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(index);
        }
        // For "QQ==" the group is 16 << 18 | 16 << 12; one byte is kept, (group >> 16) & 0xff =
        // 65.
        const std::size_t count = i + 4 == text.size() ? 3 - padding : 3;
        for (std::size_t k = 0; k < count; ++k) bytes += static_cast<char>((group >> (16 - 8 * k)) & 0xff);
    }
    return bytes;
}

}  // namespace

std::string Base64::encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            group = (group << 8) | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        // Count input bytes need count + 1 characters; the rest of the four become "=", so "A"
        // encodes to "QQ==".
        for (std::size_t k = 0; k < 4; ++k) text += k <= count ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

std::optional<std::string> Base64::decode(std::string_view text, Decoding decoding) {
    if (decoding == Decoding::strict) return decodeStrict(text);
    std::string kept;
    kept.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(kept),
                 [](char c) { return c == '=' || alphabet.find(c) != std::string_view::npos; });
    return decodeStrict(kept);
}

}  // namespace platform::foundation
