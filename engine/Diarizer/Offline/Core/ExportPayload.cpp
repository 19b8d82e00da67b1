/*
 * Converts timed embeddings and their cluster labels to and from a JSON array of flat objects.
 * Encoding is hand-written: objects with a fixed key order, built by appending numbers through
 * std::to_chars. Decoding goes through nlohmann::json and checks each key's type, throwing
 * std::invalid_argument on the first missing or mistyped field. from and decodeArray build
 * ExportPayload positionally in the same field order, so the two must change together.
 */
#include "engine/Diarizer/Offline/Core/ExportPayload.hpp"

#include "engine/Diarizer/Offline/Core/TimedEmbedding.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace tessaro {

namespace {

template <typename T>
void appendNumber(std::string& out, T value) {
    // JSON has no NaN or infinity literals, so such values are rejected rather than written as
    // text the decoder would refuse.
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) throw std::invalid_argument("Embeddings export cannot encode a non-finite number");
    }
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back to the same value, so
    // doubles and floats round-trip exactly; 64 bytes is enough for any of these types.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, written.ptr);
}

template <typename T>
void appendMember(std::string& out, const char* name, T value, bool first = false) {
    // Every member but the first is written with a leading comma, so the caller marks only the
    // first key.
    out += first ? "\"" : ",\"";
    out += name;
    out += "\":";
    appendNumber(out, value);
}

template <typename T>
void appendArray(std::string& out, const char* name, const std::vector<T>& values) {
    out += ",\"";
    out += name;
    out += "\":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        appendNumber(out, values[i]);
    }
    out += ']';
}

// The type check is passed as a pointer to a json member predicate, such as is_array or is_number,
// so one helper serves every field. Keys not listed are ignored.
const nlohmann::json& required(const nlohmann::json& object, const char* key, bool (nlohmann::json::*isType)() const) {
    const auto found = object.find(key);
    if (found == object.end() || !((*found).*isType)())
        throw std::invalid_argument(std::string("Embeddings export entry lacks a valid \"") + key + "\"");
    return *found;
}

template <typename Element>
std::vector<Element> numbers(const nlohmann::json& object, const char* key) {
    std::vector<Element> values;
    for (const auto& value : required(object, key, &nlohmann::json::is_array)) {
        if (!value.is_number())
            throw std::invalid_argument(std::string("Embeddings export \"") + key + "\" holds a non-number");
        // Every element is read as a double and then cast, so embedding256 values are narrowed to
        // float on decode.
        values.push_back(static_cast<Element>(value.get<double>()));
    }
    return values;
}

std::int64_t integer(const nlohmann::json& object, const char* key) {
    // Only JSON integers are accepted, so 3.0 for an index field is rejected even though it is
    // whole.
    return required(object, key, &nlohmann::json::is_number_integer).get<std::int64_t>();
}

}  // namespace

ExportPayload ExportPayload::from(const TimedEmbedding& embedding, std::int64_t cluster) {
    return {embedding.chunkIndex, embedding.speakerIndex, embedding.startFrame, embedding.endFrame,
            embedding.startTime,  embedding.endTime,      embedding.embedding256, embedding.rho128,
            cluster};
}

std::string ExportPayload::encodeArray(const std::vector<ExportPayload>& payloads) {
    std::string out = "[";
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const auto& payload = payloads[i];
        out += i == 0 ? "{" : ",{";
        appendMember(out, "chunkIndex", payload.chunkIndex, true);
        appendMember(out, "speakerIndex", payload.speakerIndex);
        appendMember(out, "startFrame", payload.startFrame);
        appendMember(out, "endFrame", payload.endFrame);
        appendMember(out, "startTime", payload.startTime);
        appendMember(out, "endTime", payload.endTime);
        appendArray(out, "embedding256", payload.embedding256);
        appendArray(out, "rho128", payload.rho128);
        appendMember(out, "cluster", payload.cluster);
        out += '}';
    }
    return out + "]";
}

std::vector<ExportPayload> ExportPayload::decodeArray(std::string_view json) {
    // With exceptions disabled, malformed text parses to a discarded value, which fails the array
    // check below and surfaces as std::invalid_argument.
    const auto array = nlohmann::json::parse(json, nullptr, false);
    if (!array.is_array()) throw std::invalid_argument("Embeddings export is not a JSON array");
    std::vector<ExportPayload> payloads;
    for (const auto& object : array) {
        if (!object.is_object()) throw std::invalid_argument("Embeddings export entry is not a JSON object");
        // The arguments are read in order chunkIndex, speakerIndex, startFrame, endFrame,
        // startTime, endTime, embedding256, rho128 and cluster, matching the positional order used
        // by from.
        payloads.push_back({integer(object, "chunkIndex"), integer(object, "speakerIndex"),
                            integer(object, "startFrame"), integer(object, "endFrame"),
                            required(object, "startTime", &nlohmann::json::is_number).get<double>(),
                            required(object, "endTime", &nlohmann::json::is_number).get<double>(),
                            numbers<float>(object, "embedding256"), numbers<double>(object, "rho128"),
                            integer(object, "cluster")});
    }
    return payloads;
}

}  // namespace tessaro
