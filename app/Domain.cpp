/*
 * Reads and writes the stored JSON forms of transcripts, overlay placement and settings strings,
 * and holds the duration and model-stage logic. Every reading path goes through parse, required,
 * optional and the read helpers, so a bad key, type or value surfaces only as DecodingError.
 * Writing uses ordered JSON, which keeps keys in insertion order, and dumps it compactly. A value
 * that is not finite is written as 0.
 */
#include "app/Domain.hpp"

#include "app/WhiteSpaceText.hpp"
#include "app/WordCountPolicy.hpp"
#include "platform/foundation/Locale.hpp"
#include "platform/text/NumberFormatter.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenly {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The library dumps NaN and infinity as null, and required() rejects null, so writing them would
// make the saved record unreadable; a NaN audioDuration is stored as 0 instead.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

// An indent of -1 gives single-line output, and false leaves non-ASCII characters unescaped.
std::string dump(const OrderedJson& json) {
    // Text that is not valid UTF-8 must not make every later save fail.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Wraps library parse exceptions so that callers only ever need to catch DecodingError.
Json parse(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        throw DecodingError(std::string("malformed JSON: ") + error.what());
    }
}

// A null value counts as missing: {"id": null} throws the same error as an absent id.
const Json& required(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) throw DecodingError(std::string("missing key \"") + key + "\"");
    return *it;
}

// Absent and null read as nothing; any other value must be readable.
const Json* optional(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Unsigned values are checked first because values above the int64 maximum parse as unsigned;
// 9223372036854775808 throws, 5 returns 5, and 3.0 is a float, so it fails the integer test.
std::int64_t readInt(const Json& value, const char* key) {
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw DecodingError(std::string("integer out of range under \"") + key + "\"");
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (!value.is_number_integer()) throw DecodingError(std::string("expected an integer under \"") + key + "\"");
    return value.get<std::int64_t>();
}

// Integers pass as numbers too, so a stored 12 reads back as 12.0.
double readDouble(const Json& value, const char* key) {
    if (!value.is_number()) throw DecodingError(std::string("expected a number under \"") + key + "\"");
    return value.get<double>();
}

std::string readString(const Json& value, const char* key) {
    if (!value.is_string()) throw DecodingError(std::string("expected a string under \"") + key + "\"");
    return value.get<std::string>();
}

Uuid readUuid(const Json& value, const char* key) {
    const auto text = readString(value, key);
    if (auto id = Uuid::parse(text)) return *id;
    throw DecodingError(std::string("malformed UUID under \"") + key + "\"");
}

const Json& requireObject(const Json& value) {
    if (!value.is_object()) throw DecodingError("expected a JSON object");
    return value;
}

// Ordered JSON writes the keys in this insertion order, with id first and tokenCountSource last.
OrderedJson entryJson(const TranscriptEntry& entry) {
    OrderedJson json;
    json["id"] = entry.id.string();
    json["createdAt"] = finiteOrZero(entry.createdAt.secondsSinceReferenceDate);
    json["text"] = entry.text;
    json["audioDuration"] = finiteOrZero(entry.audioDuration);
    json["transcriptionDuration"] = finiteOrZero(entry.transcriptionDuration);
    json["wordCount"] = entry.wordCount;
    json["tokenCount"] = entry.tokenCount;
    json["tokenCountSource"] = std::string(rawValue(entry.tokenCountSource));
    return json;
}

// The five core fields are required and throw if absent; only the counts and their source may be
// missing.
TranscriptEntry entryFromJson(const Json& json) {
    requireObject(json);
    TranscriptEntry entry;
    entry.id = readUuid(required(json, "id"), "id");
    entry.createdAt = Date{readDouble(required(json, "createdAt"), "createdAt")};
    entry.text = readString(required(json, "text"), "text");
    entry.audioDuration = readDouble(required(json, "audioDuration"), "audioDuration");
    entry.transcriptionDuration = readDouble(required(json, "transcriptionDuration"), "transcriptionDuration");

    const Json* wordCount = optional(json, "wordCount");
    // A count of -1 stands for absent; a stored negative count is also recounted, so wordCount -3
    // gives the count of the text.
    const std::int64_t storedWords = wordCount ? readInt(*wordCount, "wordCount") : -1;
    entry.wordCount = storedWords >= 0 ? storedWords : TranscriptWordCount::count(entry.text);

    const Json* tokenCount = optional(json, "tokenCount");
    if (!tokenCount) {
        // Counts written before token counts existed: whatever the source says is ignored.
        entry.tokenCount = LegacyTranscriptTokenEstimator::estimate(entry.text);
        entry.tokenCountSource = TranscriptTokenCountSource::estimated;
        return entry;
    }
    // A negative stored token count is clamped, so -5 becomes 0.
    entry.tokenCount = std::max<std::int64_t>(0, readInt(*tokenCount, "tokenCount"));
    // With tokenCount present and no source key, the entry counts as not estimated.
    entry.tokenCountSource = TranscriptTokenCountSource::parakeet;
    if (const Json* source = optional(json, "tokenCountSource")) {
        const auto raw = readString(*source, "tokenCountSource");
        const auto parsed = fromRawValue<TranscriptTokenCountSource>(raw);
        // An unknown source string throws instead of falling back to the default.
        if (!parsed) throw DecodingError("unknown token count source \"" + raw + "\"");
        entry.tokenCountSource = *parsed;
    }
    return entry;
}

}  // namespace

std::string TranscriptEntry::encoded() const { return dump(entryJson(*this)); }

TranscriptEntry TranscriptEntry::decoded(std::string_view json) { return entryFromJson(parse(json)); }

std::string TranscriptEntry::encodeList(const std::vector<TranscriptEntry>& entries) {
    OrderedJson array = OrderedJson::array();
    // Encoding never throws on entry values, because non-finite numbers become 0 and invalid UTF-8
    // is replaced.
    for (const auto& entry : entries) array.push_back(entryJson(entry));
    return dump(array);
}

std::vector<TranscriptEntry> TranscriptEntry::decodeList(std::string_view json) {
    const Json parsed = parse(json);
    // A single object instead of an array is rejected, even when the object is a valid entry.
    if (!parsed.is_array()) throw DecodingError("expected a JSON array");
    std::vector<TranscriptEntry> entries;
    entries.reserve(parsed.size());
    // One malformed element throws for the whole list, so no partial list is ever returned.
    for (const auto& element : parsed) entries.push_back(entryFromJson(element));
    return entries;
}

std::int64_t LegacyTranscriptTokenEstimator::estimate(std::string_view text) {
    // Whitespace and newlines are both White_Space: a text without pieces trims to nothing,
    // and any other text has at least one piece.
    return static_cast<std::int64_t>(WhiteSpaceText::split(text).size());
}

// Spans are clamped at 0, so a clock that runs backwards never reduces the total. Starting at 10
// and pausing at 13 adds 3, and a second pause does nothing.
void RecordingDurationAccumulator::pause(Date at) {
    if (!runningSince) return;
    accumulated += std::max(0.0, at.secondsSince(*runningSince));
    runningSince.reset();
}

// Resuming while already running keeps the earlier start, so repeated resumes never drop time.
void RecordingDurationAccumulator::resume(Date at) {
    if (!runningSince) runningSince = at;
}

// With 3 accumulated, a resume at 20 and a query at 22 give 5.
double RecordingDurationAccumulator::elapsed(Date at) const {
    if (!runningSince) return accumulated;
    return accumulated + std::max(0.0, at.secondsSince(*runningSince));
}

// Only a downloading stage with a known fraction gets text; the fraction is formatted for the
// current locale.
std::optional<std::string> ModelPreparationStage::percentageText() const {
    if (kind_ != Kind::downloading || !fraction_) return std::nullopt;
    return platform::text::NumberFormatter(platform::foundation::Locale::currentIdentifier()).percent(*fraction_);
}

std::string ModelPreparationStage::accessibilityValue() const {
    switch (kind_) {
        case Kind::downloading:
            // A download with no known fraction falls back to a fixed phrase.
            return percentageText().value_or("Downloading the model");
        case Kind::contactingSource:
            return "Contacting the model source";
        case Kind::optimizing:
            return "Optimising the model for this computer";
        case Kind::ready:
            return "Loaded locally and ready";
        case Kind::failed:
            return "Model setup failed. Follow the alert, then retry.";
    }
    // Reached only for a kind value outside the enumerators.
    return {};
}

// Anything but a top-level JSON string throws, and the error message names the key "value".
std::string decodedJsonString(std::string_view json) { return readString(parse(json), "value"); }

std::string OverlayPlacement::encoded() const {
    OrderedJson json;
    // Non-finite coordinates are written as 0 so that decoded() can read them back.
    json["x"] = finiteOrZero(x);
    json["y"] = finiteOrZero(y);
    return dump(json);
}

OverlayPlacement OverlayPlacement::decoded(std::string_view json) {
    const Json parsed = parse(json);
    requireObject(parsed);
    // Both keys are required and must be numbers; the values are not range-checked, so fractions
    // outside 0 to 1 are read back as stored.
    return OverlayPlacement{readDouble(required(parsed, "x"), "x"), readDouble(required(parsed, "y"), "y")};
}

}  // namespace quenly
