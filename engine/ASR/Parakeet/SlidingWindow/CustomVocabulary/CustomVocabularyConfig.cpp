/*
 * Converts a vocabulary between JSON text and CustomVocabularyConfig. decode parses the whole
 * document and requires an object with a "terms" array. It decodes each term, then the optional
 * top-level settings. Every broken rule throws CustomVocabularyDecodingError naming the offending
 * key, and a key set to null counts as absent. encode writes only the fields that are present,
 * with floats in their shortest form.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyConfig.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace tessaro {
namespace {

using nlohmann::json;

// Marked noreturn so the readers can use it as a guard with no return path after it.
[[noreturn]] void fail(const std::string& key, const std::string& why) {
    throw CustomVocabularyDecodingError("Invalid value for \"" + key + "\": " + why);
}

// Null and missing are treated alike here, so "weight": null decodes exactly like an omitted
// weight.
const json* optionalValue(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

const json& requiredValue(const json& object, const char* key) {
    const json* value = optionalValue(object, key);
    if (!value) throw CustomVocabularyDecodingError(std::string("Missing key \"") + key + "\"");
    return *value;
}

// Any JSON number is accepted and narrowed to float. A magnitude beyond float's range, such as
// 1e39, fails, while very small magnitudes round toward zero.
float readFloat(const json& value, const std::string& key) {
    if (!value.is_number()) fail(key, "expected a number");
    const double number = value.get<double>();
    if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max()) {
        fail(key, "number does not fit in a float");
    }
    return static_cast<float>(number);
}

// The unsigned check comes first because a value above the int64 range would not survive
// get<std::int64_t>. Positive literals such as 3000000000 are caught by that branch.
int readInt(const json& value, const std::string& key) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<int>::max()) {
            fail(key, "integer out of range");
        }
        const auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
            fail(key, "integer out of range");
        }
        return static_cast<int>(number);
    }
    if (!value.is_number_float()) fail(key, "expected an integer");
    // 3.0 reads as 3, as JSON does not tell integers from integral numbers.
    const double number = value.get<double>();
    // A value such as 3.5 fails here, and 1e10 fails the range check below it.
    if (std::trunc(number) != number) fail(key, "expected an integer, found a fraction");
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
        fail(key, "integer out of range");
    }
    return static_cast<int>(number);
}

// One bad element fails the whole array, and the message carries the array's key.
std::vector<int> readIntArray(const json& value, const std::string& key) {
    if (!value.is_array()) fail(key, "expected an array of integers");
    std::vector<int> out;
    for (const auto& item : value) out.push_back(readInt(item, key));
    return out;
}

std::vector<std::string> readStringArray(const json& value, const std::string& key) {
    if (!value.is_array()) fail(key, "expected an array of strings");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) fail(key, "expected an array of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Absent or null gives nothing; a present value is either read or throws, and is never silently
// dropped.
template <typename T, typename Read>
std::optional<T> readOptional(const json& object, const char* key, Read read) {
    const json* value = optionalValue(object, key);
    if (!value) return std::nullopt;
    return read(*value, key);
}

// Term fields report their own key, not the term's position, so an error names "weight" but not
// which term it was.
CustomVocabularyTerm decodeTerm(const json& object) {
    if (!object.is_object()) fail("terms", "expected an array of objects");
    const json& text = requiredValue(object, "text");
    if (!text.is_string()) fail("text", "expected a string");
    return CustomVocabularyTerm(text.get<std::string>(), readOptional<float>(object, "weight", readFloat),
                                readOptional<std::vector<std::string>>(object, "aliases", readStringArray),
                                readOptional<std::vector<int>>(object, "tokenIds", readIntArray),
                                readOptional<std::vector<int>>(object, "ctcTokenIds", readIntArray),
                                readOptional<float>(object, "minSimilarity", readFloat));
}

// The float's shortest decimal form, so 0.52f is written as 0.52.
json floatJson(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buffer[64];
    // to_chars without a format writes the shortest text that reads back as the same float, "0.52"
    // for 0.52f. Reading that text as a double gives the double nearest 0.52, so dump prints 0.52
    // rather than the widened float's long tail of digits.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = 0;
    std::from_chars(buffer, written.ptr, widened);
    return widened;
}

// Only present optionals are written. textLowercased is left out because the term constructor
// derives it again on decode.
json encodeTerm(const CustomVocabularyTerm& term) {
    json object = json::object();
    object["text"] = term.text;
    if (term.weight) object["weight"] = floatJson(*term.weight);
    if (term.aliases) object["aliases"] = *term.aliases;
    if (term.tokenIds) object["tokenIds"] = *term.tokenIds;
    if (term.ctcTokenIds) object["ctcTokenIds"] = *term.ctcTokenIds;
    if (term.minSimilarity) object["minSimilarity"] = floatJson(*term.minSimilarity);
    return object;
}

}  // namespace

CustomVocabularyConfig CustomVocabularyConfig::decode(std::string_view text) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& error) {
        // Parse errors are rewrapped so callers only need to catch one exception type.
        throw CustomVocabularyDecodingError(std::string("The vocabulary is not valid JSON: ") + error.what());
    }
    if (!document.is_object()) throw CustomVocabularyDecodingError("The vocabulary document is not a JSON object");
    const json& terms = requiredValue(document, "terms");
    if (!terms.is_array()) fail("terms", "expected an array of objects");
    CustomVocabularyConfig config;
    // Terms are decoded before the top-level settings, so a bad term is reported first. The term
    // constructor clamps minSimilarity into [0, 1], so 1.5 in the file decodes as 1.
    for (const auto& term : terms) config.terms.push_back(decodeTerm(term));
    config.alpha = readOptional<float>(document, "alpha", readFloat);
    config.minCtcScore = readOptional<float>(document, "minCtcScore", readFloat);
    config.minSimilarity = readOptional<float>(document, "minSimilarity", readFloat);
    config.minCombinedConfidence = readOptional<float>(document, "minCombinedConfidence", readFloat);
    config.minTermLength = readOptional<int>(document, "minTermLength", readInt);
    return config;
}

// nlohmann's default object keeps its keys sorted, so the written key order does not follow these
// assignments; dump gives compact text with no indentation.
std::string CustomVocabularyConfig::encode() const {
    json document = json::object();
    if (alpha) document["alpha"] = floatJson(*alpha);
    json termArray = json::array();
    for (const auto& term : terms) termArray.push_back(encodeTerm(term));
    document["terms"] = std::move(termArray);
    if (minCtcScore) document["minCtcScore"] = floatJson(*minCtcScore);
    if (minSimilarity) document["minSimilarity"] = floatJson(*minSimilarity);
    if (minCombinedConfidence) document["minCombinedConfidence"] = floatJson(*minCombinedConfidence);
    if (minTermLength) document["minTermLength"] = *minTermLength;
    return document.dump();
}

}  // namespace tessaro
