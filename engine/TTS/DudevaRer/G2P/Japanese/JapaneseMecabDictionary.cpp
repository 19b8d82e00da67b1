/*
 * Reads MeCab's binary dictionary files in place from memory maps. The constructor builds a
 * Lexicon for sys.dic and for unk.dic, each of which checks its header and records section
 * offsets. It then checks char.bin and matrix.bin against their own headers and requires both
 * lexicons' context sizes to equal the matrix's. A Lexicon walks its double-array trie to find
 * keys starting at a byte position and expands each hit into token records, and into feature
 * fields on request. charInfo and connectionCost are direct indexed reads. Each mapped file is
 * kept as a member next to the views taken from it.
 */
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "platform/foundation/MappedFile.hpp"
#include "platform/text/UnicodeText.hpp"

#include <cstring>

namespace tessaro {
namespace {

using platform::foundation::MappedFile;

// Lexicon header size. The trie, the token records and the features follow it in that order, with
// their byte sizes at header offsets 24, 28 and 32.
constexpr std::int64_t headerSize = 72;
// One 4-byte record per scalar below 0xFFFF. charInfo sends higher scalars to record 0.
constexpr std::int64_t codePointRecords = 65535;
// Category names are fixed 32-byte slots padded with zero bytes.
constexpr std::int64_t categoryNameSize = 32;

// memcpy avoids unaligned loads and takes the bytes in the host's order. There is no bounds check
// here, so every caller checks the offset first.
template <typename Integer>
Integer readLittleEndian(std::string_view bytes, std::int64_t offset) {
    Integer value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(Integer));
    return value;
}

std::uint32_t u32(std::string_view bytes, std::int64_t offset) { return readLittleEndian<std::uint32_t>(bytes, offset); }
std::uint16_t u16(std::string_view bytes, std::int64_t offset) { return readLittleEndian<std::uint16_t>(bytes, offset); }

[[noreturn]] void notLoaded(std::string message) {
    throw DudevaRerError(DudevaRerError::Case::modelNotLoaded, std::move(message));
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

// Features and category names end at their first zero byte, or at the end of the slice if there is
// none.
std::string_view cutAtZero(std::string_view bytes) {
    const auto zero = bytes.find('\0');
    return zero == std::string_view::npos ? bytes : bytes.substr(0, zero);
}

// Both a '*' field and an absent field become empty.
std::string fieldOrEmpty(const std::vector<std::string_view>& fields, std::size_t index) {
    if (index >= fields.size() || fields[index] == "*") return {};
    return std::string(fields[index]);
}

}  // namespace

// Checks, in order: at least a full header, version 102, six non-zero u32 header fields, a trie
// size that is a multiple of 8 (8-byte units), a token size that is a multiple of 16 (16-byte
// records), and an exact total size. For example, trie 800, tokens 160 and features 50 require 72
// + 800 + 160 + 50 = 1082 bytes.
void JapaneseMecabDictionary::validateLexicon(std::string_view bytes, std::string_view name) {
    const std::string prefix = "MeCab dictionary " + std::string(name);
    if (static_cast<std::int64_t>(bytes.size()) < headerSize) notLoaded(prefix + " is truncated");
    const std::uint32_t version = u32(bytes, 4);
    if (version != 102) notLoaded(prefix + " has version " + decimal(version) + ", expected 102");
    for (const std::int64_t offset : {12, 16, 20, 24, 28, 32}) {
        if (u32(bytes, offset) == 0) notLoaded(prefix + " has an empty section");
    }
    const std::int64_t d = u32(bytes, 24);
    const std::int64_t t = u32(bytes, 28);
    const std::int64_t f = u32(bytes, 32);
    if (d % 8 != 0 || t % 16 != 0) notLoaded(prefix + " has an empty section");
    const std::int64_t implied = headerSize + d + t + f;
    if (static_cast<std::int64_t>(bytes.size()) != implied) {
        notLoaded(prefix + " is " + decimal(static_cast<std::int64_t>(bytes.size())) + " bytes, header implies " +
                  decimal(implied));
    }
}

// A count of categories, their 32-byte names, then 65535 four-byte records. Three categories
// therefore require 96 + 4 + 262140 = 262240 bytes.
void JapaneseMecabDictionary::validateCharCategories(std::string_view bytes) {
    if (bytes.size() < 4) notLoaded("MeCab char.bin is truncated");
    const std::int64_t n = u32(bytes, 0);
    const auto length = static_cast<std::int64_t>(bytes.size());
    if (n == 0 || length != categoryNameSize * n + 4 + 4 * codePointRecords) {
        notLoaded("MeCab char.bin is " + decimal(length) + " bytes with " + decimal(n) + " categories");
    }
}

// Two u16 context counts, then one int16 cost per pair. For example, 2 × 3 contexts require 2·2·3
// + 4 = 16 bytes.
void JapaneseMecabDictionary::validateConnectionMatrix(std::string_view bytes) {
    if (bytes.size() < 4) notLoaded("MeCab matrix.bin is truncated");
    const std::int64_t left = u16(bytes, 0);
    const std::int64_t right = u16(bytes, 2);
    const auto length = static_cast<std::int64_t>(bytes.size());
    if (left == 0 || right == 0 || length != 2 * left * right + 4) {
        notLoaded("MeCab matrix.bin is " + decimal(length) + " bytes for " + decimal(left) + "\u00D7" +
                  decimal(right) + " contexts");
    }
}

// Picks the check by file name. Any other asset only has to be non-empty.
void JapaneseMecabDictionary::validateAsset(std::string_view name, const std::filesystem::path& url) {
    const auto file = MappedFile::map(url);
    const std::string_view bytes = file->bytes();
    if (name == "sys.dic" || name == "unk.dic") {
        validateLexicon(bytes, name);
    } else if (name == "char.bin") {
        validateCharCategories(bytes);
    } else if (name == "matrix.bin") {
        validateConnectionMatrix(bytes);
    } else if (bytes.empty()) {
        notLoaded("Japanese G2P asset " + std::string(name) + " is empty");
    }
}

// Each trie unit is 8 bytes and each token record 16 bytes, so the counts are the section sizes
// divided by those widths. Offsets are measured from the start of the file.
JapaneseMecabDictionary::Lexicon::Lexicon(const std::filesystem::path& url)
    : file_(MappedFile::map(url)), data_(file_->bytes()) {
    validateLexicon(data_, url.filename().string());
    const std::int64_t d = u32(data_, 24);
    const std::int64_t t = u32(data_, 28);
    dartsUnits_ = d / 8;
    tokensOffset_ = headerSize + d;
    tokenCount_ = t / 16;
    featuresOffset_ = headerSize + d + t;
    featuresLength_ = u32(data_, 32);
    leftSize_ = u32(data_, 16);
    rightSize_ = u32(data_, 20);
}

std::pair<std::int32_t, std::uint32_t> JapaneseMecabDictionary::Lexicon::unit(std::int64_t index) const {
    // A check no walk can match stands for units outside the array.
    if (index < 0 || index >= dartsUnits_) return {0, 0xFFFFFFFF};
    // A signed base followed by an unsigned check.
    const std::int64_t offset = dartsOffset_ + 8 * index;
    return {readLittleEndian<std::int32_t>(data_, offset), u32(data_, offset + 4)};
}

// Calls visit(value, length) for every key that is a prefix of bytes[from...], shortest first.
// Any step outside the array, including through a negative base, ends the walk.
template <typename Visit>
void JapaneseMecabDictionary::Lexicon::walkPrefixes(std::string_view bytes, std::int64_t from, Visit&& visit) const {
    // A transition on byte b goes from base to unit base + b + 1 and is valid only when that
    // unit's check equals the current base. Slot base itself is kept for the terminal, which is
    // tested before each byte is consumed. The terminal stores a key's value as −(value + 1), so a
    // stored −5 is reported as 4. The length passed on is the number of bytes consumed since from.
    if (dartsUnits_ == 0) return;
    std::int64_t base = unit(0).first;
    const auto terminal = [&](std::int64_t length) {
        if (base < 0 || base >= dartsUnits_) return;
        const auto [value, check] = unit(base);
        if (check == static_cast<std::uint32_t>(base) && value < 0) visit(-static_cast<std::int64_t>(value) - 1, length);
    };
    const auto count = static_cast<std::int64_t>(bytes.size());
    for (std::int64_t i = from < 0 ? 0 : from; i < count; ++i) {
        terminal(i - from);
        if (base < 0) return;
        const std::int64_t next = base + static_cast<unsigned char>(bytes[i]) + 1;
        if (next >= dartsUnits_) return;
        const auto [nextBase, check] = unit(next);
        if (check != static_cast<std::uint32_t>(base)) return;
        base = nextBase;
    }
    // Tests for a key that covers all the remaining bytes.
    terminal(count - from);
}

std::vector<std::pair<std::int64_t, std::int64_t>> JapaneseMecabDictionary::Lexicon::commonPrefixSearch(
    std::string_view bytes, std::int64_t from) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> matches;
    walkPrefixes(bytes, from, [&](std::int64_t value, std::int64_t length) { matches.emplace_back(value, length); });
    return matches;
}

JapaneseMecabDictionary::Token JapaneseMecabDictionary::Lexicon::token(std::int64_t index) const {
    if (index < 0 || index >= tokenCount_) return {};
    const std::int64_t offset = tokensOffset_ + 16 * index;
    return {u16(data_, offset), u16(data_, offset + 2), readLittleEndian<std::int16_t>(data_, offset + 6),
            u32(data_, offset + 8)};
}

// A trie value packs a token count in its low 8 bits and the first token index above them. For
// example, 0x305 yields the 5 tokens from index 3. Indexes past the token table are skipped.
std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view bytes,
                                                                                        std::int64_t from) const {
    std::vector<Entry> result;
    walkPrefixes(bytes, from, [&](std::int64_t value, std::int64_t length) {
        for (std::int64_t j = 0; j < (value & 0xFF); ++j) {
            const std::int64_t index = (value >> 8) + j;
            if (index >= tokenCount_) continue;
            const Token t = token(index);
            result.push_back({length, t.leftID, t.rightID, t.cost, t.featureOffset});
        }
    });
    return result;
}

// Keeps only the matches that span the whole key.
std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view exactKey) const {
    std::vector<Entry> result = entries(exactKey, 0);
    std::erase_if(result, [&](const Entry& e) { return e.byteLength != static_cast<std::int64_t>(exactKey.size()); });
    return result;
}

// The offset is relative to the features section. The text runs to the first zero byte, is
// repaired to valid UTF-8, and only the first three comma fields are split out. For example,
// "x,y,*,z" gives x, y and empty; "x,y" gives x, y and an empty third field.
JapaneseMecabDictionary::Feature JapaneseMecabDictionary::Lexicon::feature(std::int64_t offset) const {
    if (offset < 0 || offset >= featuresLength_) return {};
    const std::string text = platform::text::UnicodeText::repairedUtf8(
        cutAtZero(data_.substr(static_cast<std::size_t>(featuresOffset_ + offset),
                               static_cast<std::size_t>(featuresLength_ - offset))));
    std::vector<std::string_view> fields;
    std::string_view rest = text;
    for (std::size_t comma; fields.size() < 3 && (comma = rest.find(',')) != std::string_view::npos;) {
        fields.push_back(rest.substr(0, comma));
        rest.remove_prefix(comma + 1);
    }
    if (fields.size() < 3) fields.push_back(rest);
    return {fieldOrEmpty(fields, 0), fieldOrEmpty(fields, 1), fieldOrEmpty(fields, 2)};
}

// The Lexicon members map and validate themselves in the initialiser list before this body runs.
// char.bin is checked before its names are sliced, and the names start at byte 4. The context
// sizes must agree because connectionCost indexes matrix.bin with IDs taken from the lexicons'
// tokens.
JapaneseMecabDictionary::JapaneseMecabDictionary(const std::filesystem::path& directory)
    : system_(directory / "sys.dic"), unknown_(directory / "unk.dic"), charFile_(MappedFile::map(directory / "char.bin")),
      charData_(charFile_->bytes()) {
    validateCharCategories(charData_);
    const std::int64_t n = u32(charData_, 0);
    for (std::int64_t k = 0; k < n; ++k) {
        const auto name = cutAtZero(charData_.substr(static_cast<std::size_t>(4 + categoryNameSize * k), categoryNameSize));
        categoryNames_.push_back(platform::text::UnicodeText::repairedUtf8(name));
    }
    charMapOffset_ = 4 + categoryNameSize * n;
    matrixFile_ = MappedFile::map(directory / "matrix.bin");
    matrix_ = matrixFile_->bytes();
    validateConnectionMatrix(matrix_);
    leftSize_ = u16(matrix_, 0);
    rightSize_ = u16(matrix_, 2);
    for (const Lexicon* lexicon : {&system_, &unknown_}) {
        if (lexicon->leftSize() != leftSize_ || lexicon->rightSize() != rightSize_) {
            notLoaded("MeCab dictionary contexts " + decimal(lexicon->leftSize()) + "\u00D7" +
                      decimal(lexicon->rightSize()) + " do not match matrix.bin " + decimal(leftSize_) + "\u00D7" +
                      decimal(rightSize_));
        }
    }
}

// Scalars at or above 0xFFFF read record 0. The record is split from the low bit upward into
// fields of 18, 8, 4, 1 and 1 bits, in CharInfo's member order.
JapaneseMecabDictionary::CharInfo JapaneseMecabDictionary::charInfo(char32_t scalar) const {
    const std::int64_t index = scalar < 0xFFFF ? scalar : 0;
    const std::uint32_t record = u32(charData_, charMapOffset_ + 4 * index);
    return {record & 0x3FFFF, (record >> 18) & 0xFF, (record >> 26) & 0xF, ((record >> 30) & 1) != 0,
            ((record >> 31) & 1) != 0};
}

// An ID outside the matrix costs 0. The cell is at 4 + 2·(rightID + leftSize·leftID); for example,
// with leftSize 3, rightID 1 and leftID 2 give byte 4 + 2·7 = 18.
std::int64_t JapaneseMecabDictionary::connectionCost(std::int64_t rightID, std::int64_t leftID) const {
    if (rightID < 0 || leftID < 0 || rightID >= leftSize_ || leftID >= rightSize_) return 0;
    return readLittleEndian<std::int16_t>(matrix_, 4 + 2 * (rightID + leftSize_ * leftID));
}

}  // namespace tessaro
