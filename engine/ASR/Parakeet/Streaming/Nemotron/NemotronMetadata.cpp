/*
 * Parses a metadata.json file once into a JSON object and answers typed lookups by key, giving
 * nullopt when a key is missing or its value is not an integer within 64 bits. integralNumber is
 * the single conversion rule behind integer, integerArray and integerObject. The static helpers
 * product, sum and int32Value check values the recognisers derive and throw processingFailed
 * naming the key through outOfRange. The parsed JSON stays behind the private Document, so the
 * header needs no JSON types.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMetadata.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/Shared/JsonText.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tessaro {

namespace {

// Booleans and strings are neither integer nor float here, so they give nullopt. For example,
// 1120.0 gives 1120 and 1120.5 gives nullopt.
std::optional<std::int64_t> integralNumber(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // Large positive numbers are stored as unsigned, and one above INT64_MAX would not survive
        // get<std::int64_t>, so it is rejected first.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value.get<std::int64_t>();
    }
    if (!value.is_number_float()) return std::nullopt;
    const double number = value.get<double>();
    // 2^63 is the first double beyond the 64-bit range.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
        number >= 9223372036854775808.0) {
        return std::nullopt;
    }
    // The bounds above make this cast defined; -2^63 is allowed because it is exactly
    // representable and in range.
    return static_cast<std::int64_t>(number);
}

[[noreturn]] void outOfRange(std::string_view key) {
    throw ASRError::processingFailed("metadata.json value of " + std::string(key) + " is out of range");
}

}  // namespace

struct NemotronMetadata::Document {
    nlohmann::json json;

    // The returned pointer points into json and stays valid only while this Document lives and
    // json is unchanged.
    const nlohmann::json* find(std::string_view key) const {
        const auto found = json.find(std::string(key));
        return found == json.end() ? nullptr : &*found;
    }
};

NemotronMetadata::NemotronMetadata(const std::filesystem::path& file, const std::string& invalidFormatMessage)
    : document_(std::make_unique<Document>()) {
    document_->json = JsonText::parse(platform::foundation::FileSystem::readFile(file));
    if (!document_->json.is_object()) throw ASRError::processingFailed(invalidFormatMessage);
}

// Defined here, where Document is complete, because destroying unique_ptr<Document> needs the full
// type.
NemotronMetadata::~NemotronMetadata() = default;

std::optional<std::int64_t> NemotronMetadata::integer(std::string_view key) const {
    const nlohmann::json* value = document_->find(key);
    return value ? integralNumber(*value) : std::nullopt;
}

std::optional<std::vector<std::int64_t>> NemotronMetadata::integerArray(std::string_view key) const {
    const nlohmann::json* value = document_->find(key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::int64_t> numbers;
    for (const auto& element : *value) {
        const auto number = integralNumber(element);
        // A single bad element discards the whole array: [1, "x", 3] gives nullopt, while [] gives
        // an empty vector.
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    return numbers;
}

std::optional<std::map<std::string, std::int64_t>> NemotronMetadata::integerObject(std::string_view key) const {
    const nlohmann::json* value = document_->find(key);
    if (!value || !value->is_object()) return std::nullopt;
    std::map<std::string, std::int64_t> numbers;
    for (const auto& [name, element] : value->items()) {
        const auto number = integralNumber(element);
        if (!number) return std::nullopt;
        // An empty object gives an empty map rather than nullopt, and the map's order is by key,
        // not by file order.
        numbers.emplace(name, *number);
    }
    return numbers;
}

std::int64_t NemotronMetadata::product(std::int64_t value, std::int64_t factor, std::string_view key) {
    std::int64_t result = 0;
    // __builtin_mul_overflow returns true when the exact product does not fit int64_t. For
    // example, 2^60 x 160 throws.
    if (__builtin_mul_overflow(value, factor, &result)) outOfRange(key);
    return result;
}

std::int64_t NemotronMetadata::sum(std::int64_t value, std::int64_t addend, std::string_view key) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(value, addend, &result)) outOfRange(key);
    return result;
}

std::int64_t NemotronMetadata::int32Value(std::int64_t value, std::string_view key) {
    // The value comes back unchanged as int64_t; the check only guarantees that a later narrowing
    // to 32 bits is lossless.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        outOfRange(key);
    }
    return value;
}

}  // namespace tessaro
