/*
 * Reads and writes the jieba word-split tables as three little-endian binary files. The start file
 * holds four 32-bit floats and the transition file sixteen, in rows by source tag. The emission
 * file holds fixed records of a 32-bit code point followed by four floats. The parsing constructor
 * checks each file's size before reading it, so every read stays inside its bytes, and encoded()
 * writes the same layout back, narrowing each double to a float.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinJiebaHmmTables.hpp"

#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

namespace tessaro {
namespace {

// Four tags of one 4-byte float each.
constexpr std::size_t startSize = 16;
// A four-by-four matrix of 4-byte floats.
constexpr std::size_t transSize = 64;
// A 4-byte code point plus four 4-byte floats.
constexpr std::size_t emitRecordSize = 20;

// Assembles four bytes lowest first: bytes 01 02 00 00 give 513. The caller must leave four bytes
// after offset.
std::uint32_t readUInt32(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < 4; ++index) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + index])) << (8 * index);
    }
    return value;
}

// Reinterprets the bits as an IEEE single-precision float, then widens to double without loss.
double readFloat(std::string_view bytes, std::size_t offset) {
    return static_cast<double>(std::bit_cast<float>(readUInt32(bytes, offset)));
}

// The inverse of readUInt32: the lowest byte is written first.
void appendUInt32(std::string& out, std::uint32_t value) {
    for (std::size_t index = 0; index < 4; ++index) out += static_cast<char>((value >> (8 * index)) & 0xFF);
}

// Values beyond a float's range become infinities, as IEEE rounding gives them.
float narrowed(double value) {
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest) return std::numeric_limits<float>::infinity();
    if (value < -largest) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

void appendFloat(std::string& out, double value) { appendUInt32(out, std::bit_cast<std::uint32_t>(narrowed(value))); }

// The four tag scores at offset, offset + 4, offset + 8 and offset + 12, in tag order.
MandarinJiebaHmmTables::Scores readScores(std::string_view bytes, std::size_t offset) {
    MandarinJiebaHmmTables::Scores scores{};
    for (std::size_t state = 0; state < scores.size(); ++state) scores[state] = readFloat(bytes, offset + 4 * state);
    return scores;
}

}  // namespace

namespace JiebaHmmStates {

std::optional<JiebaHmmState> fromRawValue(int rawValue) {
    // Only the four tag values 0 to 3 map to a state.
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<JiebaHmmState>(rawValue);
}

}  // namespace JiebaHmmStates

MandarinJiebaHmmTables::LoadError::LoadError(Case errorCase, std::string label, std::size_t expected,
                                             std::size_t actual, const std::string& what)
    : std::runtime_error(what), case_(errorCase), label_(std::move(label)), expected_(expected), actual_(actual) {}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(std::string label) {
    const std::string what = "Jieba HMM table " + label + " is truncated";
    // A truncated error carries no sizes, so its expected and actual are zero.
    return LoadError(Case::truncated, std::move(label), 0, 0, what);
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::wrongSize(std::string table, std::size_t expected,
                                                                               std::size_t actual) {
    const std::string what = "Jieba HMM table " + table + " has size " + std::to_string(actual) + " bytes, expected " +
                             std::to_string(expected);
    return LoadError(Case::wrongSize, std::move(table), expected, actual, what);
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::string_view startData, std::string_view transData,
                                               std::string_view emitData) {
    if (startData.size() != startSize) throw LoadError::wrongSize("start", startSize, startData.size());
    start_ = readScores(startData, 0);
    if (transData.size() != transSize) throw LoadError::wrongSize("trans", transSize, transData.size());
    // Row from starts at byte 16 × from, so trans_[from][to] holds the score of moving from tag
    // from to tag to.
    for (std::size_t from = 0; from < trans_.size(); ++from) trans_[from] = readScores(transData, 16 * from);
    // A size that is a multiple of 20 guarantees every record is whole; an empty file gives no
    // emissions.
    if (emitData.size() % emitRecordSize != 0) throw LoadError::truncated("emit (size not a multiple of 20)");
    emit_.reserve(emitData.size() / emitRecordSize);
    for (std::size_t offset = 0; offset < emitData.size(); offset += emitRecordSize) {
        const std::uint32_t codePoint = readUInt32(emitData, offset);
        // Values past U+10FFFF and surrogates have no UTF-8 form, so they are rejected under a
        // truncated error whose label names the value in hexadecimal.
        if (codePoint >= 0x110000 || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            char label[32];
            std::snprintf(label, sizeof label, "emit codepoint U+%X", static_cast<unsigned>(codePoint));
            throw LoadError::truncated(label);
        }
        std::string character;
        platform::text::UnicodeText::appendUtf8(character, codePoint);
        // A code point repeated later in the file replaces the earlier record's scores.
        emit_.insert_or_assign(std::move(character), readScores(emitData, offset + 4));
    }
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(Scores start, std::array<Scores, 4> trans, Emissions emit)
    : start_(start), trans_(trans), emit_(std::move(emit)) {}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
    using platform::foundation::FileSystem;
    const std::string start = FileSystem::readFile(directory / "jieba_hmm_start.bin");
    const std::string trans = FileSystem::readFile(directory / "jieba_hmm_trans.bin");
    const std::string emit = FileSystem::readFile(directory / "jieba_hmm_emit.bin");
    return MandarinJiebaHmmTables(start, trans, emit);
}

MandarinJiebaHmmTables::Files MandarinJiebaHmmTables::encoded() const {
    Files files;
    for (const double value : start_) appendFloat(files.start, value);
    for (const auto& row : trans_) {
        for (const double value : row) appendFloat(files.trans, value);
    }
    // Records are paired with their scalar so they can be sorted, because the unordered map gives
    // no order of its own.
    std::vector<std::pair<char32_t, const Scores*>> records;
    records.reserve(emit_.size());
    for (const auto& [character, scores] : emit_) {
        // Empty keys are skipped, and a key of several scalars is written under its first scalar
        // only.
        if (!character.empty()) records.emplace_back(TextCharacters::firstScalar(character), &scores);
    }
    std::ranges::sort(records, {}, &std::pair<char32_t, const Scores*>::first);
    for (const auto& [scalar, scores] : records) {
        appendUInt32(files.emit, scalar);
        // Each score is narrowed to a float as it is written, so values beyond float range become
        // infinities.
        for (const double value : *scores) appendFloat(files.emit, value);
    }
    return files;
}

}  // namespace tessaro
