#include "engine/TTS/SSML/SayAsInterpreter.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The first byte picks the interpret-as value (and, for dates, the format); the
// rest is the content. Every reading returns for any content.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::array<std::string_view, 11> values{"cardinal", "ordinal",   "year",     "digits",
                                                             "date",     "time",      "telephone", "fraction",
                                                             "characters", "spell-out", "currency"};
    static constexpr std::array<std::string_view, 9> formats{"mdy", "dmy", "ymd", "md", "dm", "y", "m", "d", "iso"};
    if (size == 0) return 0;
    const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view value = values[data[0] % values.size()];
    const auto format = value == "date" && (data[0] / values.size()) % 2 == 1
                            ? std::optional<std::string_view>(formats[(data[0] / 32) % formats.size()])
                            : std::nullopt;
    tessaro::SayAsInterpreter::interpret(content, value, format);
    return 0;
}
