/*
 * Builds the phoneme-to-token table from a JSON object and turns phoneme strings into token id
 * sequences for the models. load checks that the path exists and hands the file's bytes to parse.
 * parse keeps only members whose key is valid UTF-8 forming one character and whose value is an
 * integral number, and it throws on ids outside 32 bits. encode splits text into Unicode scalars,
 * looks each one up as a one-scalar UTF-8 string, and frames the ids with the start and end
 * tokens.
 */
#include "engine/TTS/DudevaRer/Assets/DudevaRerVocab.hpp"

#include "engine/Shared/JsonText.hpp"
#include "engine/TTS/DudevaRer/DudevaRerConstants.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/text/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>

namespace tessaro {
namespace {

using platform::text::UnicodeText;

// Gives a double only for integral JSON numbers. Integers pass directly, and floats pass only when
// finite with no fraction, so 3.0 gives 3 and 3.5 gives nullopt. Strings, booleans, null and
// containers give nullopt, and parse skips those members.
std::optional<double> integralValue(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // Unsigned values beyond int64 only need to be known as out of range.
        return value.is_number_unsigned() ? static_cast<double>(value.get<std::uint64_t>())
                                          : static_cast<double>(value.get<std::int64_t>());
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && std::trunc(number) == number) return number;
    }
    return std::nullopt;
}

// An empty name splits into zero characters, so it fails this test and its member is skipped.
bool isOneCharacter(std::string_view name) { return TextCharacters::characters(name).size() == 1; }

}  // namespace

DudevaRerVocab DudevaRerVocab::load(const std::filesystem::path& url) {
    // A missing path is reported as its own error before any read is attempted.
    if (!std::filesystem::exists(url)) throw DudevaRerError::vocabMissing(url);
    return parse(platform::foundation::FileSystem::readFile(url), url);
}

DudevaRerVocab DudevaRerVocab::parse(std::string_view json, const std::filesystem::path& url) {
    const auto document = JsonText::parse(json);
    if (!document.is_object()) throw DudevaRerError::vocabParseFailed(url, "expected top-level JSON object");
    DudevaRerVocab vocab;
    for (const auto& [symbol, value] : document.items()) {
        const auto number = integralValue(value);
        // A member that fails any test is dropped without an error, so a malformed entry only
        // shrinks the map.
        if (!number || !UnicodeText::isValidUtf8(symbol) || !isOneCharacter(symbol)) continue;
        // A token id the models cannot take is a broken file, not a member to skip.
        if (*number < std::numeric_limits<std::int32_t>::min() || *number > std::numeric_limits<std::int32_t>::max()) {
            throw DudevaRerError::vocabParseFailed(url, "token id of '" + symbol + "' is outside 32 bits");
        }
        vocab.map[symbol] = static_cast<std::int32_t>(*number);
    }
    return vocab;
}

std::vector<std::int32_t> DudevaRerVocab::encode(std::string_view phonemes) const {
    const std::u32string scalars = UnicodeText::scalars(phonemes);
    // The limit is counted in scalars, not bytes. 510 scalars plus the start and end tokens gives
    // exactly maxInputTokens, 512.
    if (scalars.size() > static_cast<std::size_t>(DudevaRerConstants::maxPhonemeLength)) {
        throw DudevaRerError::phonemeSequenceTooLong(static_cast<std::int64_t>(scalars.size()));
    }
    std::vector<std::int32_t> ids;
    // The extra 2 slots are for the start and end tokens, so the vector never reallocates.
    ids.reserve(scalars.size() + 2);
    ids.push_back(DudevaRerConstants::bosTokenId);
    std::string symbol;
    for (char32_t scalar : scalars) {
        symbol.clear();
        UnicodeText::appendUtf8(symbol, scalar);
        // A scalar with no map entry adds nothing, so the result can be shorter than scalars + 2.
        // Empty input gives just the start and end tokens.
        if (auto found = map.find(symbol); found != map.end()) ids.push_back(found->second);
    }
    ids.push_back(DudevaRerConstants::eosTokenId);
    return ids;
}

// Counts code points, not bytes: "ə" is two UTF-8 bytes but counts as 1.
std::size_t DudevaRerVocab::phonemeLength(std::string_view phonemes) { return UnicodeText::scalars(phonemes).size(); }

}  // namespace tessaro
