/*
 * Maps each byte to a fixed printable character and loads a workspace with one piece per byte, so
 * that BpeMergeRanks can join byte characters by rank; the table is built once, on first use, and
 * shared by every later call.
 */
#include "engine/TTS/Chatterbox/Tokenizer/ByteLevelBpe.hpp"

#include "platform/text/UnicodeText.hpp"

#include <cstddef>

namespace tessaro {

namespace {

bool printsAsItself(int byte) {
    return (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174 && byte <= 255);
}

std::array<std::string, 256> buildTable() {
    std::array<std::string, 256> table;
    char32_t shifted = 0x100;
    // Bytes outside the printing ranges take code points from U+0100 upward in byte order: bytes 0
    // to 32 are the first 33 such bytes, so byte 32 becomes U+0120.
    for (int byte = 0; byte < 256; ++byte) {
        platform::text::UnicodeText::appendUtf8(table[static_cast<std::size_t>(byte)],
                                                printsAsItself(byte) ? static_cast<char32_t>(byte) : shifted++);
    }
    return table;
}

}  // namespace

const std::array<std::string, 256>& ByteLevelBpe::bytesToUnicode() {
    static const std::array<std::string, 256> table = buildTable();
    return table;
}

std::string ByteLevelBpe::mapBytes(std::string_view word) {
    const auto& table = bytesToUnicode();
    std::string mapped;
    mapped.reserve(word.size() * 2);
    for (const char byte : word) mapped += table[static_cast<unsigned char>(byte)];
    return mapped;
}

void ByteLevelBpe::setByteCharacters(BpeMergeRanks::Workspace& workspace, std::string_view word) {
    const auto& table = bytesToUnicode();
    workspace.text.clear();
    workspace.starts.clear();
    for (const char byte : word) {
        workspace.starts.push_back(workspace.text.size());
        workspace.text += table[static_cast<unsigned char>(byte)];
    }
}

}  // namespace tessaro
