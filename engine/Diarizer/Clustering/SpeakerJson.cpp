/*
 * Converts speakers and their embedding histories to JSON and back. Encoding uses ordered_json so
 * keys appear in insertion order, writes floats in their shortest decimal form and dates as
 * seconds since the reference date, and replaces invalid UTF-8 instead of throwing. Decoding walks
 * each field through small readers that build a "$"-rooted key path, so every failure is a
 * SpeakerDecodingError naming where it happened and what was expected. Decoded speakers are built
 * first and then receive their stored embedding, count and history by direct assignment, which
 * bypasses normalisation and the history cap.
 */
#include "engine/Diarizer/Clustering/SpeakerJson.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace tessaro {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using platform::foundation::Date;
using platform::foundation::Uuid;

// Halfway between the largest float and the next power of two: doubles from
// here on round to infinity.
constexpr double floatOverflow = 0x1.ffffffp+127;
// 2^63, the first double beyond the signed 64-bit range.
constexpr double int64Limit = 9223372036854775808.0;

// The float's shortest decimal form, so 0.52f is written as 0.52.
double floatNumber(float value) {
    // NaN and infinities widen directly; nlohmann writes such values as null, which readFloat
    // later refuses.
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = 0;
    // to_chars gives the shortest text that reads back to the same float, and reading that text as
    // a double yields 0.52 rather than the float's exact binary value widened, which would print
    // with many more digits.
    std::from_chars(buffer, written.ptr, widened);
    return widened;
}

OrderedJson floatArray(const std::vector<float>& values) {
    OrderedJson array = OrderedJson::array();
    for (const float value : values) array.push_back(floatNumber(value));
    return array;
}

OrderedJson rawEmbeddingJson(const RawEmbedding& entry) {
    OrderedJson json;
    json["segmentId"] = entry.segmentId().string();
    json["embedding"] = floatArray(entry.embedding());
    // Dates are written as a plain double count of seconds.
    json["timestamp"] = entry.timestamp().secondsSinceReferenceDate;
    return json;
}

OrderedJson speakerJson(const Speaker& speaker) {
    OrderedJson json;
    json["id"] = speaker.id();
    json["name"] = speaker.name;
    json["currentEmbedding"] = floatArray(speaker.currentEmbedding);
    json["duration"] = floatNumber(speaker.duration);
    json["createdAt"] = speaker.createdAt.secondsSinceReferenceDate;
    json["updatedAt"] = speaker.updatedAt.secondsSinceReferenceDate;
    json["updateCount"] = speaker.updateCount;
    OrderedJson history = OrderedJson::array();
    for (const RawEmbedding& entry : speaker.rawEmbeddings) history.push_back(rawEmbeddingJson(entry));
    json["rawEmbeddings"] = std::move(history);
    json["isPermanent"] = speaker.isPermanent;
    return json;
}

std::string dump(const OrderedJson& json) {
    // Text that is not valid UTF-8 must not make the whole store fail.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parse(std::string_view text) {
    try {
        // Any parse error becomes a decoding error at the root path "$", and the library's message
        // is dropped.
        return Json::parse(text);
    } catch (const Json::exception&) {
        throw SpeakerDecodingError("$", "valid JSON");
    }
}

const Json& objectAt(const Json& value, const std::string& path) {
    if (!value.is_object()) throw SpeakerDecodingError(path, "an object");
    return value;
}

const Json& arrayAt(const Json& value, const std::string& path) {
    if (!value.is_array()) throw SpeakerDecodingError(path, "an array");
    return value;
}

const Json& member(const Json& object, const char* key, const std::string& path, const char* expected) {
    const auto found = object.find(key);
    // A missing key reports its full path, for example "$[2].name".
    if (found == object.end()) throw SpeakerDecodingError(path + "." + key, expected);
    return *found;
}

std::string readString(const Json& object, const char* key, const std::string& path) {
    const Json& value = member(object, key, path, "a string");
    if (!value.is_string()) throw SpeakerDecodingError(path + "." + key, "a string");
    return value.get<std::string>();
}

bool readBool(const Json& object, const char* key, const std::string& path) {
    const Json& value = member(object, key, path, "a boolean");
    if (!value.is_boolean()) throw SpeakerDecodingError(path + "." + key, "a boolean");
    return value.get<bool>();
}

float readFloat(const Json& value, const std::string& path) {
    const char* expected = "a 32-bit float";
    if (!value.is_number()) throw SpeakerDecodingError(path, expected);
    // get<double> also accepts integer JSON numbers, so 1 reads back as 1.0f.
    const double number = value.get<double>();
    // Anything that would round to a float infinity when narrowed is refused, so 3.5e38, for
    // example, fails. The negated comparison also catches NaN, and every float returned is finite.
    if (!(std::fabs(number) < floatOverflow)) throw SpeakerDecodingError(path, expected);
    return static_cast<float>(number);
}

std::vector<float> readFloats(const Json& object, const char* key, const std::string& path) {
    const std::string keyPath = path + "." + key;
    const Json& array = arrayAt(member(object, key, path, "an array"), keyPath);
    std::vector<float> values;
    values.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        values.push_back(readFloat(array[i], keyPath + "[" + std::to_string(i) + "]"));
    }
    return values;
}

Date readDate(const Json& object, const char* key, const std::string& path) {
    const char* expected = "a date (seconds since 2001-01-01)";
    const Json& value = member(object, key, path, expected);
    // The reader itself refuses numbers beyond the double range, so every
    // number here is a representable date.
    if (!value.is_number()) throw SpeakerDecodingError(path + "." + key, expected);
    return Date{value.get<double>()};
}

std::int64_t readCount(const Json& object, const char* key, const std::string& path) {
    const char* expected = "a 64-bit integer";
    const Json& value = member(object, key, path, expected);
    // nlohmann stores non-negative integers as unsigned, so values up to 2^63 - 1 pass and
    // 9223372036854775808 is refused.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw SpeakerDecodingError(path + "." + key, expected);
        }
        return static_cast<std::int64_t>(number);
    }
    // Negative integers arrive as signed values and always fit.
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A float form is accepted only when whole and within [-2^63, 2^63): 5.0 gives 5, while
        // 5.5 is refused. -2^63 is exactly the int64 minimum, so it is included, while 2^63 is
        // not.
        if (std::trunc(number) == number && number >= -int64Limit && number < int64Limit) {
            return static_cast<std::int64_t>(number);
        }
    }
    throw SpeakerDecodingError(path + "." + key, expected);
}

Uuid readUuid(const Json& object, const char* key, const std::string& path) {
    const char* expected = "a UUID string";
    const Json& value = member(object, key, path, expected);
    if (value.is_string()) {
        // A string that fails to parse as a UUID falls through to the same error as a value that
        // is not a string.
        if (const auto uuid = Uuid::parse(value.get_ref<const std::string&>())) return *uuid;
    }
    throw SpeakerDecodingError(path + "." + key, expected);
}

RawEmbedding rawEmbeddingFromJson(const Json& value, const std::string& path) {
    const Json& object = objectAt(value, path);
    Uuid segmentId = readUuid(object, "segmentId", path);
    std::vector<float> embedding = readFloats(object, "embedding", path);
    // restored keeps the vector exactly as written, without renormalising, but still runs the
    // finiteness check, which readFloat has already ensured passes.
    return RawEmbedding::restored(segmentId, std::move(embedding), readDate(object, "timestamp", path));
}

Speaker speakerFromJson(const Json& value, const std::string& path) {
    const Json& object = objectAt(value, path);
    std::string id = readString(object, "id", path);
    std::string name = readString(object, "name", path);
    std::vector<float> currentEmbedding = readFloats(object, "currentEmbedding", path);
    // duration is a bare value rather than an array element, so its key path is built here.
    const float duration = readFloat(member(object, "duration", path, "a 32-bit float"), path + ".duration");
    const Date createdAt = readDate(object, "createdAt", path);
    const Date updatedAt = readDate(object, "updatedAt", path);
    const std::int64_t updateCount = readCount(object, "updateCount", path);
    const std::string historyPath = path + ".rawEmbeddings";
    const Json& history = arrayAt(member(object, "rawEmbeddings", path, "an array"), historyPath);
    std::vector<RawEmbedding> rawEmbeddings;
    rawEmbeddings.reserve(history.size());
    for (std::size_t i = 0; i < history.size(); ++i) {
        rawEmbeddings.push_back(rawEmbeddingFromJson(history[i], historyPath + "[" + std::to_string(i) + "]"));
    }
    // Fields are read in a fixed order, so when several are faulty the first in this order is the
    // one reported.
    const bool isPermanent = readBool(object, "isPermanent", path);

    // Passing the stored id and name avoids the constructor's random identifier and default name.
    // The empty embedding is replaced just below, so the stored one is kept exactly as written
    // rather than renormalised.
    Speaker speaker(std::move(id), std::move(name), {}, duration, createdAt, updatedAt, isPermanent);
    speaker.currentEmbedding = std::move(currentEmbedding);
    // Overrides the default count that the constructor set.
    speaker.updateCount = updateCount;
    // The history is assigned directly, so it is neither capped nor energy-filtered, and the main
    // embedding is not recalculated from it.
    speaker.rawEmbeddings = std::move(rawEmbeddings);
    return speaker;
}

}  // namespace

// Produces messages such as "Stored speaker data at $.duration is not a 32-bit float".
SpeakerDecodingError::SpeakerDecodingError(std::string keyPath, std::string expectedType)
    : std::runtime_error("Stored speaker data at " + keyPath + " is not " + expectedType),
      keyPath_(std::move(keyPath)), expectedType_(std::move(expectedType)) {}

std::string SpeakerJson::encode(const Speaker& speaker) { return dump(speakerJson(speaker)); }

std::string SpeakerJson::encode(const RawEmbedding& entry) { return dump(rawEmbeddingJson(entry)); }

std::string SpeakerJson::encode(const std::vector<Speaker>& speakers) {
    OrderedJson array = OrderedJson::array();
    for (const Speaker& speaker : speakers) array.push_back(speakerJson(speaker));
    return dump(array);
}

Speaker SpeakerJson::decodeSpeaker(std::string_view json) { return speakerFromJson(parse(json), "$"); }

RawEmbedding SpeakerJson::decodeRawEmbedding(std::string_view json) { return rawEmbeddingFromJson(parse(json), "$"); }

std::vector<Speaker> SpeakerJson::decodeSpeakers(std::string_view json) {
    const Json parsed = parse(json);
    // A root that is not an array is refused at "$", and each element's path carries its index,
    // for example "$[0].id".
    const Json& array = arrayAt(parsed, "$");
    std::vector<Speaker> speakers;
    speakers.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        speakers.push_back(speakerFromJson(array[i], "$[" + std::to_string(i) + "]"));
    }
    return speakers;
}

}  // namespace tessaro
