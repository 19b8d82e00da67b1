/*
 * Reads and writes the four geometry integers of tts.json with nlohmann::json. decode finds the
 * "ae" and "ttl" objects and their keys, and turns every parse, missing-key or type problem into
 * std::runtime_error. encoded writes the same four keys back in the same nesting.
 */
#include "engine/TTS/Supertonic3/Supertonic3Config.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tessaro {
namespace {

using nlohmann::json;

const json& member(const json& object, const char* key) {
    // The holder is checked before the lookup, so a scalar or array in place of "ae" gives a
    // message naming the key sought.
    if (!object.is_object()) throw std::runtime_error("expected an object holding \"" + std::string(key) + "\"");
    const auto found = object.find(key);
    if (found == object.end()) throw std::runtime_error("key \"" + std::string(key) + "\" not found");
    return *found;
}

std::int64_t integer(const json& object, const char* key) {
    const json& value = member(object, key);
    // An unsigned value above INT64_MAX is caught before the integer check, since reading it as
    // int64 would wrap; 2^63 gets the fit message. A float such as 44100.0 is not an integer and
    // is rejected.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        throw std::runtime_error("\"" + std::string(key) + "\" does not fit a 64-bit integer");
    }
    if (!value.is_number_integer()) throw std::runtime_error("\"" + std::string(key) + "\" is not an integer");
    return value.get<std::int64_t>();
}

}  // namespace

Supertonic3Config Supertonic3Config::decode(std::string_view text) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& error) {
        // Parse errors are rethrown as std::runtime_error carrying the parser's text, so callers
        // catch a single type.
        throw std::runtime_error(error.what());
    }
    const json& ae = member(document, "ae");
    const json& ttl = member(document, "ttl");
    return {{integer(ae, "sample_rate"), integer(ae, "base_chunk_size")},
            {integer(ttl, "chunk_compress_factor"), integer(ttl, "latent_dim")}};
}

std::string Supertonic3Config::encoded() const {
    const json document{{"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
                        {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}};
    return document.dump();
}

}  // namespace tessaro
