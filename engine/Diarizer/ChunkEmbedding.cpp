/*
 * Converts a ChunkEmbedding to and from a flat JSON object with nlohmann::json. Decoding parses
 * without exceptions, then requires each of the seven keys with a fixed JSON type. As a result, a
 * missing key, a wrong type or a non-number array element all surface as std::invalid_argument
 * naming the key.
 */
#include "engine/Diarizer/ChunkEmbedding.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tessaro {

namespace {

// isType points to one of json's is_* member predicates, so one helper checks both presence and
// type; passing &json::is_string, for example, rejects {"speakerId": 3}.
const nlohmann::json& required(const nlohmann::json& object, const char* key, bool (nlohmann::json::*isType)() const) {
    const auto found = object.find(key);
    if (found == object.end() || !((*found).*isType)()) {
        throw std::invalid_argument(std::string("Chunk embedding lacks a valid \"") + key + "\"");
    }
    return *found;
}

// Every array element must be a JSON number, and get converts it to Element, so an integer 2 in
// embedding256 reads back as 2.0f.
template <typename Element>
std::vector<Element> numbers(const nlohmann::json& object, const char* key) {
    std::vector<Element> values;
    for (const auto& value : required(object, key, &nlohmann::json::is_array)) {
        if (!value.is_number()) throw std::invalid_argument(std::string("Chunk embedding \"") + key + "\" holds a non-number");
        values.push_back(value.get<Element>());
    }
    return values;
}

}  // namespace

std::string ChunkEmbedding::encodeJson() const {
    return nlohmann::json{{"speakerId", speakerId},
                          {"chunkIndex", chunkIndex},
                          {"speakerIndex", speakerIndex},
                          {"startTimeSeconds", startTimeSeconds},
                          {"endTimeSeconds", endTimeSeconds},
                          {"embedding256", embedding256},
                          {"rho128", rho128}}
        .dump();
}

ChunkEmbedding ChunkEmbedding::decodeJson(std::string_view json) {
    // With exceptions disabled, malformed text parses to a discarded value, which is_object
    // rejects, so it also becomes invalid_argument.
    const auto object = nlohmann::json::parse(json, nullptr, false);
    if (!object.is_object()) throw std::invalid_argument("Chunk embedding is not a JSON object");
    ChunkEmbedding decoded;
    decoded.speakerId = required(object, "speakerId", &nlohmann::json::is_string).get<std::string>();
    // is_number_integer refuses 3.0 for the two indices, while the time fields accept any number.
    decoded.chunkIndex = required(object, "chunkIndex", &nlohmann::json::is_number_integer).get<std::int64_t>();
    decoded.speakerIndex = required(object, "speakerIndex", &nlohmann::json::is_number_integer).get<std::int64_t>();
    decoded.startTimeSeconds = required(object, "startTimeSeconds", &nlohmann::json::is_number).get<double>();
    decoded.endTimeSeconds = required(object, "endTimeSeconds", &nlohmann::json::is_number).get<double>();
    decoded.embedding256 = numbers<float>(object, "embedding256");
    // Both arrays must be present, though either may be empty, and their lengths are not compared
    // with their names.
    decoded.rho128 = numbers<double>(object, "rho128");
    return decoded;
}

}  // namespace tessaro
