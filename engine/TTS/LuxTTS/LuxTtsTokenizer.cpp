/*
 * Builds the LuxTTS vocabulary from tokens.txt and maps phonemes to encoder identifiers. The path
 * constructor reads the bytes and hands them to fromBytes. fromBytes checks UTF-8, splits the
 * bytes into non-empty lines and parses each line as token, TAB, signed 32-bit decimal. It refuses
 * duplicates and any vocabulary without "_", whose identifier becomes the pad id. The string
 * lookup goes one Unicode scalar at a time and logs the skipped scalars once per call, while the
 * list lookup matches whole tokens and drops misses without a message.
 */
#include "engine/TTS/LuxTTS/LuxTtsTokenizer.hpp"

#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/LuxTTS/LuxTtsError.hpp"
#include "engine/TTS/LuxTTS/LuxTtsTextLines.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/text/UnicodeText.hpp"

#include <limits>
#include <optional>
#include <set>
#include <system_error>

namespace tessaro {
namespace {

using platform::text::UnicodeText;

const AppLogger& logger() {
    static const AppLogger shared{"LuxTtsTokenizer"};
    return shared;
}

// An optional sign and ASCII digits, nothing else, within 32 bits: the
// identifier is written into the encoder's 32-bit input.
std::optional<std::int64_t> parseIdentifier(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t magnitude = 0;
    // The limit is 2^31 so that "-2147483648" passes the loop; the check after the loop then
    // refuses "+2147483648", whose magnitude also equals the limit.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') return std::nullopt;
        magnitude = magnitude * 10 + (digit - '0');
        // Stopping as soon as the limit is passed keeps a long digit string from overflowing the
        // 64-bit accumulator.
        if (magnitude > limit) return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return value;
}

// A read failure surfaces as tokenizerFailed naming the file, so callers see only LuxTtsError.
std::string readVocabulary(const std::filesystem::path& file) {
    try {
        return platform::foundation::FileSystem::readFile(file);
    } catch (const std::system_error& error) {
        throw LuxTtsError::tokenizerFailed("cannot read " + file.string() + ": " + error.code().message());
    }
}

}  // namespace

LuxTtsTokenizer::LuxTtsTokenizer(TokenMap tokenToId, std::int64_t padId)
    : tokenToId_(std::move(tokenToId)), padId_(padId) {}

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& tokensFile)
    : LuxTtsTokenizer(fromBytes(readVocabulary(tokensFile), tokensFile)) {}

LuxTtsTokenizer LuxTtsTokenizer::fromBytes(std::string_view bytes, const std::filesystem::path& path) {
    if (!UnicodeText::isValidUtf8(bytes)) {
        throw LuxTtsError::tokenizerFailed("cannot read " + path.string() + ": the file is not valid UTF-8 text");
    }
    TokenMap map;
    // Blank lines are skipped by the splitter, so they neither fail parsing nor add entries.
    for (const std::string_view line : LuxTtsTextLines::split(bytes)) {
        const auto tab = line.find('\t');
        // Everything after the first TAB must be the number, so a line like "a\t5\t" fails because
        // the text after the first TAB, "5\t", is not a number; a line with no TAB is malformed
        // too.
        const auto identifier = tab == std::string_view::npos ? std::nullopt : parseIdentifier(line.substr(tab + 1));
        if (!identifier) throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
        std::string token(line.substr(0, tab));
        // A repeated token is an error rather than a silent overwrite, so every identifier in the
        // file keeps a single meaning.
        if (map.contains(token)) throw LuxTtsError::tokenizerFailed("duplicate token: " + token);
        map.emplace(std::move(token), *identifier);
    }
    // The pad id is taken from the vocabulary entry "_" itself, so the file decides its value.
    const auto pad = map.find("_");
    if (pad == map.end()) throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
    const std::int64_t padId = pad->second;
    return LuxTtsTokenizer(std::move(map), padId);
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const {
    std::vector<std::int64_t> ids;
    std::set<std::string> skipped;
    std::string scalar;
    // Each scalar is re-encoded to UTF-8 and looked up alone, so a vocabulary entry spanning
    // several scalars never matches here.
    for (const char32_t value : UnicodeText::scalars(phonemes)) {
        scalar.clear();
        UnicodeText::appendUtf8(scalar, value);
        const auto found = tokenToId_.find(scalar);
        if (found != tokenToId_.end()) {
            ids.push_back(found->second);
        } else {
            // The set keeps each missing scalar once and in byte order, so a symbol repeated many
            // times appears once in the warning.
            skipped.insert(scalar);
        }
    }
    if (!skipped.empty()) {
        std::string list;
        for (const auto& symbol : skipped) list += (list.empty() ? "" : " ") + symbol;
        logger().warning("Skipped OOV phoneme tokens: " + list);
    }
    return ids;
}

// Tokens are looked up as whole strings, so multi-scalar entries can match here, unlike in the
// phoneme overload.
std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(const std::vector<std::string>& tokens) const {
    std::vector<std::int64_t> ids;
    for (const auto& token : tokens) {
        if (const auto found = tokenToId_.find(token); found != tokenToId_.end()) ids.push_back(found->second);
    }
    return ids;
}

}  // namespace tessaro
