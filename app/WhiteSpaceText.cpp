/*
 * Walks UTF-8 text one scalar at a time and classifies each scalar by its White_Space property.
 * Splitting and trimming work on byte offsets, so the returned views point into the caller's text
 * and live only as long as it does. trimmed reuses split: its result spans from the first piece's
 * start to the last piece's end, so interior white space is kept.
 */
#include "app/WhiteSpaceText.hpp"

#include "platform/text/EmojiProperties.hpp"

namespace quenly {
namespace {

struct Scalar {
    char32_t value;
    std::size_t length;  // bytes
};

// One scalar at `i`; a malformed byte reads as U+FFFD of length 1.
Scalar scalarAt(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return {lead, 1};
    // The lead byte's high bits give the sequence length: 110xxxxx gives 2, 1110xxxx gives 3,
    // 11110xxx gives 4, and any other byte, including a stray continuation byte, gives 0.
    const std::size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return {U'\uFFFD', 1};
    // Masks off the length marker; for length 3, 0x7F >> 3 is 0x0F, which keeps the lead byte's
    // four payload bits.
    char32_t value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return {U'\uFFFD', 1};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

bool isWhiteSpace(const Scalar& scalar) { return platform::text::EmojiProperties::isWhiteSpace(scalar.value); }

}  // namespace

std::vector<std::string_view> WhiteSpaceText::split(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t pieceStart = 0;
    bool inPiece = false;
    for (std::size_t i = 0; i < text.size();) {
        const Scalar scalar = scalarAt(text, i);
        const bool space = isWhiteSpace(scalar);
        if (space && inPiece) pieces.push_back(text.substr(pieceStart, i - pieceStart));
        if (!space && !inPiece) pieceStart = i;
        inPiece = !space;
        i += scalar.length;
    }
    // Text that ends inside a piece has no closing white space, so the last piece is closed here.
    if (inPiece) pieces.push_back(text.substr(pieceStart));
    return pieces;
}

std::string_view WhiteSpaceText::trimmed(std::string_view text) {
    const auto pieces = split(text);
    if (pieces.empty()) return {};
    const auto begin = static_cast<std::size_t>(pieces.front().data() - text.data());
    const auto end = static_cast<std::size_t>(pieces.back().data() + pieces.back().size() - text.data());
    return text.substr(begin, end - begin);
}

}  // namespace quenly
