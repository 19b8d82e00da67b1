#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace tessaro {

// Parsing for the engine's JSON readers. The JSON library reports a number
// beyond the double range ("1e400") as json::out_of_range, where any other
// malformed text is json::parse_error; readers parse here so that such a file
// fails as their other malformed files do.
class JsonText {
public:
    JsonText() = delete;

    // json::parse with the same arguments.
    template <typename... Arguments>
    static nlohmann::json parse(Arguments&&... arguments) {
        return reading([&] { return nlohmann::json::parse(std::forward<Arguments>(arguments)...); });
    }

    // Runs a parse of another form (json::sax_parse), with the same report.
    template <typename Parse>
    static auto reading(const Parse& parse) -> decltype(parse()) {
        try {
            return parse();
        } catch (const nlohmann::json::out_of_range& error) {
            if (error.id != numberOverflow) throw;
            std::string text = error.what();
            if (const auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
            throw nlohmann::json::parse_error::create(101, 0, text, nullptr);
        }
    }

private:
    static constexpr int numberOverflow = 406;
};

}  // namespace tessaro
