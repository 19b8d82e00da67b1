/*
 * Reads and writes voice-style JSON with nlohmann::json. decode requires "style_ttl" and
 * "style_dp", each an object holding a string "type", an integer "dims" array and "data" nested
 * three arrays deep. Every mismatch throws a std::runtime_error that names the key or shape at
 * fault. The helpers walk one level each, and component() combines them into a Component. encoded
 * writes the same keys back for each component.
 */
#include "engine/TTS/Supertonic3/Supertonic3VoiceStyleData.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tessaro {
namespace {

using nlohmann::json;
using Component = Supertonic3VoiceStyleData::Component;

const json& member(const json& object, const char* key) {
    // Checks that the value is an object first, so a wrong parent shape gives a message naming the
    // key instead of a JSON type error.
    if (!object.is_object()) throw std::runtime_error("expected an object holding \"" + std::string(key) + "\"");
    const auto found = object.find(key);
    if (found == object.end()) throw std::runtime_error("key \"" + std::string(key) + "\" not found");
    return *found;
}

const json::array_t& array(const json& value, const char* what) {
    if (!value.is_array()) throw std::runtime_error(std::string(what) + " is not an array");
    return value.get_ref<const json::array_t&>();
}

// Any JSON number is read as a double. A magnitude above the float maximum, such as 1e39, is
// rejected; smaller values round to the nearest float.
float single(const json& value) {
    if (!value.is_number()) throw std::runtime_error("\"data\" holds a value that is not a number");
    const double number = value.get<double>();
    if (std::abs(number) > static_cast<double>(std::numeric_limits<float>::max())) {
        throw std::runtime_error("\"data\" holds " + value.dump() + ", which does not fit in a float");
    }
    return static_cast<float>(number);
}

std::int64_t dimension(const json& value) {
    // Unsigned integers above INT64_MAX are rejected explicitly because converting them to int64
    // would not keep their value. A float such as 2.0 fails is_number_integer.
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
        throw std::runtime_error("\"dims\" holds a value that is not a 64-bit integer");
    }
    return value.get<std::int64_t>();
}

Component component(const json& object, const char* key) {
    const json& value = member(object, key);
    const json& type = member(value, "type");
    if (!type.is_string()) throw std::runtime_error("\"type\" is not a string");
    Component result;
    result.type = type.get<std::string>();
    for (const auto& entry : array(member(value, "dims"), "\"dims\"")) result.dims.push_back(dimension(entry));
    // data is not checked against dims here, and an empty outer array gives empty data.
    for (const auto& outer : array(member(value, "data"), "\"data\"")) {
        auto& rows = result.data.emplace_back();
        for (const auto& middle : array(outer, "an entry of \"data\"")) {
            const auto& values = array(middle, "a row of \"data\"");
            auto& row = rows.emplace_back();
            row.reserve(values.size());
            for (const auto& number : values) row.push_back(single(number));
        }
    }
    return result;
}

json encodedComponent(const Component& value) {
    return json{{"data", value.data}, {"dims", value.dims}, {"type", value.type}};
}

}  // namespace

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::decode(std::string_view text) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& error) {
        // Parser errors are rethrown as std::runtime_error with their text, so callers need to
        // catch only one standard type.
        throw std::runtime_error(error.what());
    }
    // Braced initialisation evaluates in order, so style_ttl errors are reported before any in
    // style_dp.
    return {component(document, "style_ttl"), component(document, "style_dp")};
}

std::string Supertonic3VoiceStyleData::encoded() const {
    // Each component is written with exactly the three keys that decode requires.
    return json{{"style_ttl", encodedComponent(styleTtl)}, {"style_dp", encodedComponent(styleDp)}}.dump();
}

}  // namespace tessaro
